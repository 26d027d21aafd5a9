# Installs the build into STAGE, then configures, builds and tests this folder's consumer
# against it: cmake -DBUILD=... -DSTAGE=... -DTEMPLATE=... [-DGENERATOR=...] -P against-install.cmake
foreach(var BUILD STAGE TEMPLATE)
  if(NOT ${var})
    message(FATAL_ERROR "against-install.cmake needs -D${var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${rc}): ${line}")
  endif()
endfunction()

file(REMOVE_RECURSE ${STAGE})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}/prefix)
set(generatorArgs)
if(GENERATOR)
  set(generatorArgs -G ${GENERATOR})
endif()
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${STAGE}/consumer ${generatorArgs}
    -DCMAKE_PREFIX_PATH=${STAGE}/prefix -DDOCMILL_TEMPLATE=${TEMPLATE})
run(${CMAKE_COMMAND} --build ${STAGE}/consumer)
run(${CMAKE_CTEST_COMMAND} --test-dir ${STAGE}/consumer --output-on-failure)

# The report it wrote keeps to the schemas and Word's rules; without the validator beside the
# clone the check is noted where scripts/skipped-tests finds it.
get_filename_component(validator ${CMAKE_CURRENT_LIST_DIR}/../../../shared/tools/validate_docx.py ABSOLUTE)
execute_process(COMMAND /usr/bin/python3 -c "import lxml" RESULT_VARIABLE noLxml OUTPUT_QUIET ERROR_QUIET)
if(EXISTS ${validator} AND noLxml EQUAL 0)
  run(/usr/bin/python3 ${validator} ${STAGE}/consumer/tenants.docx)
else()
  set(reason "the .docx validation of 1 output(s): no validator at ${validator} or no python3-lxml")
  message(STATUS "SKIPPED: ${reason}")
  file(WRITE ${BUILD}/test-results/consumer_test.docx-validation.skipped "${reason}\n")
endif()
