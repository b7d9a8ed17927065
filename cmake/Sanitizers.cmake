# KORVEL_SANITIZE selects an instrumented build for the whole tree:
#   address  AddressSanitizer + UndefinedBehaviorSanitizer
#   thread   ThreadSanitizer
#   fuzzer   libFuzzer coverage + AddressSanitizer (clang only); also builds
#            the fuzz targets under tests/fuzz
set(KORVEL_SANITIZE "" CACHE STRING "Instrumented build: address, thread, fuzzer or empty")
set_property(CACHE KORVEL_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

if(KORVEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(KORVEL_SANITIZE STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVEL_SANITIZE=fuzzer needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT KORVEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown KORVEL_SANITIZE value: ${KORVEL_SANITIZE}")
endif()
