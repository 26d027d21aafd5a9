# MergeDemo's Russian translation holds every text of the program, each translated: lupdate,
# run over the sources into a copy of the .ts file, finds no new text and none that went.
# cmake -DLUPDATE=... -DSOURCE=<repository> -DWORK=<folder> -P translations-current.cmake
set(ts ${SOURCE}/demo/translations/mergedemo_ru.ts)
file(READ ${ts} text)
if(text MATCHES "type=\"(unfinished|vanished|obsolete)\"")
  message(FATAL_ERROR "${ts} holds a text marked ${CMAKE_MATCH_1}: translate it (or drop it)")
endif()
string(REGEX MATCHALL "<message>" messages "${text}")
list(LENGTH messages count)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${ts} ${WORK}/mergedemo_ru.ts)
execute_process(COMMAND ${LUPDATE} ${SOURCE}/demo/src ${SOURCE}/demo/include ${SOURCE}/demo/merge_demo.cpp
                        -no-obsolete -locations none -ts ${WORK}/mergedemo_ru.ts
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Found ([0-9]+) source text\\(s\\) \\(([0-9]+) new and ([0-9]+) already existing\\)")
  message(FATAL_ERROR "lupdate failed (${rc}): ${out}${err}")
endif()
if(NOT CMAKE_MATCH_2 EQUAL 0 OR NOT CMAKE_MATCH_3 EQUAL count)
  message(FATAL_ERROR "${ts} is behind the sources: ${CMAKE_MATCH_2} new text(s), ${CMAKE_MATCH_3} of its ${count} "
                      "still used; run `cmake --build build --target update_translations` and translate")
endif()
