#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace korvel::tasks {

// Writes a new ZIP archive of Deflate entries. The archive library writes
// every entry when the archive is finished, so each file is read whole then,
// one at a time, and released once stored.
class ZipWriter {
 public:
  // Creates or truncates the archive file (8102).
  static Result<ZipWriter> create(const std::string& path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Adds the file at `path` as the entry `entryName` (8103 when it cannot be
  // read, or the archive refuses the name).
  Status addFile(const std::string& entryName, const std::string& path);

  // Writes the entries and the central directory: 8103 when a file can no
  // longer be read, 8104 when the archive cannot be written. Entries written
  // before a failure stay in the file.
  Status finish();

 private:
  class Archive;
  explicit ZipWriter(std::unique_ptr<Archive> archive);

  std::unique_ptr<Archive> archive_;
};

}  // namespace korvel::tasks
