/*
 * Computes MD5 digests as lowercase hex, either of text in memory or of a file read in 64 KiB
 * pieces. Both paths feed an Md5 object through update and finish with hexDigest. Once any OpenSSL
 * step fails, ok_ becomes false and stays false, so the error surfaces once, at hexDigest.
 */
#include "expr/md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "core/file_descriptor.h"
#include "core/os_error.h"

namespace korvel::expr {
namespace {

// An MD5 computation fed in pieces.
class Md5 {
 public:
  Md5() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    // A failed allocation or init leaves ok_ false; later calls then skip OpenSSL entirely through
    // the short-circuit on ok_.
    ok_ = context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) == 1;
  }

  void update(std::string_view data) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), data.data(), data.size()) == 1;
  }

  PlainResult<std::string> hexDigest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1;
    if (!ok_) return PlainFail("cannot compute the MD5 digest");
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
      // Each byte gives two digits, high nibble first, so 0x3a becomes "3a"; MD5's 16 bytes give
      // 32 characters.
      out.push_back(kHex[digest[i] >> 4]);
      out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool ok_ = false;
};

}  // namespace

PlainResult<std::string> md5Hex(std::string_view data) {
  Md5 md5;
  md5.update(data);
  return md5.hexDigest();
}

PlainResult<std::string> md5HexOfFile(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return PlainFail(pathError("open", path, errno));
  Md5 md5;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      // A read interrupted by a signal is retried. Any other error is returned with the path and
      // errno.
      if (errno == EINTR) continue;
      return PlainFail(pathError("read", path, errno));
    }
    md5.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
  return md5.hexDigest();
}

}  // namespace korvel::expr
