#pragma once

// Helpers shared by the fuzz targets: views of the raw input.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace korvel::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits at the first line feed, so that seeds stay readable: "first\nsecond".
// Without one, everything is the first part.
inline std::pair<std::string_view, std::string_view> splitAtNewline(std::string_view text) {
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return {text, {}};
  return {text.substr(0, newline), text.substr(newline + 1)};
}

// Takes `count` bytes off the front of `text`, fewer when it is shorter.
inline std::string_view takeFront(std::string_view& text, std::size_t count) {
  const auto taken = text.substr(0, count);
  text.remove_prefix(taken.size());
  return taken;
}

}  // namespace korvel::fuzz
