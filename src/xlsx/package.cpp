/*
 * Wraps libzip to open a workbook container from a file path, an in-memory string or a ByteSource,
 * and hands out PartReaders that stream one entry while counting its inflated bytes against a
 * limit. openBytes and openSource each build a zip source and pass it to openFromSource, which
 * turns a failed open into a message. The resulting Package owns whatever the archive reads
 * through, either the string or the SourceState, for as long as the archive lives. SourceState
 * answers libzip's source callbacks from a ByteSource, with its own position and error.
 * resolvePartName turns a relationship target into a package part name.
 */
#include "xlsx/package.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace korvel::xlsx {
namespace {

// Lowercases the first letter of libzip's message so it reads naturally after a prefix such as
// "open book.xlsx: ".
std::string zipError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// For example, a 20 MB compressed part with ratio 100 may inflate to 2000 MB, while a 1 MB part
// gets 100 MB, which is raised to the 1 GiB floor. A ratio of 0 leaves only the floor.
std::uint64_t allowedSize(std::uint64_t compressed, const PartLimits& limits) {
  const auto most = std::numeric_limits<std::uint64_t>::max();
  // The division tests for overflow before multiplying, so a huge compressed size saturates at the
  // maximum instead of wrapping to a small limit. Checking the ratio for 0 first avoids dividing
  // by zero.
  const auto scaled =
      limits.ratio != 0 && compressed > most / limits.ratio ? most : compressed * limits.ratio;
  return std::max(scaled, limits.floorBytes);
}

}  // namespace

void PartReader::Close::operator()(zip_file* file) const {
  zip_fclose(file);
}

PartReader::PartReader(std::string name, zip_file* file, std::uint64_t allowed)
    : name_(std::move(name)), file_(file), allowed_(allowed) {}

PartReader::~PartReader() = default;

// The running total covers every call. Once it passes allowed_, this call and every later one
// fail, because total_ only grows.
PlainResult<std::size_t> PartReader::read(char* buffer, std::size_t size) {
  const zip_int64_t n = zip_fread(file_.get(), buffer, size);
  if (n < 0)
    return PlainFail(fmt::format("read part \"{}\": {}", name_, zip_file_strerror(file_.get())));
  total_ += static_cast<std::uint64_t>(n);
  if (total_ > allowed_)
    return PlainFail(fmt::format(
        "part \"{}\" inflates far beyond its compressed size; refused as a possible zip bomb",
        name_));
  return static_cast<std::size_t>(n);
}

void Package::Discard::operator()(zip* archive) const {
  zip_discard(archive);
}

// The archive's view of a ByteSource: a read position and the last error.
struct Package::SourceState {
  std::unique_ptr<ByteSource> bytes;
  std::uint64_t position = 0;
  zip_error_t error;
  std::string failure;  // the source's own message, kept for the caller

  explicit SourceState(std::unique_ptr<ByteSource> source) : bytes(std::move(source)) {
    zip_error_init(&error);
  }
  ~SourceState() { zip_error_fini(&error); }
  SourceState(const SourceState&) = delete;
  SourceState& operator=(const SourceState&) = delete;

  // Serves libzip's source callbacks. A failed ByteSource read keeps the source's own message in
  // `failure` and reports ZIP_ER_READ, so openFromSource can return the original text instead of
  // libzip's generic one.
  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        // Each open starts reading again from the first byte.
        position = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // A seek may leave the position past the end. Clamping with min makes `left` 0 there
        // instead of wrapping around, so READ returns 0 for end of data.
        const std::uint64_t left = bytes->size() - std::min(position, bytes->size());
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
        if (count == 0) return 0;
        if (auto read = bytes->readAt(position, static_cast<char*>(data), count); !read) {
          failure = std::move(read).error();
          zip_error_set(&error, ZIP_ER_READ, 0);
          return -1;
        }
        position += count;
        return static_cast<zip_int64_t>(count);
      }
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        // The helper checks that libzip's buffer is large enough for a zip_stat_t and returns null
        // otherwise. Only the size is reported.
        auto* status = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
        if (status == nullptr) return -1;
        zip_stat_init(status);
        status->size = bytes->size();
        status->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, length);
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t to =
            zip_source_seek_compute_offset(position, bytes->size(), data, length, &error);
        if (to < 0) return -1;
        position = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position);
      case ZIP_SOURCE_SUPPORTS:
        // Tells libzip which commands this callback serves, a set that includes SEEK and TELL.
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

Package::Package(std::unique_ptr<std::string> bytes, SourceStatePtr source, zip* archive,
                 PartLimits limits)
    : bytes_(std::move(bytes)), source_(std::move(source)), archive_(archive), limits_(limits) {}

Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

PlainResult<Package> Package::openFile(const std::string& path, PartLimits limits) {
  int code = ZIP_ER_OK;
  // libzip reads the file itself here, so the Package needs no owned bytes or source state.
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return PlainFail(fmt::format("open {}: {}", path, zipError(code)));
  return Package(nullptr, nullptr, archive, limits);
}

PlainResult<Package> Package::openBytes(std::string bytes, PartLimits limits) {
  auto owned = std::make_unique<std::string>(std::move(bytes));
  // The buffer source does not free the data, so `owned` is moved into the Package and outlives
  // the archive. A null result is handled in openFromSource.
  zip_source_t* source = zip_source_buffer_create(owned->data(), owned->size(), 0, nullptr);
  return openFromSource(source, std::move(owned), nullptr, limits);
}

PlainResult<Package> Package::openSource(std::unique_ptr<ByteSource> bytes, PartLimits limits) {
  auto state = std::make_unique<SourceState>(std::move(bytes));
  // The callback casts its user data back to the SourceState. The pointer stays valid after
  // `state` is moved into the Package, because moving a unique_ptr does not move the object.
  zip_source_t* source = zip_source_function_create(
      [](void* data, void* buffer, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<SourceState*>(data)->handle(buffer, length, command);
      },
      state.get(), nullptr);
  return openFromSource(source, nullptr, std::move(state), limits);
}

PlainResult<Package> Package::openFromSource(zip_source* source, std::unique_ptr<std::string> bytes,
                                             SourceStatePtr state, PartLimits limits) {
  if (source == nullptr) return PlainFail("open package: out of memory");
  zip_error_t error;
  zip_error_init(&error);
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // On failure, zip_open_from_source leaves the source with the caller, so it is freed here.
    zip_source_free(source);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    // A read error from the ByteSource, such as a failed decryption read, is more useful than
    // libzip's "read error".
    if (state && !state->failure.empty()) return PlainFail(std::move(state->failure));
    return PlainFail(fmt::format("open package: {}", zipError(code)));
  }
  zip_error_fini(&error);
  return Package(std::move(bytes), std::move(state), archive, limits);
}

bool Package::has(std::string_view name) const {
  return zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

PlainResult<PartReader> Package::open(std::string_view name) const {
  const std::string entry(name);
  const zip_int64_t index = zip_name_locate(archive_.get(), entry.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return PlainFail(fmt::format("the package has no part \"{}\"", name));
  zip_stat_t status;
  zip_stat_init(&status);
  if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &status) != 0)
    return PlainFail(fmt::format("read part \"{}\": {}", name, zip_strerror(archive_.get())));
  zip_file* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr)
    return PlainFail(fmt::format("read part \"{}\": {}", name, zip_strerror(archive_.get())));
  // When the archive gives no compressed size, 0 is used, which leaves floorBytes as the only
  // limit.
  const std::uint64_t compressed = (status.valid & ZIP_STAT_COMP_SIZE) ? status.comp_size : 0;
  return PartReader(entry, file, allowedSize(compressed, limits_));
}

// For example, source "xl/workbook.xml" with target "worksheets/sheet1.xml" gives
// "xl/worksheets/sheet1.xml". Target "/xl/styles.xml" gives "xl/styles.xml". Source
// "xl/worksheets/sheet1.xml" with target "../media/a.png" gives "xl/media/a.png".
PlainResult<std::string> resolvePartName(std::string_view source, std::string_view target) {
  std::string joined;
  if (target.starts_with('/')) {
    joined = std::string(target.substr(1));
  } else {
    const auto slash = source.rfind('/');
    joined = std::string(slash == std::string_view::npos ? "" : source.substr(0, slash + 1));
    joined.append(target);
  }
  std::vector<std::string_view> elements;
  const std::string_view path(joined);
  // The loop runs while start <= size so the element after the last slash is kept. It stops once
  // start reaches size + 1.
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto element = path.substr(start, end - start);
    start = end + 1;
    // Empty elements from doubled, leading or trailing slashes are dropped along with ".".
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      elements.push_back(element);
    } else if (elements.empty()) {
      return PlainFail(fmt::format("relationship target \"{}\" leaves the package", target));
    } else {
      elements.pop_back();
    }
  }
  // The result never has a leading slash, which matches the names passed to Package::has and
  // Package::open.
  return fmt::format("{}", fmt::join(elements, "/"));
}

}  // namespace korvel::xlsx
