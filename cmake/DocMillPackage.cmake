# The installed package: find_package(DocMill) gives DocMill::rtl, data, ibx, dochost, engine
# and (when built with Qt) engine_qt. Included before the folders, so that they can install
# into the places named here; the export itself is written once every target exists.
include(CMakePackageConfigHelpers)

set(DOCMILL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/DocMill)
# MergeDemo finds its templates and database in the folder above its own bin/.
set(DOCMILL_DEMO_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/docmill/MergeDemo)

function(docmill_write_package)
  install(EXPORT DocMillTargets NAMESPACE DocMill:: FILE DocMillTargets.cmake
          DESTINATION ${DOCMILL_CMAKE_INSTALL_DIR} COMPONENT development)
  set(DOCMILL_WITH_QT OFF)
  if(TARGET docmill_engine_qt)
    set(DOCMILL_WITH_QT ON)
  endif()
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DocMillConfig.cmake.in
    ${PROJECT_BINARY_DIR}/DocMillConfig.cmake INSTALL_DESTINATION ${DOCMILL_CMAKE_INSTALL_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/DocMillConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/DocMillConfig.cmake ${PROJECT_BINARY_DIR}/DocMillConfigVersion.cmake
          DESTINATION ${DOCMILL_CMAKE_INSTALL_DIR} COMPONENT development)
endfunction()
