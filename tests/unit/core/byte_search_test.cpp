#include "core/byte_search.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace korvel {
namespace {

// The short test on a copy of `text` in a buffer of exactly its size, so
// that the address sanitizer sees a byte read past it. Longer texts go to
// foundIn, as the CSV writer sends them.
bool foundInShort(const ByteSet<4>& set, std::string_view text) {
  if (text.size() > 16) return set.foundIn(text);
  const auto exact = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), exact.get());
  return set.foundInShort(exact.get(), text.size());
}

// Every length around the block widths, the byte at every place, the text at
// every alignment; bytes one bit away from those of the set are not found,
// and every byte of the set is visited once, in order.
TEST(ByteSet, FindsTheFirstByteOfTheSetAnywhere) {
  const ByteSet set(',', '"', '\n', '\r');
  for (const char wanted : {',', '"', '\n', '\r'}) {
    const char near = static_cast<char>(wanted ^ 0x01);
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t align = 0; align < 8; ++align) {
        std::string buffer(align + length + 16, 'x');
        const std::string_view text(buffer.data() + align, length);
        for (std::size_t i = 0; i < length; ++i) buffer[align + i] = near;
        // A byte of the set just past the text is never taken for one in it.
        buffer[align + length] = wanted;
        const char* const end = text.data() + text.size();
        EXPECT_EQ(set.findIn(text.data(), end), end) << length << " " << align;
        EXPECT_FALSE(foundInShort(set, text)) << length << " " << align;
        for (std::size_t at = 0; at < length; ++at) {
          buffer[align + at] = wanted;
          EXPECT_TRUE(foundInShort(set, text)) << at << " of " << length;
          if (at + 1 < length) buffer[align + length - 1] = wanted;  // a later one too
          EXPECT_EQ(set.findIn(text.data(), end), text.data() + at)
              << int(wanted) << " at " << at << " of " << length << ", align " << align;
          std::vector<std::size_t> visited;
          EXPECT_TRUE(set.forEachIn(text.data(), end, [&](const char* p) {
            visited.push_back(static_cast<std::size_t>(p - text.data()));
            return true;
          }));
          std::vector<std::size_t> expected = {at};
          if (at + 1 < length) expected.push_back(length - 1);
          EXPECT_EQ(visited, expected) << length << " " << align;
          EXPECT_FALSE(set.forEachIn(text.data(), end, [](const char*) { return false; }));
          for (std::size_t i = 0; i < length; ++i) buffer[align + i] = near;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvel
