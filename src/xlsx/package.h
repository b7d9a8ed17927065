#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

struct zip;
struct zip_file;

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

// The ZIP container of a workbook, from a file or from the bytes of a
// decrypted package. Part names are matched without regard to case, as
// the packaging rules ask.
class Package {
 public:
  static PlainResult<Package> openFile(const std::string& path, PartLimits limits = {});
  static PlainResult<Package> openBytes(std::string bytes, PartLimits limits = {});

  Package(Package&&) noexcept = default;
  Package& operator=(Package&&) noexcept = default;
  ~Package();

  bool has(std::string_view name) const;
  PlainResult<PartReader> open(std::string_view name) const;

 private:
  struct Discard {
    void operator()(zip* archive) const;
  };
  Package(std::unique_ptr<std::string> bytes, zip* archive, PartLimits limits);

  std::unique_ptr<std::string> bytes_;  // kept while the archive reads them
  std::unique_ptr<zip, Discard> archive_;
  PartLimits limits_;
};

// The part that `target` of a relationship in part `source` names, with
// "." and ".." resolved; targets that climb out of the package fail.
PlainResult<std::string> resolvePartName(std::string_view source, std::string_view target);

}  // namespace korvel::xlsx
