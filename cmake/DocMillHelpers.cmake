include(GNUInstallDirs)

# docmill_add_library(NAME [INTERNAL] SOURCES ... DEPS ... PRIVATE_DEPS ...)
#   A folder's library target docmill_NAME (DocMill::NAME) with its public headers in
#   NAME/include. Static or shared as BUILD_SHARED_LIBS says; an INTERNAL library is always
#   static and neither installed nor exported.
function(docmill_add_library name)
  cmake_parse_arguments(ARG "INTERNAL" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_INTERNAL)
    add_library(docmill_${name} STATIC ${ARG_SOURCES})
  else()
    add_library(docmill_${name} ${ARG_SOURCES})
  endif()
  add_library(DocMill::${name} ALIAS docmill_${name})
  target_include_directories(docmill_${name}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(docmill_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(NOT ARG_INTERNAL)
    docmill_install_library(docmill_${name} ${name} ${CMAKE_CURRENT_SOURCE_DIR}/include/)
  endif()
endfunction()

# docmill_install_library(TARGET EXPORT_NAME HEADER_DIR)
#   Installs a library and its headers as part of the exported package DocMill::EXPORT_NAME.
function(docmill_install_library target exportName headerDir)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${exportName}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  if(NOT DOCMILL_INSTALL)
    return()
  endif()
  install(TARGETS ${target} EXPORT DocMillTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(DIRECTORY ${headerDir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
endfunction()

# docmill_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
#   One GoogleTest executable per test file group, registered with ctest.
#   Tests run from the project root so that ../shared/corpus resolves. Each program writes
#   its GoogleTest report into <build>/test-results/, which scripts/skipped-tests reads for
#   the tests that skipped and why.
function(docmill_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main docmill_testsupport)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/skip_report.cpp)
  if(ARG_LIBS MATCHES "docmill_(dochost|engine|demo)")
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/quiet_host.cpp)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "DOCMILL_VIEWER=none;DOCMILL_BIN=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/test-results/")
  # DOCMILL_VIEWER=none still quiets the programs (MergeDemo, docmill) that tests start.
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "docmill-test: every test skipped")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
