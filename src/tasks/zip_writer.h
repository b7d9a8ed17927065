#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace korvel::tasks {

// Writes a new ZIP archive of Deflate entries, one entry at a time: each
// file is streamed through the compressor in small pieces, so memory stays
// bounded whatever its size. Names are taken as given, so two entries may
// share one.
class ZipWriter {
 public:
  // Creates or truncates the archive file (8102).
  static Result<ZipWriter> create(const std::string& path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Stores the file at `path` as the entry `entryName` (8103 when the file
  // cannot be read or the entry cannot be written). A failed entry leaves no
  // bytes behind, so the archive can still be finished with the entries
  // before it.
  Status addFile(const std::string& entryName, const std::string& path);

  // Writes the central directory of the entries stored so far (8104).
  // Later calls do nothing.
  Status finish();

 private:
  class Archive;
  explicit ZipWriter(std::unique_ptr<Archive> archive);

  std::unique_ptr<Archive> archive_;
};

}  // namespace korvel::tasks
