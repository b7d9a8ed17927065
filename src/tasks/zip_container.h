#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::tasks {

// The header fields of one Deflate entry, as the container records them.
struct ZipEntryHeader {
  std::string name;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint32_t unixMode = 0;  // type and permission bits
  // The local header carries 64-bit sizes; decided before the data is
  // written, since the header's length cannot change afterwards.
  bool zip64Local = false;
};

// Names are stored with a 16-bit length.
inline constexpr std::size_t kMaxEntryNameSize = 0xFFFF;

// The DOS date and time of a modification time, in local time as other
// tools show it; times before 1980 become its first moment.
struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1 << 5) | 1;
};
DosDateTime dosDateTime(std::time_t modified);

// Whether a name is flagged as UTF-8: it must be valid UTF-8 and not plain
// ASCII. Other names are stored as their bytes, which readers take for code
// page 437.
bool isUtf8Name(std::string_view name);

// Whether a file of `size` bytes may need 64-bit sizes once compressed.
bool mayNeedZip64(std::uint64_t size);

// The local header of `entry`, with its ZIP64 extra field when
// `entry.zip64Local` is set. Its length depends only on the name and that
// flag, so the header written before the data can be overwritten in place
// once the CRC-32 and sizes are known. None when the sizes do not fit a
// header without the ZIP64 field.
std::optional<std::string> localHeader(const ZipEntryHeader& entry);

// The central directory record of `entry`.
std::string centralHeader(const ZipEntryHeader& entry);

// The records that end the archive: the ZIP64 end record and its locator
// when counts or offsets need them, then the end of central directory.
std::string endRecords(std::uint64_t entryCount, std::uint64_t directoryOffset,
                       std::uint64_t directorySize);

}  // namespace korvel::tasks
