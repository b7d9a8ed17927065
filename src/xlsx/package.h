#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

struct zip;
struct zip_file;
struct zip_source;

namespace korvel::xlsx {

// How far one part may inflate before it is taken for a zip bomb: past
// both `ratio` times its compressed size and `floorBytes`.
struct PartLimits {
  std::uint64_t ratio = 100;
  std::uint64_t floorBytes = std::uint64_t{1} << 30;
};

// One part of the package, read in pieces. The bytes are counted as they
// come, since the sizes an archive declares may lie.
class PartReader {
 public:
  PartReader(PartReader&&) noexcept = default;
  PartReader& operator=(PartReader&&) noexcept = default;
  ~PartReader();

  // Up to `size` bytes; 0 at the end of the part.
  PlainResult<std::size_t> read(char* buffer, std::size_t size);
  const std::string& name() const { return name_; }

 private:
  friend class Package;
  struct Close {
    void operator()(zip_file* file) const;
  };
  PartReader(std::string name, zip_file* file, std::uint64_t allowed);

  std::string name_;
  std::unique_ptr<zip_file, Close> file_;
  std::uint64_t allowed_ = 0;
  std::uint64_t total_ = 0;
};

// Bytes read at any offset, such as a package decrypted as it is read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `buffer` from `offset`; the range lies within the size.
  virtual PlainStatus readAt(std::uint64_t offset, char* buffer, std::size_t size) = 0;
};

// The ZIP container of a workbook, from a file, from bytes in memory or
// from a source of bytes such as a decrypted package. Part names are matched without regard to
// case, as the packaging rules ask.
class Package {
 public:
  static PlainResult<Package> openFile(const std::string& path, PartLimits limits = {});
  static PlainResult<Package> openBytes(std::string bytes, PartLimits limits = {});
  static PlainResult<Package> openSource(std::unique_ptr<ByteSource> source,
                                         PartLimits limits = {});

  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  ~Package();

  bool has(std::string_view name) const;
  PlainResult<PartReader> open(std::string_view name) const;

 private:
  struct Discard {
    void operator()(zip* archive) const;
  };
  struct SourceState;
  using SourceStatePtr = std::unique_ptr<SourceState>;
  Package(std::unique_ptr<std::string> bytes, SourceStatePtr source, zip* archive,
          PartLimits limits);
  static PlainResult<Package> openFromSource(zip_source* source, std::unique_ptr<std::string> bytes,
                                             SourceStatePtr state, PartLimits limits);

  // What the archive reads, kept while it is open.
  std::unique_ptr<std::string> bytes_;
  SourceStatePtr source_;
  std::unique_ptr<zip, Discard> archive_;
  PartLimits limits_;
};

// The part that `target` of a relationship in part `source` names, with
// "." and ".." resolved; targets that climb out of the package fail.
PlainResult<std::string> resolvePartName(std::string_view source, std::string_view target);

}  // namespace korvel::xlsx
