#pragma once

#include <array>
#include <bit>
#include <cassert>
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
  explicit ByteSet(Bytes... bytes) : bytes_{static_cast<char>(bytes)...} {
    static_assert(sizeof...(Bytes) == N);
    for ([[maybe_unused]] const char b : bytes_)
      assert(b != '\0' && "the searches pad with zero bytes");
#if defined(__SSE2__)
    for (std::size_t i = 0; i < N; ++i) blocks_[i] = _mm_set1_epi8(bytes_[i]);
#endif
  }

  // The first byte of [p, end) in the set, or `end`. Reads only those
  // bytes: the last few are read in blocks that overlap the ones before.
  const char* findIn(const char* p, const char* const end) const {
    const char* const start = p;
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
      if (const int mask = hitsIn(p); mask != 0) return p + __builtin_ctz(mask);
    }
    if (p != end && end - start >= 16) {
      const auto mask = static_cast<unsigned>(hitsIn(end - 16)) >> (16 - (end - p));
      return mask != 0 ? p + __builtin_ctz(mask) : end;
    }
#endif
    for (; end - p >= 8; p += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      if (const std::uint64_t hits = hitsIn(word); hits != 0) return p + std::countr_zero(hits) / 8;
    }
    const auto rest = static_cast<std::size_t>(end - p);
    if (rest == 0) return end;
    // The bytes above the rest are zero, which no byte of the set is.
    std::uint64_t word = 0;
    if (end - start >= 8) {
      std::memcpy(&word, end - 8, sizeof word);
      word >>= (8 - rest) * 8;
    } else if (rest >= 4) {
      std::uint32_t low = 0;
      std::uint32_t high = 0;
      std::memcpy(&low, p, sizeof low);
      std::memcpy(&high, end - 4, sizeof high);
      word = low | (std::uint64_t{high} << ((rest - 4) * 8));
    } else {
      for (std::size_t i = 0; i < rest; ++i)
        word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (i * 8);
    }
    const std::uint64_t hits = hitsIn(word);
    return hits != 0 ? p + std::countr_zero(hits) / 8 : end;
  }

  // Calls `visit` with each byte of [p, end) in the set, in order, until it
  // returns false; false then. Whole blocks are searched once for all the
  // bytes they hold.
  template <class Visit>
  bool forEachIn(const char* p, const char* const end, Visit&& visit) const {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
      for (auto hits = static_cast<unsigned>(hitsIn(p)); hits != 0; hits &= hits - 1) {
        if (!visit(p + __builtin_ctz(hits))) return false;
      }
    }
#endif
    for (p = findIn(p, end); p != end; p = findIn(p + 1, end)) {
      if (!visit(p)) return false;
    }
    return true;
  }

  bool foundIn(std::string_view text) const {
    const char* const end = text.data() + text.size();
    return findIn(text.data(), end) != end;
  }

  // Whether the `n` bytes at `p`, at most 16, hold a byte of the set. They
  // are read as two words that overlap (a short text as its first, middle
  // and last byte, which are all its bytes), and tested at once: one test
  // for the short fields of most files, reading no byte beyond them.
  bool foundInShort(const char* p, std::size_t n) const {
    assert(n <= 16);
    std::uint64_t low = 0;
    std::uint64_t high = 0;  // zero bytes, as padding, are never in the set
    if (n >= 8) {
      std::memcpy(&low, p, sizeof low);
      std::memcpy(&high, p + n - 8, sizeof high);
    } else if (n >= 4) {
      std::uint32_t head = 0;
      std::uint32_t tail = 0;
      std::memcpy(&head, p, sizeof head);
      std::memcpy(&tail, p + n - 4, sizeof tail);
      low = head;
      high = tail;
    } else if (n > 0) {
      low = static_cast<unsigned char>(p[0]) |
            std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
            std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    } else {
      return false;
    }
#if defined(__SSE2__)
    const __m128i block = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    __m128i hits = _mm_setzero_si128();
    for (const __m128i& b : blocks_) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, b));
    return _mm_movemask_epi8(hits) != 0;
#else
    return (hitsIn(low) | hitsIn(high)) != 0;
#endif
  }

 private:
  static_assert(std::endian::native == std::endian::little);
  static constexpr std::uint64_t kLows = 0x0101010101010101;
  static constexpr std::uint64_t kHighs = 0x8080808080808080;

  // The high bit of each byte of `word` in the set. The lowest is exact:
  // only bytes above a byte in the set can be flagged falsely. Bytes load in
  // little-endian order.
  std::uint64_t hitsIn(std::uint64_t word) const {
    std::uint64_t hits = 0;
    for (const char b : bytes_) hits |= zeroBytes(word ^ (kLows * static_cast<unsigned char>(b)));
    return hits;
  }

  // The high bit of each zero byte of `word`.
  static constexpr std::uint64_t zeroBytes(std::uint64_t word) {
    return (word - kLows) & ~word & kHighs;
  }

#if defined(__SSE2__)
  // A bit for each of the 16 bytes at `p` that is in the set.
  int hitsIn(const char* p) const {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_setzero_si128();
    for (const __m128i& b : blocks_) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, b));
    return _mm_movemask_epi8(hits);
  }

  __m128i blocks_[N];  // each byte of the set, 16 times
#endif
  std::array<char, N> bytes_;
};

template <class... Bytes>
ByteSet(Bytes...) -> ByteSet<sizeof...(Bytes)>;

}  // namespace korvel
