/*
 * Wraps libgsf to read and write OLE2 compound files. Reading opens a path or a byte buffer, and
 * both go through open. Open parses the container and hands out top-level streams as
 * CompoundStream objects, which read at any offset after a bounds check. Writing creates the
 * target file and adds top-level streams one after another, each closed before the next starts.
 * The container is closed last so that its directory gets written. GObjectPtr holds each libgsf
 * object and unrefs it when its owner is destroyed.
 */
#include "xlsx/compound_file.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/os_error.h"

namespace korvel::xlsx {
namespace {

// The message of a GError, which is freed.
std::string takeMessage(GError* error, std::string_view fallback) {
  // A null error, or one without a message, gives the fallback. A non-null GError is freed in
  // every case, so the caller must not touch it afterwards.
  if (error == nullptr) return std::string(fallback);
  std::string message = error->message != nullptr ? error->message : std::string(fallback);
  g_error_free(error);
  return message;
}

std::string outputError(GsfOutput* output) {
  // This error stays owned by the output and is not freed here.
  const GError* error = gsf_output_error(output);
  return error != nullptr && error->message != nullptr ? error->message : "write failed";
}

}  // namespace

// Used as the deleter of GObjectPtr, so each owned libgsf object loses one reference when its
// pointer is destroyed.
void GObjectUnref::operator()(void* object) const {
  g_object_unref(object);
}

CompoundStream::CompoundStream(std::string name, GObjectPtr<_GsfInput> input)
    : name_(std::move(name)), input_(std::move(input)) {
  const gsf_off_t size = gsf_input_size(input_.get());
  // A negative size from libgsf counts as an empty stream, so every non-empty read of it fails the
  // bounds check.
  size_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

PlainStatus CompoundStream::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
  // The check uses two comparisons so that offset + size is never computed. For example, offset 10
  // with size 5 on a 12-byte stream fails because 5 > 12-10.
  if (offset > size_ || size > size_ - offset)
    return PlainFail(fmt::format("stream \"{}\" ends before byte {}", name_, offset + size));
  if (gsf_input_seek(input_.get(), static_cast<gsf_off_t>(offset), G_SEEK_SET) ||
      gsf_input_read(input_.get(), size, reinterpret_cast<guint8*>(buffer)) == nullptr)
    return PlainFail(fmt::format("stream \"{}\" cannot be read at byte {}", name_, offset));
  return {};
}

PlainResult<std::string> CompoundStream::readAll(std::uint64_t limit) {
  // The limit is checked before the buffer is allocated, so an oversized stream costs no memory.
  if (size_ > limit)
    return PlainFail(
        fmt::format("stream \"{}\" is larger than the {} bytes it may hold", name_, limit));
  std::string bytes(size_, '\0');
  if (auto read = readAt(0, bytes.data(), bytes.size()); !read)
    return PlainFail(std::move(read).error());
  return bytes;
}

PlainResult<CompoundFile> CompoundFile::openFile(const std::string& path) {
  GError* error = nullptr;
  GObjectPtr<_GsfInput> input(gsf_input_stdio_new(path.c_str(), &error));
  if (!input)
    return PlainFail(fmt::format("open {}: {}", path, takeMessage(error, "cannot be read")));
  return open(std::move(input), path);
}

PlainResult<CompoundFile> CompoundFile::openBytes(std::string_view bytes) {
  // FALSE tells libgsf not to free the bytes, so the caller's buffer must outlive the CompoundFile
  // and every stream taken from it.
  GObjectPtr<_GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                                   static_cast<gsf_off_t>(bytes.size()), FALSE));
  if (!input) return PlainFail("the compound file cannot be read");
  return open(std::move(input), "the compound file");
}

PlainResult<CompoundFile> CompoundFile::open(GObjectPtr<_GsfInput> input,
                                             std::string_view shownName) {
  GError* error = nullptr;
  GObjectPtr<_GsfInfile> root(gsf_infile_msole_new(input.get(), &error));
  if (!root)
    return PlainFail(fmt::format("{} is not a readable compound file: {}", shownName,
                                 takeMessage(error, "damaged")));
  return CompoundFile(std::move(root));
}

PlainResult<CompoundStream> CompoundFile::stream(std::string_view name) const {
  // The owned copy gives libgsf the NUL-terminated name it needs.
  const std::string owned(name);
  GObjectPtr<_GsfInput> input(gsf_infile_child_by_name(root_.get(), owned.c_str()));
  // Storages have children (streams have none, not even zero).
  if (!input || (GSF_IS_INFILE(input.get()) && gsf_infile_num_children(GSF_INFILE(input.get())) >= 0))
    return PlainFail(fmt::format("the compound file has no stream \"{}\"", name));
  return CompoundStream(owned, std::move(input));
}

CompoundStreamWriter::~CompoundStreamWriter() {
  // A stream the caller did not close is closed here, and any failure is not reported.
  if (output_ && !gsf_output_is_closed(output_.get())) gsf_output_close(output_.get());
}

PlainStatus CompoundStreamWriter::write(std::string_view data) {
  if (!gsf_output_write(output_.get(), data.size(), reinterpret_cast<const guint8*>(data.data())))
    return PlainFail(outputError(output_.get()));
  return {};
}

PlainStatus CompoundStreamWriter::close() {
  if (!gsf_output_close(output_.get())) return PlainFail(outputError(output_.get()));
  return {};
}

PlainResult<CompoundFileWriter> CompoundFileWriter::create(const std::string& path) {
  // "w" truncates an existing file, and the glibc "e" flag opens it close-on-exec.
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return PlainFail(pathError("open", path, errno));
  GObjectPtr<_GsfOutput> sink(gsf_output_stdio_new_FILE(path.c_str(), file, FALSE));
  if (!sink) {
    // No sink was created to take the FILE, so it is closed here.
    std::fclose(file);
    return PlainFail(fmt::format("open {}: cannot write", path));
  }
  GObjectPtr<_GsfOutfile> root(gsf_outfile_msole_new(sink.get()));
  if (!root) return PlainFail(fmt::format("open {}: cannot write a compound file", path));
  return CompoundFileWriter(path, std::move(sink), std::move(root));
}

CompoundFileWriter::~CompoundFileWriter() {
  // The container is closed before the sink because closing it writes the directory into the sink.
  if (root_ && !gsf_output_is_closed(GSF_OUTPUT(root_.get())))
    gsf_output_close(GSF_OUTPUT(root_.get()));
  if (sink_ && !gsf_output_is_closed(sink_.get())) gsf_output_close(sink_.get());
}

PlainResult<CompoundStreamWriter> CompoundFileWriter::addStream(std::string_view name) {
  const std::string owned(name);
  GObjectPtr<_GsfOutput> output(gsf_outfile_new_child(root_.get(), owned.c_str(), FALSE));
  if (!output) return PlainFail(fmt::format("write {}: cannot add stream \"{}\"", path_, name));
  return CompoundStreamWriter(std::move(output));
}

PlainStatus CompoundFileWriter::close() {
  if (!gsf_output_close(GSF_OUTPUT(root_.get())))
    return PlainFail(fmt::format("write {}: {}", path_, outputError(GSF_OUTPUT(root_.get()))));
  // Closing the container may already have closed the sink, so the sink is closed only if it is
  // still open. Each failure is reported with the path.
  if (!gsf_output_is_closed(sink_.get()) && !gsf_output_close(sink_.get()))
    return PlainFail(fmt::format("write {}: {}", path_, outputError(sink_.get())));
  return {};
}

}  // namespace korvel::xlsx
