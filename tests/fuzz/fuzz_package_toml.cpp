/*
 * Decodes the input as TOML, then maps it onto the package model.
 */
#include <cstddef>
#include <cstdint>

#include "package/document.h"
#include "package_document_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::fuzz::fuzzPackageDocument(&korvel::package::decodeToml, data, size);
  return 0;
}
