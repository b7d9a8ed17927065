#pragma once

// The body of the three package fuzz targets: decode a document in one
// format, then map it onto the package model.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "fuzz_input.h"
#include "package/decode.h"
#include "package/document.h"

namespace korvel::fuzz {

using DocumentDecoder = PlainResult<package::Node> (*)(std::string_view content);

inline void fuzzPackageDocument(DocumentDecoder decode, const std::uint8_t* data,
                                std::size_t size) {
  const auto document = decode(asText(data, size));
  if (!document) return;
  // Either a model or a message; both are fine, a crash is not.
  static_cast<void>(package::decodePackageConfig(*document));
}

}  // namespace korvel::fuzz
