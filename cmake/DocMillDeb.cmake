# The Debian package: scripts/package runs CPack's DEB generator on a release build. One
# package holds the docmill command, MergeDemo with its templates and database scripts, and
# the libraries, headers and CMake package for programs that build on them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME docmill)
set(CPACK_PACKAGE_VENDOR "DocMill")
set(CPACK_PACKAGE_CONTACT "DocMill developers <docmill@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Word reports from database data by filling .docx templates")
set(CPACK_PACKAGE_INSTALL_DIRECTORY docmill)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The docmill command fills templates with variables and data sets and
inspects them; the demo MergeDemo builds two reports from a Firebird database of land
leases. The C++ libraries come with their headers and a CMake package (find_package(DocMill)).")
# The programs' libraries as dpkg-shlibdeps finds them, and what the demo and a program
# built on the libraries need besides: xdg-open shows a finished report, Qt's translations
# give MergeDemo's dialogs the user's language.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(_docmill_deb_depends
  "firebird3.0-utils" "firebird3.0-server-core" "xdg-utils"
  "g++" "cmake" "pkg-config" "libfmt-dev" "libpugixml-dev" "libzip-dev" "zlib1g-dev" "libpcre2-dev" "firebird-dev")
if(TARGET docmill_engine_qt)
  list(APPEND _docmill_deb_depends "qt6-base-dev" "qt6-translations-l10n")
endif()
list(JOIN _docmill_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# A PDF result is laid out by LibreOffice; with python3-uno (and python3-lxml, which cuts long
# tables for it) the offices stay running between documents, without it each PDF starts one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-writer-nogui, python3-uno, python3-lxml")
# MergeDemo's database is made on the machine (db/create-db) and removed with the package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/postinst.in ${PROJECT_BINARY_DIR}/deb/postinst @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/postrm.in ${PROJECT_BINARY_DIR}/deb/postrm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/postinst ${PROJECT_BINARY_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
