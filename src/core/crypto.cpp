/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP interface, and builds the helpers
 * that stored data needs around it: SHA-256 keys, a reversible byte shuffle, Base64, and random
 * bytes and characters. gcmContext prepares a cipher context and transform streams bytes through
 * it. sealWithNonce and Decrypt use both to write and read the nonce, cipher text and tag layout.
 * sealValue chains RandSeq, keyFromPassword, Encrypt, SS and base64Encode, and DecryptValue undoes
 * those steps in reverse order. Decrypt turns off core dumps once per process before any plain
 * text exists.
 */
#include "core/crypto.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace korvel {
namespace {

// A process that decrypts holds the plain text in memory from then on; a core
// dump would write it to disk. Once set, it stays so for the process.
void keepOutOfCoreDumps() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Both the soft and the hard limit are 0, so an unprivileged process cannot raise the core
    // limit again afterwards.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  });
}

// The deleter lets CipherContext free the OpenSSL context on every return path, including each
// early failure in the callers.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The EVP update calls take int lengths; larger inputs go in slices.
constexpr std::size_t kSliceSize = std::size_t{1} << 30;

// Only the oldest queued error is reported, and the rest of the queue is cleared so that stale
// errors do not reach a later message. With nothing queued, the text is just the operation and
// "failed".
std::string opensslError(std::string_view operation) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fmt::format("{} failed", operation);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return fmt::format("{} failed: {}", operation, text.data());
}

// Views the same bytes as unsigned char for OpenSSL; no copy is made.
const unsigned char* bytesOf(std::string_view data) {
  return reinterpret_cast<const unsigned char*>(data.data());
}

unsigned char* bytesOf(std::string& data) {
  return reinterpret_cast<unsigned char*>(data.data());
}

// The returned context is keyed for one message only, because each message needs its own nonce.
PlainResult<CipherContext> gcmContext(const CipherKey& key, std::string_view nonce, bool encrypt) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return PlainFail(opensslError("cipher allocation"));
  const int direction = encrypt ? 1 : 0;
  // The nonce length is set between choosing the cipher and the key, as
  // OpenSSL requires for GCM.
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, direction) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.bytes().data(), bytesOf(nonce),
                        direction) != 1) {
    return PlainFail(opensslError("cipher setup"));
  }
  return context;
}

// Runs the cipher over `input` into `output`, which has room for it (GCM is
// a stream mode: the output is as long as the input).
bool transform(EVP_CIPHER_CTX* context, std::string_view input, unsigned char* output) {
  while (!input.empty()) {
    // A slice of 2^30 bytes fits in the int length that EVP_CipherUpdate takes; the last slice
    // holds whatever is left.
    const std::string_view slice = input.substr(0, kSliceSize);
    int written = 0;
    if (EVP_CipherUpdate(context, output, &written, bytesOf(slice),
                         static_cast<int>(slice.size())) != 1) {
      return false;
    }
    // The output pointer moves by what OpenSSL reports as written, not by the slice size.
    output += written;
    input.remove_prefix(slice.size());
  }
  return true;
}

// Pass A swaps neighbours, pass B mirrors the first half onto the second.
void swapNeighbours(std::span<char> bytes) {
  const std::size_t n = bytes.size();
  // With an odd length the last byte stays in place. For example, "abcdef" becomes "badcfe".
  for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

void mirrorEvenPositions(std::span<char> bytes) {
  const std::size_t n = bytes.size();
  // The pairs (i, n-1-i) never overlap because i < n/2, so a second run puts every byte back. For
  // example, "badcfe" swaps 0 with 5 and then 2 with 3, giving "eacdfb".
  for (std::size_t i = 0; i < n / 2; i += 2) std::swap(bytes[i], bytes[n - 1 - i]);
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time. A value of -1 marks every byte outside the alphabet, including '=', CR
// and LF, so base64Decode must handle those before it looks a byte up.
constexpr std::array<signed char, 256> makeBase64Values() {
  std::array<signed char, 256> values{};
  for (auto& v : values) v = -1;
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
  }
  return values;
}
constexpr auto kBase64Values = makeBase64Values();

// The position is the index in the input text, or the text length when the input ends in the
// middle of a group.
std::string illegalBase64(std::size_t position) {
  return fmt::format("illegal base64 data at input byte {}", position);
}

}  // namespace

// Every copy of a key wipes its own bytes when it is destroyed.
CipherKey::~CipherKey() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// The digest is 32 bytes, the same as kKeySize, which lets it serve directly as an AES-256 key.
// The reported length is not checked.
CipherKey::Bytes Sha256(std::string_view data) {
  CipherKey::Bytes digest{};
  unsigned int length = 0;
  // SHA-256 from the default provider does not fail for in-memory input.
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

CipherKey keyFromPassword(std::string_view password) {
  return CipherKey(Sha256(password));
}

PlainResult<std::string> sealWithNonce(std::string_view plain, const CipherKey& key,
                                       std::string_view nonce) {
  if (nonce.size() != kNonceSize) return PlainFail("invalid nonce size");
  auto context = gcmContext(key, nonce, true);
  if (!context) return PlainFail(std::move(context).error());

  // The layout is nonce, then cipher text, then tag. For a 10-byte plain text the block is 12 + 10
  // + 16 = 38 bytes.
  std::string block(kNonceSize + plain.size() + kTagSize, '\0');
  block.replace(0, kNonceSize, nonce);
  unsigned char* out = bytesOf(block) + kNonceSize;
  int finalLength = 0;
  // In GCM, finalization writes no bytes, so the tag is then written at the same position,
  // straight after the cipher text.
  if (!transform(context->get(), plain, out) ||
      EVP_CipherFinal_ex(context->get(), out + plain.size(), &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out + plain.size()) != 1) {
    return PlainFail(opensslError("encryption"));
  }
  return block;
}

PlainResult<std::string> Encrypt(std::string_view plain, const CipherKey& key) {
  // Each call draws a new nonce, so sealing the same plain text twice gives different blocks.
  auto nonce = randomBytes(kNonceSize);
  if (!nonce) return PlainFail(std::move(nonce).error());
  return sealWithNonce(plain, key, *nonce);
}

PlainResult<std::string> Decrypt(std::string_view block, const CipherKey& key) {
  keepOutOfCoreDumps();
  if (block.size() < kBlockOverhead) return PlainFail("ciphertext too short");
  const std::string_view nonce = block.substr(0, kNonceSize);
  // For a 40-byte block, the nonce is bytes 0–11, the sealed text is bytes 12–23 and the tag is
  // the last 16 bytes.
  const std::string_view sealed = block.substr(kNonceSize, block.size() - kBlockOverhead);
  // The tag is copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  std::string tag(block.substr(block.size() - kTagSize));

  auto context = gcmContext(key, nonce, false);
  if (!context) return PlainFail(std::move(context).error());
  std::string plain(sealed.size(), '\0');
  int finalLength = 0;
  // The tag must be set before EVP_CipherFinal_ex, which is the call that checks it. The plain
  // text bytes come out of transform before that check.
  const bool opened =
      transform(context->get(), sealed, bytesOf(plain)) &&
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1 &&
      EVP_CipherFinal_ex(context->get(), bytesOf(plain) + plain.size(), &finalLength) == 1;
  if (!opened) {
    // The plain text that failed the check is wiped. Every cause gets the same message and the
    // OpenSSL queue is cleared, so the cause does not carry over to a later call.
    ERR_clear_error();
    OPENSSL_cleanse(plain.data(), plain.size());
    return PlainFail("message authentication failed");
  }
  return plain;
}

void SS(std::span<char> bytes) {
  swapNeighbours(bytes);
  mirrorEvenPositions(bytes);
}

// USS(SS(x)) returns x because each pass is its own inverse and the passes run in the opposite
// order.
void USS(std::span<char> bytes) {
  mirrorEvenPositions(bytes);
  swapNeighbours(bytes);
}

std::string base64Encode(std::string_view data) {
  std::string text;
  // This is the exact output length. For example, 4 bytes give (4+2)/3*4 = 8 characters.
  text.reserve((data.size() + 2) / 3 * 4);
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t group = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6)
      text.push_back(kBase64Alphabet[group >> shift & 63]);
  }
  const std::size_t rest = data.size() - i;
  // One leftover byte becomes two digits and "==". Two leftover bytes become three digits and "=".
  if (rest > 0) {
    const std::uint32_t group = byteAt(i) << 16 | (rest == 2 ? byteAt(i + 1) << 8 : 0);
    text.push_back(kBase64Alphabet[group >> 18 & 63]);
    text.push_back(kBase64Alphabet[group >> 12 & 63]);
    text.push_back(rest == 2 ? kBase64Alphabet[group >> 6 & 63] : '=');
    text.push_back('=');
  }
  return text;
}

PlainResult<std::string> base64Decode(std::string_view text) {
  std::string data;
  data.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  std::size_t digits = 0;   // of the current group of four
  std::size_t padding = 0;  // "=" seen; nothing but more "=" may follow
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding is allowed only after at least two digits of a group, and never past its fourth
      // position.
      if (digits < 2 || digits + padding >= 4) return PlainFail(illegalBase64(i));
      ++padding;
      continue;
    }
    const signed char value = kBase64Values[static_cast<unsigned char>(c)];
    if (value < 0 || padding > 0) return PlainFail(illegalBase64(i));
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++digits == 4) {
      data.push_back(static_cast<char>(group >> 16 & 0xFF));
      data.push_back(static_cast<char>(group >> 8 & 0xFF));
      data.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      digits = 0;
    }
  }
  // A text that is empty, or holds only line breaks, decodes to an empty string. Input without its
  // padding, such as "QQ", fails the check that follows.
  if (digits == 0) return data;
  if (digits + padding != 4) return PlainFail(illegalBase64(text.size()));
  // Two digits carry one byte, three carry two; the spare low bits are dropped.
  group <<= 6 * padding;
  data.push_back(static_cast<char>(group >> 16 & 0xFF));
  if (digits == 3) data.push_back(static_cast<char>(group >> 8 & 0xFF));
  return data;
}

PlainResult<std::string> randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // The length is checked before the cast to int, so the narrowing cannot wrap.
  if (count > INT_MAX || RAND_bytes(bytesOf(bytes), static_cast<int>(count)) != 1) {
    return PlainFail(opensslError("random generation"));
  }
  return bytes;
}

PlainResult<std::string> RandSeq(std::size_t count) {
  static_assert(kRandSeqAlphabet.size() == 79);
  // Bytes at or above the largest multiple of 79 are redrawn, so that every
  // character is equally likely.
  constexpr unsigned kAccepted = 256 / kRandSeqAlphabet.size() * kRandSeqAlphabet.size();
  std::string text;
  text.reserve(count);
  while (text.size() < count) {
    // Each round asks for the characters still missing plus 8 spare bytes, so a round with a few
    // skipped bytes usually still finishes the text. Any unused bytes are dropped.
    auto bytes = randomBytes(count - text.size() + 8);
    if (!bytes) return PlainFail(std::move(bytes).error());
    for (const char byte : *bytes) {
      const auto value = static_cast<unsigned char>(byte);
      if (value < kAccepted && text.size() < count) {
        text.push_back(kRandSeqAlphabet[value % kRandSeqAlphabet.size()]);
      }
    }
    // The random bytes are wiped after each round because they determine the text produced.
    OPENSSL_cleanse(bytes->data(), bytes->size());
  }
  return text;
}

PlainResult<std::string> sealValue(std::string_view plain) {
  constexpr std::size_t kValueKeyTextLength = 25;
  auto keyText = RandSeq(kValueKeyTextLength);
  if (!keyText) return PlainFail(std::move(keyText).error());
  const CipherKey key = keyFromPassword(*keyText);
  // Only the derived key is kept; the generated text is wiped.
  OPENSSL_cleanse(keyText->data(), keyText->size());

  auto block = Encrypt(plain, key);
  if (!block) return PlainFail(std::move(block).error());
  std::string combined = std::move(block).value();
  // The whole string, including the appended key, is shuffled and encoded. For 10 bytes of plain
  // text that is 10 + 28 + 32 = 70 bytes, or 96 Base64 characters.
  combined.append(key.view());
  SS(combined);
  return base64Encode(combined);
}

PlainResult<std::string> DecryptValue(std::string_view text) {
  auto decoded = base64Decode(text);
  if (!decoded) return PlainFail(std::move(decoded).error());
  std::string& combined = *decoded;
  // The minimum is 28 + 32 = 60 bytes, which is an empty plain text.
  if (combined.size() < kBlockOverhead + kKeySize) return PlainFail("encrypted value is too short");
  // The shuffle must be undone before the key is taken, because SS moved bytes across the whole
  // string, key included.
  USS(combined);
  CipherKey::Bytes keyBytes{};
  const std::string_view keyPart = std::string_view(combined).substr(combined.size() - kKeySize);
  std::copy(keyPart.begin(), keyPart.end(), keyBytes.begin());
  const CipherKey key(keyBytes);
  // This wipes only the local copy; the key's own bytes are wiped when it is destroyed.
  OPENSSL_cleanse(keyBytes.data(), keyBytes.size());
  return Decrypt(std::string_view(combined).substr(0, combined.size() - kKeySize), key);
}

}  // namespace korvel
