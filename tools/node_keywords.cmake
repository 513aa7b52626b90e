# Gathers the rows of the device-path keyword table from the builder families:
#
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<file> -P tools/node_keywords.cmake
#
# Every line of a source of devicepath/ that begins with NODE_KEYWORD is a row,
# written beside its builder as
#
#   NODE_KEYWORD(<place>, "<keyword>", <builder>)
#
# OUTPUT gets a declaration of each builder and NODE_KEYWORD_ROWS, the rows as
# table entries in the order of their places, which devicepath/keyword_table.cpp
# makes the table of. A line that begins NODE_KEYWORD and is not a row, and two
# rows of one place or one keyword, fail the build. OUTPUT is written only
# when its text changes.

cmake_minimum_required(VERSION 3.20)

file(GLOB sources ${SOURCE_DIR}/devicepath/*.cpp)
list(SORT sources)
set(rows)
set(places)
set(keywords)
foreach(source ${sources})
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  file(STRINGS ${source} lines REGEX "^NODE_KEYWORD")
  foreach(line ${lines})
    if(NOT line MATCHES "^NODE_KEYWORD\\(([1-9][0-9]*), \"([A-Za-z0-9-]+)\", ([A-Za-z_][A-Za-z0-9_]*)\\)$")
      message(FATAL_ERROR "${name}: not a keyword row (NODE_KEYWORD(place, \"keyword\", builder)): ${line}")
    endif()
    set(place ${CMAKE_MATCH_1})
    set(keyword ${CMAKE_MATCH_2})
    set(builder ${CMAKE_MATCH_3})
    if(place IN_LIST places)
      message(FATAL_ERROR "${name}: place ${place} of \"${keyword}\" is taken by another row")
    endif()
    if(keyword IN_LIST keywords)
      message(FATAL_ERROR "${name}: \"${keyword}\" has a row already")
    endif()
    list(APPEND places ${place})
    list(APPEND keywords ${keyword})
    list(APPEND rows "${place}|${keyword}|${builder}")
  endforeach()
endforeach()
if(NOT rows)
  message(FATAL_ERROR "no keyword rows in ${SOURCE_DIR}/devicepath/")
endif()
list(SORT rows COMPARE NATURAL)

set(declarations "")
set(entries "")
foreach(row ${rows})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 1 keyword)
  list(GET fields 2 builder)
  string(APPEND declarations "EFI_DEVICE_PATH_PROTOCOL *${builder}(CHAR16 *ParamText);\n")
  string(APPEND entries "    {u\"${keyword}\", ${builder}}, \\\n")
endforeach()
set(text "// Written by the build (tools/node_keywords.cmake) from the NODE_KEYWORD rows of
// devicepath/; do not edit. The builders, and the keyword table's rows in the
// order of their places.
${declarations}
#define NODE_KEYWORD_ROWS \\
${entries}
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} written)
  if(written STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
