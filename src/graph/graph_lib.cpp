/*
 * Turns the gzip-wrapped script library built into the program back into text for the graph page.
 * An empty span means the build carries no library, and a message says how to supply one. Each
 * failure is reported with code 9007.
 */
#include "graph/graph_lib.h"

#include <zlib.h>

#include <array>
#include <climits>

namespace korvel::graph {
namespace {

constexpr std::int64_t kGraphLibCode = 9007;

constexpr std::string_view kMissingLibrary =
    "this build has no script library for the graph page: configure and build Korvel again "
    "where npm reaches the npm registry (it fetches @viz-js/viz), or give CMake "
    "-DKORVEL_GRAPH_LIB_JS=<path of @viz-js/viz's dist/viz-global.js>";

// Owns an inflate stream.
class GzipReader {
 public:
  // ready_ records whether set-up succeeded; the destructor ends the stream only in that case.
  GzipReader() {
    // 16 + window bits: a gzip header and trailer around the deflate data.
    ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
  }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;
  ~GzipReader() {
    if (ready_) inflateEnd(&stream_);
  }

  PlainResult<std::string> readAll(std::span<const unsigned char> compressed) {
    if (!ready_) return PlainFail("gzip: cannot start the decompressor");
    // avail_in is a uInt, so larger input cannot be handed over in one piece.
    if (compressed.size() > UINT_MAX) return PlainFail("gzip: resource too large");
    // next_in is not declared const in zlib, though inflate only reads through it.
    stream_.next_in = const_cast<unsigned char*>(compressed.data());
    stream_.avail_in = static_cast<uInt>(compressed.size());
    std::string text;
    std::array<unsigned char, 64 * 1024> chunk{};
    while (true) {
      stream_.next_out = chunk.data();
      stream_.avail_out = static_cast<uInt>(chunk.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      // The bytes produced this round are the chunk size minus what is left: 65536 − 1000 gives
      // 64536 appended.
      text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream_.avail_out);
      // Inflate stops at the end of the first gzip member; any input after it is ignored.
      if (status == Z_STREAM_END) return text;
      if (status != Z_OK) {
        // Z_BUF_ERROR with no input left: the data ends early.
        return PlainFail(std::string("gzip: ") +
                         (stream_.msg != nullptr ? stream_.msg : "unexpected end of data"));
      }
    }
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

Result<std::string> readGraphLib(std::span<const unsigned char> compressed) {
  // An empty resource is reported as a missing library rather than as bad gzip data.
  if (compressed.empty()) return Fail(kGraphLibCode, "", kMissingLibrary);
  auto text = GzipReader().readAll(compressed);
  if (!text) return Fail(kGraphLibCode, "", text.error());
  return std::move(text).value();
}

}  // namespace korvel::graph
