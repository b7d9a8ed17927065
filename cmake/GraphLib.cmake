# The graph page's DOT-to-SVG script library (viz.js, Graphviz compiled to
# WebAssembly), a gzip-compressed resource of the program. npm fetches it at
# configure time with the lock file in cmake/graph-lib; nothing of it is
# committed. Without npm or the registry the build goes on, and the graph
# action fails with 9007 saying how to get the library.
#
# Sets KORVEL_GRAPH_LIB_SOURCE, the generated source that holds the bytes.

option(KORVEL_FETCH_GRAPH_LIB "Fetch the graph page's script library from the npm registry" ON)
set(KORVEL_GRAPH_LIB_JS "" CACHE FILEPATH
    "A viz.js browser bundle (dist/viz-global.js) to embed instead of fetching one")

set(_graph_lib_src ${CMAKE_CURRENT_SOURCE_DIR}/cmake/graph-lib)
set(_graph_lib_dir ${CMAKE_BINARY_DIR}/graph-lib)
set(_graph_lib_fetched ${_graph_lib_dir}/node_modules/@viz-js/viz/dist/viz-global.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_graph_lib_src}/package.json ${_graph_lib_src}/package-lock.json)

function(_korvel_fetch_graph_lib out_js)
  set(${out_js} "" PARENT_SCOPE)
  find_program(KORVEL_NPM npm)
  if(NOT KORVEL_NPM)
    message(WARNING "npm not found: the graph action (-g) will fail with 9007")
    return()
  endif()
  # npm ci empties node_modules first: run it only when the lock changed.
  file(SHA256 ${_graph_lib_src}/package-lock.json lock_hash)
  set(stamp ${_graph_lib_dir}/installed-lock.sha256)
  set(installed_hash "")
  if(EXISTS ${stamp})
    file(READ ${stamp} installed_hash)
  endif()
  if(NOT installed_hash STREQUAL lock_hash OR NOT EXISTS ${_graph_lib_fetched})
    file(REMOVE ${stamp})
    file(COPY ${_graph_lib_src}/package.json ${_graph_lib_src}/package-lock.json
         DESTINATION ${_graph_lib_dir})
    message(STATUS "Fetching the graph page's script library with npm")
    execute_process(
      COMMAND ${KORVEL_NPM} ci --ignore-scripts --no-audit --no-fund
              --fetch-retries=1 --fetch-timeout=30000
      WORKING_DIRECTORY ${_graph_lib_dir}
      RESULT_VARIABLE npm_result
      OUTPUT_QUIET
      ERROR_VARIABLE npm_error
      TIMEOUT 300)
    if(NOT npm_result EQUAL 0 OR NOT EXISTS ${_graph_lib_fetched})
      string(STRIP "${npm_error}" npm_error)
      message(WARNING "npm could not fetch the graph page's script library "
                      "(${npm_result}): the graph action (-g) will fail with 9007.\n${npm_error}")
      return()
    endif()
    file(WRITE ${stamp} "${lock_hash}")
  endif()
  set(${out_js} ${_graph_lib_fetched} PARENT_SCOPE)
endfunction()

set(_graph_lib_js "")
if(KORVEL_GRAPH_LIB_JS)
  set(_graph_lib_js ${KORVEL_GRAPH_LIB_JS})
elseif(KORVEL_FETCH_GRAPH_LIB)
  _korvel_fetch_graph_lib(_graph_lib_js)
endif()

set(KORVEL_GRAPH_LIB_SOURCE ${CMAKE_BINARY_DIR}/generated/graph_lib_data.cpp)
set(_graph_lib_hash "none")
if(_graph_lib_js)
  file(SHA256 ${_graph_lib_js} _graph_lib_hash)
endif()
set(_graph_lib_hash_file ${CMAKE_BINARY_DIR}/generated/graph_lib_data.sha256)
set(_graph_lib_old_hash "")
if(EXISTS ${_graph_lib_hash_file} AND EXISTS ${KORVEL_GRAPH_LIB_SOURCE})
  file(READ ${_graph_lib_hash_file} _graph_lib_old_hash)
endif()

# Converting the bytes to source text takes seconds: only when they changed.
if(NOT _graph_lib_old_hash STREQUAL _graph_lib_hash)
  set(_graph_lib_bytes "")
  if(_graph_lib_js)
    set(_graph_lib_gz ${CMAKE_BINARY_DIR}/generated/graph_lib.js.gz)
    file(ARCHIVE_CREATE OUTPUT ${_graph_lib_gz} PATHS ${_graph_lib_js}
         FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
    file(READ ${_graph_lib_gz} _graph_lib_hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _graph_lib_bytes "${_graph_lib_hex}")
    message(STATUS "Graph page script library: ${_graph_lib_js}")
  endif()
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/graph_lib_data.cpp.in
                 ${KORVEL_GRAPH_LIB_SOURCE} @ONLY)
  file(WRITE ${_graph_lib_hash_file} "${_graph_lib_hash}")
endif()
