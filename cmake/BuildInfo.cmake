# Build identity printed in the start-up header: revision, build time and
# compiler. Fixed at configure time so that a rebuild does not relink
# everything just because the clock moved.
execute_process(
  COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  OUTPUT_VARIABLE KORVEL_REVISION
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE _korvel_git_result)
if(NOT _korvel_git_result EQUAL 0 OR KORVEL_REVISION STREQUAL "")
  set(KORVEL_REVISION "0000000000000000000000000000000000000000")
endif()

execute_process(
  COMMAND date +%Y-%m-%dT%H:%M:%S.%3N%:z
  OUTPUT_VARIABLE KORVEL_BUILD_TIME
  OUTPUT_STRIP_TRAILING_WHITESPACE)

set(KORVEL_COMPILER "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _korvel_arch)
if(_korvel_arch STREQUAL "x86_64")
  set(_korvel_arch "amd64")
elseif(_korvel_arch STREQUAL "aarch64")
  set(_korvel_arch "arm64")
endif()
set(KORVEL_ARCH "${_korvel_arch}")

set(KORVEL_BUILD_INFO_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/build_info.cpp)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_info.cpp.in ${KORVEL_BUILD_INFO_SOURCE} @ONLY)
