/*
 * Opens and writes password-encrypted workbook packages stored in a compound file as an
 * EncryptionInfo stream and an EncryptedPackage stream. openEncryptedPackage reads the info and
 * picks the agile (XML) or standard (binary) scheme by version. It then checks the password
 * against the stored verifier and yields a SegmentKey. DecryptedPackage uses that key to serve the
 * plain bytes as a ByteSource, decrypting one 4096-byte segment at a time from just past the
 * stream's 8-byte size head. encryptPackage works the other way with agile SHA-512 and AES-256: it
 * encrypts the plain file segment by segment while feeding an HMAC, then writes the info stream.
 */
#include "xlsx/encryption.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "encoding/utf8.h"
#include "xlsx/xml_reader.h"

namespace korvel::xlsx {
namespace {

constexpr const char* kInfoStream = "EncryptionInfo";
constexpr const char* kPackageStream = "EncryptedPackage";
// The package is split into segments of this many plain bytes; in the agile scheme each segment
// gets its own IV.
constexpr std::size_t kSegmentSize = 4096;
constexpr std::size_t kAesBlock = 16;
// An EncryptionInfo stream over 1 MiB is refused before it is read into memory.
constexpr std::uint64_t kMaxInfoSize = 1 << 20;
// The most iterations the format allows; more would only stall the open.
constexpr std::uint32_t kMaxSpinCount = 10'000'000;
constexpr std::string_view kWrongPassword = "the password is wrong";

// What each derived key or IV is for, mixed into its hash.
constexpr std::string_view kVerifierInputBlock{"\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79", 8};
constexpr std::string_view kVerifierValueBlock{"\xd7\xaa\x0f\x6d\x30\x61\x34\x4e", 8};
constexpr std::string_view kKeyValueBlock{"\x14\x6e\x0b\xe7\xab\xac\xd0\xd6", 8};
constexpr std::string_view kHmacKeyBlock{"\x5f\xb2\xad\x01\x0c\xb9\xe1\xf6", 8};
constexpr std::string_view kHmacValueBlock{"\xa0\x67\x7f\x02\xb2\x2c\x84\x33", 8};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

const unsigned char* bytesOf(std::string_view data) {
  return reinterpret_cast<const unsigned char*>(data.data());
}

// Little-endian: the value 1 becomes the bytes 01 00 00 00.
std::string le32(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string le64(std::uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::uint64_t readLe(std::string_view data, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  // Walks from the highest byte down so that the byte at `offset` ends up least significant.
  // `width` must be at most 8.
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(data[offset + i]);
  return value;
}

// One hash context, reused across the many hashes of a key derivation.
class Hasher {
 public:
  explicit Hasher(const EVP_MD* md) : md_(md), context_(EVP_MD_CTX_new()) {}

  // EVP_DigestInit_ex resets the context on each call, so one Hasher can compute many unrelated
  // digests; the output is sized to the digest length.
  std::string operator()(std::initializer_list<std::string_view> parts) {
    std::string out(static_cast<std::size_t>(EVP_MD_get_size(md_)), '\0');
    unsigned int length = 0;
    EVP_DigestInit_ex(context_.get(), md_, nullptr);
    for (const auto part : parts) EVP_DigestUpdate(context_.get(), part.data(), part.size());
    EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(out.data()), &length);
    return out;
  }

 private:
  const EVP_MD* md_;
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context_;
};

std::string digest(const EVP_MD* md, std::initializer_list<std::string_view> parts) {
  return Hasher(md)(parts);
}

// Cut to `size`, or filled up with 0x36.
std::string fit(std::string bytes, std::size_t size) {
  // A 64-byte SHA-512 digest cut to 32 keeps its first 32 bytes, while a 20-byte SHA-1 digest
  // grown to 32 gains 12 bytes of 0x36.
  bytes.resize(size, '\x36');
  return bytes;
}

// The key length picks AES-128, -192 or -256, and `chained` picks CBC over ECB. Any other length
// gives nullptr, which callers treat as unsupported.
const EVP_CIPHER* aes(std::size_t keyBytes, bool chained) {
  switch (keyBytes) {
    case 16:
      return chained ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
      return chained ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32:
      return chained ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

// AES over whole blocks, without padding: CBC with `iv`, ECB without.
PlainResult<std::string> crypt(bool encrypt, std::string_view key, std::string_view iv,
                               std::string_view data) {
  // An empty IV selects ECB, and a non-empty IV must be exactly one 16-byte block.
  const EVP_CIPHER* cipher = aes(key.size(), !iv.empty());
  if (cipher == nullptr || data.size() % kAesBlock != 0 || (!iv.empty() && iv.size() != kAesBlock))
    return PlainFail("the encrypted data is not whole AES blocks");
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  std::string out(data.size(), '\0');
  int written = 0;
  // With padding off, the output has the same length as the input, so no final call is needed for
  // whole-block data.
  if (!context ||
      EVP_CipherInit_ex(context.get(), cipher, nullptr, bytesOf(key),
                        iv.empty() ? nullptr : bytesOf(iv), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                       bytesOf(data), static_cast<int>(data.size())) != 1)
    return PlainFail("AES failed");
  return out;
}

std::size_t roundUp(std::uint64_t size, std::size_t block) {
  // Rounds up to a whole number of blocks: 904 becomes 912, 4096 stays 4096 and 0 stays 0.
  return static_cast<std::size_t>((size + block - 1) / block * block);
}

// HMAC over data given in pieces.
class Hmac {
 public:
  static PlainResult<Hmac> start(const EVP_MD* md, std::string_view key) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(mac ? EVP_MAC_CTX_new(mac.get())
                                                             : nullptr);
    // The digest name is copied into a local string because the parameter only points at it, and
    // it must live until EVP_MAC_init has run.
    std::string name = EVP_MD_get0_name(md);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
        OSSL_PARAM_construct_end()};
    if (!context || EVP_MAC_init(context.get(), bytesOf(key), key.size(), params) != 1)
      return PlainFail("HMAC failed");
    return Hmac(std::move(context));
  }

  void update(std::string_view data) { EVP_MAC_update(context_.get(), bytesOf(data), data.size()); }

  std::string finish() {
    // The buffer is sized to the largest possible digest and then trimmed to the length the MAC
    // reports.
    std::string out(EVP_MAX_MD_SIZE, '\0');
    std::size_t length = 0;
    EVP_MAC_final(context_.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                  out.size());
    out.resize(length);
    return out;
  }

 private:
  explicit Hmac(std::unique_ptr<EVP_MAC_CTX, MacContextFree> context)
      : context_(std::move(context)) {}
  std::unique_ptr<EVP_MAC_CTX, MacContextFree> context_;
};

// How the package's segments are keyed: agile gives each segment its own
// CBC IV from a salted hash of its number; standard uses ECB throughout.
struct SegmentKey {
  std::string key;
  const EVP_MD* ivDigest = nullptr;  // none: ECB
  std::string ivSalt;

  std::string iv(std::uint32_t segment) const {
    if (ivDigest == nullptr) return {};
    // For segment 2, the IV is the digest of ivSalt followed by 02 00 00 00, cut to 16 bytes.
    return fit(digest(ivDigest, {ivSalt, le32(segment)}), kAesBlock);
  }
};

// The plain package, decrypted one segment at a time as it is read.
class DecryptedPackage final : public ByteSource {
 public:
  DecryptedPackage(CompoundStream stream, std::uint64_t size, SegmentKey key)
      : stream_(std::move(stream)), size_(size), key_(std::move(key)) {}

  std::uint64_t size() const override { return size_; }

  // Loops across segment boundaries and reloads only when the offset leaves the cached segment.
  // For example, offset 4090 with size 10 copies 6 bytes from segment 0 and then 4 from segment 1.
  PlainStatus readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    while (size > 0) {
      const std::uint64_t segment = offset / kSegmentSize;
      if (!loaded_ || *loaded_ != segment) {
        if (auto loaded = load(segment); !loaded) return loaded;
      }
      const std::size_t start = static_cast<std::size_t>(offset % kSegmentSize);
      // The copy is capped by what is left of the plain segment. An offset at or past the end of
      // the last segment gives 0, and the read fails.
      const std::size_t count = std::min(size, plain_.size() - std::min(start, plain_.size()));
      if (count == 0) return PlainFail("the encrypted package ends early");
      std::copy_n(plain_.data() + start, count, buffer);
      buffer += count;
      offset += count;
      size -= count;
    }
    return {};
  }

 private:
  PlainStatus load(std::uint64_t segment) {
    const std::uint64_t start = segment * kSegmentSize;
    // The last segment is read as whole cipher blocks. For a 5000-byte package, segment 1 starts
    // at 4096, holds 904 plain bytes and reads 912 cipher bytes.
    const std::size_t length =
        roundUp(std::min<std::uint64_t>(kSegmentSize, size_ - start), kAesBlock);
    cipher_.resize(length);
    // The +8 skips the size head at the start of the stream.
    if (auto read = stream_.readAt(8 + start, cipher_.data(), length); !read) return read;
    auto plain = crypt(false, key_.key, key_.iv(static_cast<std::uint32_t>(segment)), cipher_);
    if (!plain) return PlainFail(std::move(plain).error());
    plain_ = std::move(plain).value();
    // Trims the block padding, leaving only the segment's plain bytes.
    plain_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kSegmentSize, size_ - start)));
    loaded_ = segment;
    return {};
  }

  CompoundStream stream_;
  std::uint64_t size_;
  SegmentKey key_;
  // loaded_ and plain_ change only after a successful load, so a failed read leaves the previous
  // segment cached.
  std::optional<std::uint64_t> loaded_;
  std::string cipher_;
  std::string plain_;
};

// ---- Agile encryption: an XML description after the version.

const EVP_MD* digestNamed(std::string_view name) {
  if (name == "SHA1") return EVP_sha1();
  if (name == "SHA256") return EVP_sha256();
  if (name == "SHA384") return EVP_sha384();
  if (name == "SHA512") return EVP_sha512();
  return nullptr;
}

using Attributes = std::map<std::string, std::string, std::less<>>;

class AgileInfoHandler final : public XmlHandler {
 public:
  // Elements are matched by local name, so namespace prefixes do not matter. The keyEncryptor's
  // uri is remembered so that only an encryptedKey under a password encryptor is taken, and only
  // the first one.
  void start(std::string_view name, const char** attributes) override {
    const auto local = localName(name);
    if (local == "keyData") {
      keyData = collect(attributes);
    } else if (local == "dataIntegrity") {
      integrity = collect(attributes);
    } else if (local == "keyEncryptor") {
      encryptorUri = attribute(attributes, "uri");
    } else if (local == "encryptedKey" && encryptorUri.ends_with("/keyEncryptor/password") &&
               !passwordKey) {
      passwordKey = collect(attributes);
    }
  }
  void end(std::string_view) override {}

  std::optional<Attributes> keyData;
  std::optional<Attributes> integrity;
  std::optional<Attributes> passwordKey;

 private:
  static Attributes collect(const char** attributes) {
    Attributes found;
    // The attribute array holds name/value pairs and ends at a null name. Names are reduced to
    // local names, and emplace keeps the first of any duplicates.
    for (const char** at = attributes; at != nullptr && *at != nullptr; at += 2)
      found.emplace(localName(*at), at[1]);
    return found;
  }
  std::string encryptorUri;
};

std::string_view valueOf(const Attributes& attributes, std::string_view name) {
  const auto found = attributes.find(name);
  // A missing attribute gives an empty view, which numberOf and binaryOf then reject.
  return found == attributes.end() ? std::string_view() : std::string_view(found->second);
}

PlainResult<std::uint32_t> numberOf(const Attributes& attributes, std::string_view name) {
  const auto text = valueOf(attributes, name);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, trailing characters and values outside the uint32 range.
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return PlainFail(fmt::format("the encryption's {} is not a number", name));
  return value;
}

PlainResult<std::string> binaryOf(const Attributes& attributes, std::string_view name) {
  auto bytes = base64Decode(valueOf(attributes, name));
  // Fails when the text does not decode or decodes to no bytes.
  if (!bytes || bytes->empty())
    return PlainFail(fmt::format("the encryption's {} is missing or damaged", name));
  return bytes;
}

// The cipher and hash one element of the description names.
struct AgileCipher {
  const EVP_MD* md = nullptr;
  std::size_t keyBytes = 0;
  std::string salt;
};

PlainResult<AgileCipher> cipherOf(const Attributes& attributes) {
  AgileCipher cipher;
  cipher.md = digestNamed(valueOf(attributes, "hashAlgorithm"));
  auto keyBits = numberOf(attributes, "keyBits");
  auto blockSize = numberOf(attributes, "blockSize");
  // Accepts only AES in CBC mode with a known hash, keyBits of 128, 192 or 256, and a blockSize of
  // 16. For example, keyBits 256 gives keyBytes 32.
  if (valueOf(attributes, "cipherAlgorithm") != "AES" ||
      valueOf(attributes, "cipherChaining") != "ChainingModeCBC" || cipher.md == nullptr ||
      !keyBits || aes(*keyBits / 8, true) == nullptr || *keyBits % 8 != 0 || !blockSize ||
      *blockSize != kAesBlock)
    return PlainFail(fmt::format(
        "the encryption ({} {} {}) is not supported", valueOf(attributes, "cipherAlgorithm"),
        valueOf(attributes, "cipherChaining"), valueOf(attributes, "hashAlgorithm")));
  cipher.keyBytes = *keyBits / 8;
  auto salt = binaryOf(attributes, "saltValue");
  if (!salt) return PlainFail(std::move(salt).error());
  cipher.salt = std::move(salt).value();
  return cipher;
}

// A value of the description decrypted and cut to `size`, which it must
// reach.
PlainResult<std::string> decryptValue(std::string_view key, std::string_view iv,
                                      std::string_view encrypted, std::size_t size) {
  auto plain = crypt(false, key, iv, encrypted);
  if (!plain) return PlainFail(std::move(plain).error());
  // The decrypted value must be at least `size` bytes long. A 16-byte verifier block cut to a
  // 16-byte salt is unchanged, while a padded value loses its tail.
  if (plain->size() < size) return PlainFail("an encrypted value of the encryption is too short");
  plain->resize(size);
  return plain;
}

// The hash of the password that every key of the password's encryptor is
// derived from.
std::string passwordHash(const EVP_MD* md, std::string_view salt, std::string_view password,
                         std::uint32_t spinCount) {
  Hasher hasher(md);
  // The password is hashed as UTF-16LE.
  std::string hash = hasher({salt, encoding::utf16LittleEndian(password)});
  // Each round hashes the little-endian round number followed by the previous hash. A spinCount of
  // 0 leaves just the salted hash.
  for (std::uint32_t i = 0; i < spinCount; ++i) hash = hasher({le32(i), hash});
  return hash;
}

std::string agileKey(const EVP_MD* md, std::string_view hash, std::string_view block,
                     std::size_t size) {
  // Each key has its own purpose block, so one password hash yields different keys for the
  // verifier input, the verifier value and the secret.
  return fit(digest(md, {hash, block}), size);
}

std::string agileIv(const AgileCipher& cipher, std::string_view block) {
  // The IV for each purpose is the digest of the salt followed by that purpose's block, cut to one
  // AES block.
  return fit(digest(cipher.md, {cipher.salt, block}), kAesBlock);
}

PlainStatus checkIntegrity(CompoundStream& stream, const AgileCipher& data, std::string_view secret,
                           const Attributes& integrity) {
  auto encryptedKey = binaryOf(integrity, "encryptedHmacKey");
  if (!encryptedKey) return PlainFail(std::move(encryptedKey).error());
  auto encryptedValue = binaryOf(integrity, "encryptedHmacValue");
  if (!encryptedValue) return PlainFail(std::move(encryptedValue).error());
  const auto hashSize = static_cast<std::size_t>(EVP_MD_get_size(data.md));
  // The HMAC key and value are encrypted under the package secret with IVs built from the data
  // salt, not from the password encryptor's salt.
  auto key = decryptValue(secret, agileIv(data, kHmacKeyBlock), *encryptedKey, hashSize);
  if (!key) return PlainFail(std::move(key).error());
  auto expected = decryptValue(secret, agileIv(data, kHmacValueBlock), *encryptedValue, hashSize);
  if (!expected) return PlainFail(std::move(expected).error());
  auto hmac = Hmac::start(data.md, *key);
  if (!hmac) return PlainFail(std::move(hmac).error());
  std::string chunk;
  // The HMAC covers the whole EncryptedPackage stream, size head included, read in 64 KiB chunks
  // so the stream is never held in memory at once. chunk is resized before each increment, so the
  // offset advances by exactly the bytes read.
  for (std::uint64_t offset = 0; offset < stream.size(); offset += chunk.size()) {
    chunk.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, stream.size() - offset)));
    if (auto read = stream.readAt(offset, chunk.data(), chunk.size()); !read) return read;
    hmac->update(chunk);
  }
  const std::string actual = hmac->finish();
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (actual.size() != expected->size() ||
      CRYPTO_memcmp(actual.data(), expected->data(), actual.size()) != 0)
    return PlainFail(
        "the encrypted package fails its integrity check: it is damaged or was altered");
  return {};
}

PlainResult<SegmentKey> agileKeyOf(std::string_view xml, CompoundStream& stream,
                                   std::string_view password) {
  AgileInfoHandler handler;
  if (auto parsed = XmlReader(kInfoStream, xml, handler).parseAll(); !parsed)
    return PlainFail(std::move(parsed).error());
  // A password encryptor, key data and an integrity check are all required before any key is
  // derived.
  if (!handler.keyData || !handler.passwordKey)
    return PlainFail("the workbook is not encrypted with a password");
  if (!handler.integrity) return PlainFail("the encrypted workbook has no integrity check");
  auto data = cipherOf(*handler.keyData);
  if (!data) return PlainFail(std::move(data).error());
  const Attributes& key = *handler.passwordKey;
  auto cipher = cipherOf(key);
  if (!cipher) return PlainFail(std::move(cipher).error());
  auto spinCount = numberOf(key, "spinCount");
  // The spin count is bounded because each iteration is one hash of the password, and the count
  // comes from the file.
  if (!spinCount || *spinCount > kMaxSpinCount)
    return PlainFail(
        fmt::format("the encryption's spinCount is not a number up to {}", kMaxSpinCount));
  auto verifierInput = binaryOf(key, "encryptedVerifierHashInput");
  if (!verifierInput) return PlainFail(std::move(verifierInput).error());
  auto verifierValue = binaryOf(key, "encryptedVerifierHashValue");
  if (!verifierValue) return PlainFail(std::move(verifierValue).error());
  auto keyValue = binaryOf(key, "encryptedKeyValue");
  if (!keyValue) return PlainFail(std::move(keyValue).error());

  const std::string hash = passwordHash(cipher->md, cipher->salt, password, *spinCount);
  // The password encryptor's IV is its own salt cut or grown to one block.
  const std::string iv = fit(cipher->salt, kAesBlock);
  const auto keyFor = [&](std::string_view block) {
    return agileKey(cipher->md, hash, block, cipher->keyBytes);
  };
  const auto hashSize = static_cast<std::size_t>(EVP_MD_get_size(cipher->md));
  // The password is right when the digest of the decrypted verifier input equals the decrypted
  // verifier value. The input is cut to the salt length and the value to the hash length.
  auto input = decryptValue(keyFor(kVerifierInputBlock), iv, *verifierInput, cipher->salt.size());
  if (!input) return PlainFail(std::move(input).error());
  auto expected = decryptValue(keyFor(kVerifierValueBlock), iv, *verifierValue, hashSize);
  if (!expected) return PlainFail(std::move(expected).error());
  if (CRYPTO_memcmp(digest(cipher->md, {*input}).data(), expected->data(), hashSize) != 0)
    return PlainFail(std::string(kWrongPassword));
  // The secret is as long as the data cipher's key, which may differ from the password encryptor's
  // key length.
  auto secret = decryptValue(keyFor(kKeyValueBlock), iv, *keyValue, data->keyBytes);
  if (!secret) return PlainFail(std::move(secret).error());

  // The integrity check runs only after the password is verified, and before any package byte is
  // returned.
  if (auto checked = checkIntegrity(stream, *data, *secret, *handler.integrity); !checked)
    return PlainFail(std::move(checked).error());
  // Segment IVs use the data cipher's hash and salt.
  return SegmentKey{std::move(secret).value(), data->md, data->salt};
}

// ---- Standard encryption: binary header and verifier, SHA-1, AES-ECB.

PlainResult<SegmentKey> standardKeyOf(std::string_view info, std::string_view password) {
  constexpr std::uint32_t kAesFlag = 0x20;
  constexpr std::size_t kHeaderStart = 12;
  const auto damaged = [] { return PlainFail("the encryption header is damaged"); };
  // The info stream starts with 8 bytes of version and flags, then a 4-byte header size at offset
  // 8; the header itself starts at offset 12.
  if (info.size() < kHeaderStart) return damaged();
  const std::uint64_t headerSize = readLe(info, 8, 4);
  // A header of at least 32 bytes holds the fields read below at header offsets 0 to 19. Comparing
  // against size - 12 avoids overflow.
  if (headerSize < 32 || headerSize > info.size() - kHeaderStart) return damaged();
  const std::size_t verifier = kHeaderStart + static_cast<std::size_t>(headerSize);
  constexpr std::size_t kVerifierSize = 4 + 16 + 16 + 4 + 32;
  // After the header comes the verifier: a 4-byte salt size that must be 16, the 16-byte salt, a
  // 16-byte encrypted verifier, a 4-byte hash size and a 32-byte encrypted hash, 72 bytes in all.
  if (info.size() - verifier < kVerifierSize || readLe(info, verifier, 4) != 16) return damaged();
  const auto flags = readLe(info, kHeaderStart, 4);
  const auto algorithm = readLe(info, kHeaderStart + 8, 4);
  const auto hashAlgorithm = readLe(info, kHeaderStart + 12, 4);
  const auto keyBits = readLe(info, kHeaderStart + 16, 4);
  const std::map<std::uint64_t, std::uint64_t> aesBits{{0x660E, 128}, {0x660F, 192}, {0x6610, 256}};
  const auto bits = aesBits.find(algorithm);
  // The algorithm id must map to the declared key bits, and a hash id of 0 or 0x8004 is accepted.
  if ((flags & kAesFlag) == 0 || bits == aesBits.end() || bits->second != keyBits ||
      (hashAlgorithm != 0 && hashAlgorithm != 0x8004))
    return PlainFail("the workbook's encryption is not supported (only AES with SHA-1)");

  const auto salt = info.substr(verifier + 4, 16);
  const auto encryptedVerifier = info.substr(verifier + 20, 16);
  const auto encryptedHash = info.substr(verifier + 40, 32);
  const EVP_MD* sha1 = EVP_sha1();
  // The spin count is fixed at 50000, and the result is hashed once more with block number 0.
  const std::string hash = digest(sha1, {passwordHash(sha1, salt, password, 50000), le32(0)});
  // The hash is XORed into the front of two 64-byte buffers filled with 0x36 and 0x5c. The two
  // SHA-1 digests are joined into 40 bytes and cut to the key length, so a 128-bit key is the
  // first 16 bytes of the first digest.
  std::string inner(64, '\x36');
  std::string outer(64, '\x5c');
  for (std::size_t i = 0; i < hash.size(); ++i) {
    inner[i] = static_cast<char>(inner[i] ^ hash[i]);
    outer[i] = static_cast<char>(outer[i] ^ hash[i]);
  }
  std::string key = digest(sha1, {inner}) + digest(sha1, {outer});
  key.resize(static_cast<std::size_t>(keyBits / 8));

  auto plainVerifier = crypt(false, key, {}, encryptedVerifier);
  auto plainHash = crypt(false, key, {}, encryptedHash);
  if (!plainVerifier || !plainHash) return damaged();
  const std::string verifierHash = digest(sha1, {*plainVerifier});
  // Only the first 20 bytes of the 32 decrypted bytes are compared, the length of a SHA-1 digest.
  if (CRYPTO_memcmp(verifierHash.data(), plainHash->data(), verifierHash.size()) != 0)
    return PlainFail(std::string(kWrongPassword));
  // A null IV digest makes every segment use ECB.
  return SegmentKey{std::move(key), nullptr, {}};
}

}  // namespace

PlainResult<std::unique_ptr<ByteSource>> openEncryptedPackage(CompoundFile file,
                                                              std::string_view password) {
  auto infoStream = file.stream(kInfoStream);
  if (!infoStream) return PlainFail(std::move(infoStream).error());
  auto info = infoStream->readAll(kMaxInfoSize);
  if (!info) return PlainFail(std::move(info).error());
  auto stream = file.stream(kPackageStream);
  if (!stream) return PlainFail(std::move(stream).error());
  // Both streams need at least 8 bytes: the info for its version and flags, the package for its
  // size head.
  if (info->size() < 8 || stream->size() < 8) return PlainFail("the encryption header is damaged");

  const auto major = readLe(*info, 0, 2);
  const auto minor = readLe(*info, 2, 2);
  PlainResult<SegmentKey> key = PlainFail("");
  // Version 4.4 is agile and skips the 8 bytes of version and flags. A minor version of 2 with a
  // major version of 2 to 4 is standard and reads header offsets from the start of the info.
  if (major == 4 && minor == 4) {
    key = agileKeyOf(std::string_view(*info).substr(8), *stream, password);
  } else if (minor == 2 && major >= 2 && major <= 4) {
    key = standardKeyOf(*info, password);
  } else {
    return PlainFail(
        fmt::format("the workbook's encryption (version {}.{}) is not supported", major, minor));
  }
  if (!key) return PlainFail(std::move(key).error());

  std::string head(8, '\0');
  if (auto read = stream->readAt(0, head.data(), head.size()); !read)
    return PlainFail(std::move(read).error());
  const std::uint64_t size = readLe(head, 0, 8);
  // A 5000-byte package needs at least 8 + 5008 bytes in the stream. The first comparison bounds
  // `size`, so rounding it up cannot wrap.
  if (size > stream->size() - 8 || roundUp(size, kAesBlock) > stream->size() - 8)
    return PlainFail("the encrypted package is shorter than the size it declares");
  return std::unique_ptr<ByteSource>(
      std::make_unique<DecryptedPackage>(std::move(stream).value(), size, std::move(key).value()));
}

namespace {

std::string agileDescription(const AgileCipher& data, const AgileCipher& password,
                             std::uint32_t spinCount, std::string_view encryptedHmacKey,
                             std::string_view encryptedHmacValue, std::string_view verifierInput,
                             std::string_view verifierValue, std::string_view keyValue) {
  // Both elements are described as AES-256-CBC with SHA-512, which is what encryptPackage uses; a
  // hashSize of 64 is SHA-512's digest length.
  constexpr std::string_view kCipher =
      R"(blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512")";
  // The encryptor uri ends in "/keyEncryptor/password", which AgileInfoHandler requires before it
  // takes the encryptedKey.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
      "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<keyData saltSize=\"{}\" {} saltValue=\"{}\"/>"
      "<dataIntegrity encryptedHmacKey=\"{}\" encryptedHmacValue=\"{}\"/>"
      "<keyEncryptors><keyEncryptor "
      "uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<p:encryptedKey spinCount=\"{}\" saltSize=\"{}\" {} saltValue=\"{}\" "
      "encryptedVerifierHashInput=\"{}\" "
      "encryptedVerifierHashValue=\"{}\" encryptedKeyValue=\"{}\"/>"
      "</keyEncryptor></keyEncryptors></encryption>",
      data.salt.size(), kCipher, base64Encode(data.salt), base64Encode(encryptedHmacKey),
      base64Encode(encryptedHmacValue), spinCount, password.salt.size(), kCipher,
      base64Encode(password.salt), base64Encode(verifierInput), base64Encode(verifierValue),
      base64Encode(keyValue));
}

// Reads `size` bytes or up to the end of the file.
PlainResult<std::size_t> readFully(int fd, char* buffer, std::size_t size,
                                   const std::string& path) {
  // Retries after EINTR and after short reads, so fewer than `size` bytes come back only at end of
  // file.
  std::size_t total = 0;
  while (total < size) {
    const ssize_t n = ::read(fd, buffer + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PlainFail(pathError("read", path, errno));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

}  // namespace

PlainStatus encryptPackage(const std::string& plainPath, const std::string& sealedPath,
                           std::string_view password, AgileSettings settings) {
  // The AES-256 key is 32 bytes, the salts and verifier are 16 bytes, and the HMAC key is one
  // SHA-512 digest (64 bytes).
  constexpr std::size_t kKeyBytes = 32;
  constexpr std::size_t kSaltBytes = 16;
  const EVP_MD* md = EVP_sha512();
  const auto hashSize = static_cast<std::size_t>(EVP_MD_get_size(md));

  auto dataSalt = randomBytes(kSaltBytes);
  auto passwordSalt = randomBytes(kSaltBytes);
  auto secret = randomBytes(kKeyBytes);
  auto hmacKey = randomBytes(hashSize);
  auto verifier = randomBytes(kSaltBytes);
  if (!dataSalt || !passwordSalt || !secret || !hmacKey || !verifier)
    return PlainFail("no random bytes for the encryption");
  const AgileCipher data{md, kKeyBytes, *dataSalt};
  const AgileCipher keyCipher{md, kKeyBytes, *passwordSalt};

  FileDescriptor plain(::open(plainPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!plain.valid()) return PlainFail(pathError("open", plainPath, errno));
  // The size comes from seeking to the end, and the file is then rewound for reading.
  const off_t plainSize = ::lseek(plain.get(), 0, SEEK_END);
  if (plainSize < 0 || ::lseek(plain.get(), 0, SEEK_SET) != 0)
    return PlainFail(pathError("seek", plainPath, errno));

  auto file = CompoundFileWriter::create(sealedPath);
  if (!file) return PlainFail(std::move(file).error());
  auto stream = file->addStream(kPackageStream);
  if (!stream) return PlainFail(std::move(stream).error());
  auto hmac = Hmac::start(md, *hmacKey);
  if (!hmac) return PlainFail(std::move(hmac).error());

  const SegmentKey segments{*secret, md, data.salt};
  // The size head is hashed and written first, because checkIntegrity hashes the stream from byte
  // 0.
  const std::string head = le64(static_cast<std::uint64_t>(plainSize));
  hmac->update(head);
  if (auto written = stream->write(head); !written) return written;
  std::string segment(kSegmentSize, '\0');
  // An empty plain file ends at the first read, leaving only the size head.
  for (std::uint32_t index = 0;; ++index) {
    auto count = readFully(plain.get(), segment.data(), kSegmentSize, plainPath);
    if (!count) return PlainFail(std::move(count).error());
    if (*count == 0) break;
    // The last segment is padded to whole blocks; the size in the head
    // tells where the package ends.
    const std::string_view piece(segment.data(), roundUp(*count, kAesBlock));
    // Zeroing past `count` makes the last segment's padding zeros. The view shares this buffer, so
    // the zeros are encrypted with it.
    std::fill(segment.begin() + static_cast<std::ptrdiff_t>(*count), segment.end(), '\0');
    auto sealed = crypt(true, segments.key, segments.iv(index), piece);
    if (!sealed) return PlainFail(std::move(sealed).error());
    hmac->update(*sealed);
    if (auto written = stream->write(*sealed); !written) return written;
    // A short segment is the last one, so no further read is made.
    if (*count < kSegmentSize) break;
  }
  // The package stream must be closed before the info stream is added.
  if (auto closed = stream->close(); !closed) return closed;

  const std::string hash = passwordHash(md, keyCipher.salt, password, settings.spinCount);
  const auto keyFor = [&](std::string_view block) { return agileKey(md, hash, block, kKeyBytes); };
  // The salt is exactly 16 bytes, so this matches the fit(salt, 16) IV that agileKeyOf derives.
  const std::string iv = keyCipher.salt;
  // The HMAC key and the finished HMAC are 64 bytes each, so they are whole blocks. They are
  // sealed under the secret with data-salt IVs, as checkIntegrity expects.
  auto sealedHmacKey = crypt(true, *secret, agileIv(data, kHmacKeyBlock), *hmacKey);
  auto sealedHmacValue = crypt(true, *secret, agileIv(data, kHmacValueBlock), hmac->finish());
  // The 16-byte verifier, its 64-byte digest and the 32-byte secret are all whole blocks, so crypt
  // accepts them without padding.
  auto sealedInput = crypt(true, keyFor(kVerifierInputBlock), iv, *verifier);
  auto sealedValue = crypt(true, keyFor(kVerifierValueBlock), iv, digest(md, {*verifier}));
  auto sealedKey = crypt(true, keyFor(kKeyValueBlock), iv, *secret);
  if (!sealedHmacKey || !sealedHmacValue || !sealedInput || !sealedValue || !sealedKey)
    return PlainFail("AES failed");

  auto infoStream = file->addStream(kInfoStream);
  if (!infoStream) return PlainFail(std::move(infoStream).error());
  // Version 4.4 with the flag that marks an agile description.
  const std::string version("\x04\x00\x04\x00\x40\x00\x00\x00", 8);
  const std::string description =
      agileDescription(data, keyCipher, settings.spinCount, *sealedHmacKey, *sealedHmacValue,
                       *sealedInput, *sealedValue, *sealedKey);
  // The XML follows the 8 bytes of version and flags, which is where agileKeyOf starts reading it.
  if (auto written = infoStream->write(version + description); !written) return written;
  if (auto closed = infoStream->close(); !closed) return closed;
  // Closing the file writes the compound directory.
  return file->close();
}

}  // namespace korvel::xlsx
