#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel {

// A few bytes looked for in text, 16 bytes at a time where the processor
// has SSE2 and 8 at a time after that: the CSV reader looks for its
// delimiter and enclosure in every field, and the CSV and COPY writers for
// the bytes that need an enclosure or an escape.
template <std::size_t N>
class ByteSet {
 public:
  template <class... Bytes>
  constexpr explicit ByteSet(Bytes... bytes) : bytes_{static_cast<char>(bytes)...} {
    static_assert(sizeof...(Bytes) == N);
  }

  // The first byte of [p, end) in the set, or `end`.
  const char* findIn(const char* p, const char* const end) const {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i hits = _mm_setzero_si128();
      for (const char b : bytes_) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(b)));
      if (const int mask = _mm_movemask_epi8(hits); mask != 0) return p + __builtin_ctz(mask);
    }
#endif
    for (; end - p >= 8; p += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      std::uint64_t hits = 0;
      for (const char b : bytes_) hits |= zeroBytes(word ^ (kLows * static_cast<unsigned char>(b)));
      // The lowest flag is exact: only bytes above a zero byte can be
      // flagged falsely. Bytes load in little-endian order.
      if (hits != 0) return p + std::countr_zero(hits) / 8;
    }
    for (; p != end; ++p) {
      for (const char b : bytes_)
        if (*p == b) return p;
    }
    return end;
  }

  bool foundIn(std::string_view text) const {
    const char* const end = text.data() + text.size();
    return findIn(text.data(), end) != end;
  }

 private:
  static_assert(std::endian::native == std::endian::little);
  static constexpr std::uint64_t kLows = 0x0101010101010101;
  static constexpr std::uint64_t kHighs = 0x8080808080808080;

  // The high bit of each zero byte of `word`.
  static constexpr std::uint64_t zeroBytes(std::uint64_t word) {
    return (word - kLows) & ~word & kHighs;
  }

  std::array<char, N> bytes_;
};

template <class... Bytes>
ByteSet(Bytes...) -> ByteSet<sizeof...(Bytes)>;

}  // namespace korvel
