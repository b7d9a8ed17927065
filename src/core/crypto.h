#pragma once

// The cipher, digest, encoding and random primitives behind encrypted
// packages and encrypted credential values. The byte layouts produced here
// are what stored files hold, so they must never change.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
// A sealed block is the nonce, the encrypted bytes and the tag.
inline constexpr std::size_t kBlockOverhead = kNonceSize + kTagSize;

// An AES-256 key. The bytes are wiped when the key goes away.
class CipherKey {
 public:
  using Bytes = std::array<unsigned char, kKeySize>;

  explicit CipherKey(const Bytes& bytes) : bytes_(bytes) {}
  CipherKey(const CipherKey&) = default;
  CipherKey& operator=(const CipherKey&) = default;
  ~CipherKey();

  const Bytes& bytes() const { return bytes_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

 private:
  Bytes bytes_;
};

// The SHA-256 digest of `data`.
CipherKey::Bytes Sha256(std::string_view data);

// The key of a password: its SHA-256 digest, unsalted, so that the same
// password opens the same files on every machine.
CipherKey keyFromPassword(std::string_view password);

// Seals `plain` with AES-256-GCM under a fresh random nonce. The block is
// the nonce followed by the encrypted bytes and the tag: plain size + 28.
PlainResult<std::string> Encrypt(std::string_view plain, const CipherKey& key);

// Seals with the given 12-byte nonce; Encrypt with the nonce chosen. A nonce
// must never be used twice with one key.
PlainResult<std::string> sealWithNonce(std::string_view plain, const CipherKey& key,
                                       std::string_view nonce);

// Opens a block made by Encrypt. A wrong key and damaged data both fail the
// authentication. The first call makes the process non-dumpable and sets its
// core size limit to 0, so that no decrypted text reaches a core dump.
PlainResult<std::string> Decrypt(std::string_view block, const CipherKey& key);

// The byte shuffle of stored files and its inverse, in place. Each of its two
// passes undoes itself; USS runs them in the opposite order.
void SS(std::span<char> bytes);
void USS(std::span<char> bytes);

// Standard Base64 (RFC 4648 alphabet, "=" padding). Decoding skips line
// breaks and rejects anything else that is not part of the encoding.
std::string base64Encode(std::string_view data);
PlainResult<std::string> base64Decode(std::string_view text);

// `count` bytes from the operating system's cryptographically strong source.
PlainResult<std::string> randomBytes(std::size_t count);

// A generated text of `count` characters, each drawn uniformly from the
// 79 characters of generated passwords.
PlainResult<std::string> RandSeq(std::size_t count);

// The characters RandSeq draws from.
inline constexpr std::string_view kRandSeqAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+@!#%^*()_=[].<>?";

// An encrypted credential value: Base64 of the shuffled block followed by the
// key that sealed it. The key travels inside, so the value is obfuscated,
// not protected. DecryptValue is its inverse.
PlainResult<std::string> sealValue(std::string_view plain);
PlainResult<std::string> DecryptValue(std::string_view text);

}  // namespace korvel
