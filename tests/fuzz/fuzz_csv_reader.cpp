// The first bytes of the input choose the reader's settings, so that odd
// delimiters and enclosures (multi-byte, invalid UTF-8, empty, equal to each
// other) and short reads are explored together with the text:
//   byte 0: delimiter length (mod 5), then that many delimiter bytes
//   next:   enclosure length (mod 5), then that many enclosure bytes
//   next:   flags: bit 0 accepts a wrong field count; bits 1-7 pick the
//           largest piece the source hands out per read
// The rest is the CSV text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/error.h"
#include "encoding/byte_stream.h"
#include "encoding/csv/reader.h"
#include "fuzz_input.h"

namespace {

using korvel::PlainResult;
using korvel::encoding::ByteSource;
using korvel::encoding::csv::Reader;
using korvel::encoding::csv::ReaderOptions;
using korvel::fuzz::takeFront;

// Serves a text in pieces of at most `piece` bytes.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string_view text, std::size_t piece) : rest_(text), piece_(piece) {}

  PlainResult<std::size_t> read(char* buf, std::size_t n) override {
    const std::size_t count = std::min({n, piece_, rest_.size()});
    std::memcpy(buf, rest_.data(), count);
    rest_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view rest_;
  std::size_t piece_;
};

std::string_view takeSetting(std::string_view& input) {
  const auto length = takeFront(input, 1);
  if (length.empty()) return {};
  return takeFront(input, static_cast<unsigned char>(length.front()) % 5);
}

// Small pieces make records straddle reads; 0 stands for whole buffers.
std::size_t pieceSize(unsigned char flags) {
  const std::size_t choice = flags >> 1;
  return choice == 0 ? Reader::kBufferSize : choice;
}

// Touches every byte of every field, so that a dangling view shows up.
std::size_t checksum(korvel::encoding::csv::Record record) {
  std::size_t sum = 0;
  for (const auto field : record) {
    for (const char c : field) sum += static_cast<unsigned char>(c);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = korvel::fuzz::asText(data, size);
  ReaderOptions options;
  options.delimiter = takeSetting(input);
  options.enclosure = takeSetting(input);
  const auto flagByte = takeFront(input, 1);
  const unsigned char flags = flagByte.empty() ? 0 : static_cast<unsigned char>(flagByte.front());
  options.acceptWrongFieldCount = (flags & 1) != 0;
  // Small enough that the oversized-record path is reachable.
  options.maxRecordBytes = 4096;

  MemorySource source(input, pieceSize(flags));
  Reader reader(source, options);
  std::size_t sum = 0;
  // Every read consumes at least one line, so more reads than bytes means a
  // stuck reader.
  for (std::size_t reads = 0;; ++reads) {
    if (reads > input.size() + 1) __builtin_trap();
    const auto record = reader.read();
    if (record) {
      if (!*record) break;
      sum += checksum(**record);
      continue;
    }
    sum += checksum(reader.fields());
    // A malformed record is skipped; any other failure ends the reading.
    if (record.error().parseError() != nullptr) continue;
    if (reader.read()) __builtin_trap();
    break;
  }
  // Kept so that the reads of the fields are not optimised away.
  [[maybe_unused]] volatile std::size_t sink = sum;
  return 0;
}
