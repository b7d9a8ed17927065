#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

struct _GsfInfile;
struct _GsfInput;
struct _GsfOutfile;
struct _GsfOutput;

namespace korvel::xlsx {

// The signature that starts every compound file.
inline constexpr std::string_view kCompoundFileSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

struct GObjectUnref {
  void operator()(void* object) const;
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// One stream of a compound file, read at any offset.
class CompoundStream {
 public:
  std::uint64_t size() const { return size_; }
  // Fills `buffer` from `offset`; fails when the stream ends before.
  PlainStatus readAt(std::uint64_t offset, char* buffer, std::size_t size);
  // The whole stream, when it is at most `limit` bytes.
  PlainResult<std::string> readAll(std::uint64_t limit);

 private:
  friend class CompoundFile;
  CompoundStream(std::string name, GObjectPtr<_GsfInput> input);

  std::string name_;
  GObjectPtr<_GsfInput> input_;
  std::uint64_t size_ = 0;
};

// An OLE2 compound file opened for reading, from a file or from bytes that
// outlive it.
class CompoundFile {
 public:
  static PlainResult<CompoundFile> openFile(const std::string& path);
  static PlainResult<CompoundFile> openBytes(std::string_view bytes);

  // The stream `name` at the top level.
  PlainResult<CompoundStream> stream(std::string_view name) const;

 private:
  static PlainResult<CompoundFile> open(GObjectPtr<_GsfInput> input, std::string_view shownName);
  explicit CompoundFile(GObjectPtr<_GsfInfile> root) : root_(std::move(root)) {}

  GObjectPtr<_GsfInfile> root_;
};

// A stream being written into a compound file; closed before the next one
// starts.
class CompoundStreamWriter {
 public:
  CompoundStreamWriter(CompoundStreamWriter&&) noexcept = default;
  CompoundStreamWriter& operator=(CompoundStreamWriter&&) noexcept = default;
  ~CompoundStreamWriter();

  PlainStatus write(std::string_view data);
  PlainStatus close();

 private:
  friend class CompoundFileWriter;
  explicit CompoundStreamWriter(GObjectPtr<_GsfOutput> output) : output_(std::move(output)) {}

  GObjectPtr<_GsfOutput> output_;
};

// A compound file written over the file at `path`.
class CompoundFileWriter {
 public:
  static PlainResult<CompoundFileWriter> create(const std::string& path);

  CompoundFileWriter(CompoundFileWriter&&) noexcept = default;
  CompoundFileWriter& operator=(CompoundFileWriter&&) noexcept = default;
  ~CompoundFileWriter();

  // A stream at the top level.
  PlainResult<CompoundStreamWriter> addStream(std::string_view name);
  // Writes the directory and closes the file.
  PlainStatus close();

 private:
  CompoundFileWriter(std::string path, GObjectPtr<_GsfOutput> sink, GObjectPtr<_GsfOutfile> root)
      : path_(std::move(path)), sink_(std::move(sink)), root_(std::move(root)) {}

  std::string path_;
  GObjectPtr<_GsfOutput> sink_;
  GObjectPtr<_GsfOutfile> root_;
};

}  // namespace korvel::xlsx
