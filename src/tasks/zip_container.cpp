/*
 * Builds the byte records of a ZIP archive of Deflate entries: local headers, central directory
 * records and the closing records, each returned as a string for a writer to place. Bytes appends
 * every field little-endian. A value that does not fit its 32-bit field is written as all ones
 * there, with the real value in a ZIP64 extra field. The end records gain a ZIP64 end record and
 * locator when counts or offsets overflow. The shape of the local header depends only on the name
 * and zip64Local, so rewriting it after the data keeps every later offset valid.
 */
#include "tasks/zip_container.h"

#include <algorithm>

#include "encoding/utf8.h"

namespace korvel::tasks {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// Unix, so that readers take the upper half of the external attributes as
// the file's mode.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

// Appends little-endian fields.
class Bytes {
 public:
  Bytes& u16(std::uint16_t value) { return put(value, 2); }
  Bytes& u32(std::uint32_t value) { return put(value, 4); }
  Bytes& u64(std::uint64_t value) { return put(value, 8); }
  Bytes& text(std::string_view value) {
    out_.append(value);
    return *this;
  }
  std::string take() { return std::move(out_); }

 private:
  Bytes& put(std::uint64_t value, int size) {
    // Bytes are appended lowest first: u16(0x1234) appends 0x34 and then 0x12.
    for (int i = 0; i < size; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }

  std::string out_;
};

std::uint32_t clamp32(std::uint64_t value) {
  // All ones is the marker that tells readers the real value is in the ZIP64 extra field.
  return value >= kMax32 ? kMax32 : static_cast<std::uint32_t>(value);
}

std::uint16_t flagsOf(const ZipEntryHeader& entry) {
  return isUtf8Name(entry.name) ? kFlagUtf8 : 0;
}

bool centralNeedsZip64(const ZipEntryHeader& entry) {
  return entry.uncompressedSize >= kMax32 || entry.compressedSize >= kMax32 ||
         entry.localHeaderOffset >= kMax32;
}

// The central record's ZIP64 field holds only the values its 32-bit fields
// could not.
std::string centralZip64Extra(const ZipEntryHeader& entry) {
  Bytes values;
  // The values follow the fixed order of the ZIP64 field, and only the overflowing ones are
  // included. When only the offset is too large, the data is 8 bytes and the whole field is 12.
  if (entry.uncompressedSize >= kMax32) values.u64(entry.uncompressedSize);
  if (entry.compressedSize >= kMax32) values.u64(entry.compressedSize);
  if (entry.localHeaderOffset >= kMax32) values.u64(entry.localHeaderOffset);
  const std::string data = values.take();
  if (data.empty()) return {};
  return Bytes().u16(kZip64ExtraId).u16(static_cast<std::uint16_t>(data.size())).text(data).take();
}

}  // namespace

DosDateTime dosDateTime(std::time_t modified) {
  std::tm local{};
  // tm_year counts from 1900, so a value below 80 is before 1980. Those times, and a conversion
  // failure, get the default value, which is the format's first moment.
  if (::localtime_r(&modified, &local) == nullptr || local.tm_year < 80) return {};
  // A year past 80 + 127 cannot be stored, so the time becomes the latest the format holds.
  if (local.tm_year > 207)
    return {.time = (23 << 11) | (59 << 5) | 29, .date = (127 << 9) | (12 << 5) | 31};
  // Seconds are stored halved: 17:45:31 packs as (17 << 11) | (45 << 5) | 15.
  const auto time = (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2);
  // The year is stored as an offset from 1980, and tm_mon is 0-based while the format's month is
  // 1-based.
  const auto date = ((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday;
  return {.time = static_cast<std::uint16_t>(time), .date = static_cast<std::uint16_t>(date)};
}

bool isUtf8Name(std::string_view name) {
  bool ascii = true;
  while (!name.empty()) {
    const auto decoded = encoding::decodeFirstCharacter(name);
    // An invalid byte decodes as the replacement character with length 1. A real U+FFFD in the
    // name has length 3, so it is not refused.
    if (decoded.character == encoding::kReplacementCharacter && decoded.length == 1) return false;
    if (decoded.character >= 0x80) ascii = false;
    name.remove_prefix(decoded.length);
  }
  // A pure ASCII name reads the same under either encoding, so it is left unflagged.
  return !ascii;
}

bool mayNeedZip64(std::uint64_t size) {
  // Deflate grows data it cannot compress by a few bytes per block; the
  // margin also covers a file that grows a little while it is read.
  const std::uint64_t bound = size + size / 256 + (std::uint64_t{1} << 20);
  // A 4,000,000,000-byte file gives 4,000,000,000 + 15,625,000 + 1,048,576 = 4,016,673,576, which
  // is below the limit, so no ZIP64 is needed.
  return bound >= kMax32;
}

std::optional<std::string> localHeader(const ZipEntryHeader& entry) {
  const bool fits = entry.uncompressedSize < kMax32 && entry.compressedSize < kMax32;
  // Without the ZIP64 field, sizes that reach 32 bits cannot be recorded at all.
  if (!entry.zip64Local && !fits) return std::nullopt;
  Bytes header;
  header.u32(kLocalSignature)
      .u16(entry.zip64Local ? kVersionZip64 : kVersionDeflate)
      .u16(flagsOf(entry))
      .u16(kMethodDeflate)
      .u16(entry.dosTime)
      .u16(entry.dosDate)
      .u32(entry.crc32)
      .u32(entry.zip64Local ? kMax32 : clamp32(entry.compressedSize))
      .u32(entry.zip64Local ? kMax32 : clamp32(entry.uncompressedSize))
      .u16(static_cast<std::uint16_t>(entry.name.size()))
      .u16(entry.zip64Local ? 20 : 0)
      .text(entry.name);
  if (entry.zip64Local) {
    // Unlike the central record, the local field always holds both sizes, uncompressed first, so
    // its length never varies.
    header.u16(kZip64ExtraId).u16(16).u64(entry.uncompressedSize).u64(entry.compressedSize);
  }
  return header.take();
}

std::string centralHeader(const ZipEntryHeader& entry) {
  const bool zip64 = centralNeedsZip64(entry);
  const std::string extra = centralZip64Extra(entry);
  // The version needed rises to the ZIP64 level whenever either header carries ZIP64 data.
  const std::uint16_t needed = zip64 || entry.zip64Local ? kVersionZip64 : kVersionDeflate;
  return Bytes()
      .u32(kCentralSignature)
      .u16(kMadeByUnix | kVersionZip64)
      .u16(needed)
      .u16(flagsOf(entry))
      .u16(kMethodDeflate)
      .u16(entry.dosTime)
      .u16(entry.dosDate)
      .u32(entry.crc32)
      .u32(clamp32(entry.compressedSize))
      .u32(clamp32(entry.uncompressedSize))
      .u16(static_cast<std::uint16_t>(entry.name.size()))
      .u16(static_cast<std::uint16_t>(extra.size()))
      .u16(0)  // comment
      .u16(0)  // disk
      .u16(0)  // internal attributes
      .u32(entry.unixMode << 16)
      .u32(clamp32(entry.localHeaderOffset))
      .text(entry.name)
      .text(extra)
      .take();
}

std::string endRecords(std::uint64_t entryCount, std::uint64_t directoryOffset,
                       std::uint64_t directorySize) {
  // A count of exactly 0xFFFF also needs the ZIP64 records, because all ones in the 16-bit field
  // means readers should look there.
  const bool zip64 = entryCount >= kMax16 || directoryOffset >= kMax32 || directorySize >= kMax32;
  Bytes records;
  if (zip64) {
    // The ZIP64 end record is placed right after the central directory, so its offset is the
    // directory's offset plus its size.
    const std::uint64_t recordOffset = directoryOffset + directorySize;
    records.u32(kZip64EndSignature)
        .u64(44)  // the record's size after this field
        .u16(kMadeByUnix | kVersionZip64)
        .u16(kVersionZip64)
        .u32(0)
        .u32(0)
        .u64(entryCount)
        .u64(entryCount)
        .u64(directorySize)
        .u64(directoryOffset);
    // The locator holds the disk number 0, the ZIP64 end record's offset and a total of 1 disk.
    records.u32(kZip64LocatorSignature).u32(0).u64(recordOffset).u32(1);
  }
  // The count saturates at all ones, which points readers to the ZIP64 record written above.
  const auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(entryCount, kMax16));
  records.u32(kEndSignature)
      .u16(0)
      .u16(0)
      .u16(count)
      .u16(count)
      .u32(clamp32(directorySize))
      .u32(clamp32(directoryOffset))
      .u16(0);  // comment
  return records.take();
}

}  // namespace korvel::tasks
