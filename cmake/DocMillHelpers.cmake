# docmill_add_library(NAME SOURCES ... DEPS ...)
#   A folder's library target docmill_NAME with its public headers in NAME/include.
function(docmill_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(docmill_${name} STATIC ${ARG_SOURCES})
  add_library(DocMill::${name} ALIAS docmill_${name})
  target_include_directories(docmill_${name}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(docmill_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# docmill_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
#   One GoogleTest executable per test file group, registered with ctest.
#   Tests run from the project root so that ../shared/corpus resolves.
function(docmill_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main docmill_testsupport)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "DOCMILL_VIEWER=none;DOCMILL_BIN=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
