#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvel {

// Tells whether a text holds any of four bytes, testing eight bytes at a
// time: the texts of every row written are tested (CSV enclosures, COPY
// escapes), and most hold none of them.
class ByteSetFinder {
 public:
  constexpr ByteSetFinder(char a, char b, char c, char d)
      : bytes_{a, b, c, d}, words_{spread(a), spread(b), spread(c), spread(d)} {}

  bool foundIn(std::string_view text) const {
    const char* data = text.data();
    const std::size_t size = text.size();
    if (size < 8) {
      for (const char c : text)
        if (c == bytes_[0] || c == bytes_[1] || c == bytes_[2] || c == bytes_[3]) return true;
      return false;
    }
    // The last word may overlap the one before it.
    for (std::size_t at = 0;; at += 8) {
      if (at + 8 > size) at = size - 8;
      if (holdsAny(load(data + at))) return true;
      if (at + 8 == size) return false;
    }
  }

 private:
  static constexpr std::uint64_t kLows = 0x0101010101010101;
  static constexpr std::uint64_t kHighs = 0x8080808080808080;

  static constexpr std::uint64_t spread(char c) { return kLows * static_cast<unsigned char>(c); }
  static std::uint64_t load(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  // Whether a byte of `word` is zero, without a false alarm.
  static constexpr std::uint64_t zeroByte(std::uint64_t word) {
    return (word - kLows) & ~word & kHighs;
  }
  bool holdsAny(std::uint64_t word) const {
    return (zeroByte(word ^ words_[0]) | zeroByte(word ^ words_[1]) | zeroByte(word ^ words_[2]) |
            zeroByte(word ^ words_[3])) != 0;
  }

  char bytes_[4];
  std::uint64_t words_[4];
};

}  // namespace korvel
