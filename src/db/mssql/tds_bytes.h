#pragma once

// Little- and big-endian integers in and out of TDS messages.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace korvel::db::mssql::tds {

// The low `count` bytes of `value`, least significant first.
inline void appendLittleBytes(std::string& out, std::uint64_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

template <typename T>
void appendLittle(std::string& out, T value) {
  appendLittleBytes(out, static_cast<std::uint64_t>(value), sizeof(T));
}

inline void appendBigU16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

// Reads a message front to back. A read past the end yields zeros and marks
// the reader short, so a caller checks once after a whole structure.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  template <typename T>
  T little() {
    const std::string_view raw = take(sizeof(T));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(raw[i])) << (8 * i);
    }
    return static_cast<T>(value);
  }
  std::uint8_t u8() { return little<std::uint8_t>(); }
  std::uint16_t u16() { return little<std::uint16_t>(); }
  std::uint32_t u32() { return little<std::uint32_t>(); }

  std::string_view take(std::size_t n) {
    if (n > data_.size() - at_) {
      short_ = true;
      at_ = data_.size();
      return {};
    }
    const std::string_view out = data_.substr(at_, n);
    at_ += n;
    return out;
  }
  // A UTF-16 text of `units` code units, as UTF-8.
  std::string utf16(std::size_t units);

  bool atEnd() const { return at_ >= data_.size(); }
  bool isShort() const { return short_; }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
  bool short_ = false;
};

}  // namespace korvel::db::mssql::tds
