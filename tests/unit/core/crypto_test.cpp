/*
 * Tests the crypto helpers: SHA-256, AES-GCM sealing and opening with a key from a password, the
 * SS and USS pair, base64, random bytes and sequences, and sealed values that carry their own key.
 * Known vectors fix the byte formats, round trips check each inverse, and damaged inputs check the
 * exact error texts. One death test runs in a child process because it checks process-wide
 * settings that Decrypt changes.
 */
#include "core/crypto.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Reads two hex digits per byte; a trailing odd digit is ignored.
std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Takes its argument by value, so the caller's string stays unchanged.
std::string shuffled(std::string bytes) {
  SS(bytes);
  return bytes;
}

std::string unshuffled(std::string bytes) {
  USS(bytes);
  return bytes;
}

TEST(Sha256, KnownDigest) {
  const auto digest = Sha256("abc");
  EXPECT_EQ(std::string(digest.begin(), digest.end()),
            fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// Sealed by an independent AES-GCM implementation: key SHA-256("password"),
// nonce 00..0b, no additional data.
const std::string kKnownBlock =
    fromHex("000102030405060708090a0b01c59c7a36ce8777868560d03d2ef6ab5e47eae6dc6d151662eb481f42cb");

TEST(Cipher, SealMatchesKnownBlockAndOpens) {
  const auto key = keyFromPassword("password");
  // A fixed nonce makes the output deterministic, so it can be compared with the known block,
  // whose first twelve bytes are that nonce.
  const auto block = sealWithNonce("korvel package", key, fromHex("000102030405060708090a0b"));
  ASSERT_TRUE(block.ok()) << block.error();
  EXPECT_EQ(*block, kKnownBlock);

  const auto plain = Decrypt(kKnownBlock, key);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, "korvel package");
}

// In a fresh process: the flag, once set, stays for the whole process.
TEST(Cipher, DecryptingKeepsTheProcessOutOfCoreDumps) {
  // The threadsafe style re-runs the test binary for the death statement. The child therefore
  // starts fresh, and no earlier Decrypt in this process has already changed the flags.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 0 only if the process was dumpable before Decrypt, and afterwards is not
  // dumpable and has both core limits at zero. _Exit skips exit handlers, so nothing else can
  // change the exit code.
  EXPECT_EXIT(
      {
        const bool dumpableBefore = ::prctl(PR_GET_DUMPABLE) == 1;
        (void)Decrypt(kKnownBlock, keyFromPassword("password"));
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        const bool kept = ::prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        std::_Exit(dumpableBefore && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Cipher, WrongKeyOrAnyDamagedByteFailsAuthentication) {
  const auto key = keyFromPassword("password");
  // A change of case in one letter of the password gives a different key.
  EXPECT_EQ(Decrypt(kKnownBlock, keyFromPassword("Password")).error(),
            "message authentication failed");
  // Nonce, encrypted bytes and tag are all covered.
  for (std::size_t i = 0; i < kKnownBlock.size(); ++i) {
    std::string damaged = kKnownBlock;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(Decrypt(damaged, key).ok()) << "byte " << i;
  }
  // Dropping the last byte also fails.
  EXPECT_FALSE(Decrypt(kKnownBlock.substr(0, kKnownBlock.size() - 1), key).ok());
}

TEST(Cipher, BlockShorterThanNonceAndTagIsRejected) {
  const auto key = keyFromPassword("k");
  // Below kBlockOverhead, the length check fails before any decryption.
  EXPECT_EQ(Decrypt(std::string(kBlockOverhead - 1, 'x'), key).error(), "ciphertext too short");
  EXPECT_EQ(Decrypt("", key).error(), "ciphertext too short");
  // Exactly the overhead is an empty message, still authenticated.
  EXPECT_EQ(Decrypt(std::string(kBlockOverhead, 'x'), key).error(),
            "message authentication failed");
}

TEST(Cipher, EncryptUsesFreshNoncesAndRoundTrips) {
  const auto key = keyFromPassword("secret");
  // Covers an empty text, a single byte and 1000 zero bytes. The block is always the plaintext
  // plus kBlockOverhead, and two seals of the same text start with different nonces.
  for (const std::string& plain : {std::string(), std::string("a"), std::string(1000, '\0')}) {
    const auto first = Encrypt(plain, key);
    const auto second = Encrypt(plain, key);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->size(), plain.size() + kBlockOverhead);
    EXPECT_NE(first->substr(0, kNonceSize), second->substr(0, kNonceSize));
    EXPECT_EQ(*Decrypt(*first, key), plain);
    EXPECT_EQ(*Decrypt(*second, key), plain);
  }
}

TEST(Cipher, NonceMustHaveTwelveBytes) {
  // "short" has five bytes, so it is rejected.
  EXPECT_FALSE(sealWithNonce("x", keyFromPassword("k"), "short").ok());
}

TEST(Shuffle, KnownVectors) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"\1", "\1"},
      {"\1\2", "\1\2"},  // both passes swap the same pair
      {"\1\2\3", "\3\1\2"},
      {"\1\2\3\4", "\3\1\4\2"},
      {"\1\2\3\4\5", "\5\1\4\3\2"},
      {"\1\2\3\4\5\6\7", "\7\1\6\3\4\5\2"},
  };
  // Each vector is checked in both directions, so USS is held to fixed outputs and not only to
  // undoing SS.
  for (const auto& c : cases) {
    EXPECT_EQ(shuffled(c.in), c.out) << c.in.size();
    EXPECT_EQ(unshuffled(c.out), c.in) << c.in.size();
  }
}

TEST(Shuffle, UnshuffleRestoresEveryLength) {
  // Lengths 0 to 63 cover both odd and even sizes.
  for (std::size_t n = 0; n < 64; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(unshuffled(shuffled(bytes)), bytes) << n;
  }
}

TEST(Base64, StandardVectorsBothWays) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [data, text] : cases) {
    // "+/8=" shows that encoding uses the standard alphabet's last two characters, with padding.
    EXPECT_EQ(base64Encode(data), text);
    const auto decoded = base64Decode(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, data);
  }
}

TEST(Base64, LineBreaksAreSkipped) {
  // CR and LF between groups are dropped before decoding.
  EXPECT_EQ(*base64Decode("Zm9v\r\nYmFy\n"), "foobar");
}

TEST(Base64, MalformedTextNamesTheOffendingByte) {
  // The offset is where decoding stops: the end of an unpadded group ("Zg" at 2, "Zg=" at 3), a
  // misplaced "=" ("Z===" at 1, "=" at 0), the extra "=" in "Zg===", data after padding in
  // "Zg==Zg==", a byte outside the standard alphabet such as "!" or the URL-safe "-", and an
  // embedded NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"Zg", "illegal base64 data at input byte 2"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zg===", "illegal base64 data at input byte 4"},
      {"Zm9v!A==", "illegal base64 data at input byte 4"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm9v-_==", "illegal base64 data at input byte 4"},
      {"=", "illegal base64 data at input byte 0"},
      {std::string("Zm\0v", 4), "illegal base64 data at input byte 2"},
  };
  for (const auto& [text, message] : cases) {
    const auto decoded = base64Decode(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error(), message) << text;
  }
}

TEST(Random, BytesDiffer) {
  const auto a = randomBytes(32);
  const auto b = randomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two equal 32-byte draws would have odds of 2^-256.
  EXPECT_NE(*a, *b);
}

TEST(Random, RandSeqDrawsFromTheWholeAlphabetOnly) {
  const auto text = RandSeq(20000);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), 20000u);
  const std::set<char> seen(text->begin(), text->end());
  const std::set<char> alphabet(kRandSeqAlphabet.begin(), kRandSeqAlphabet.end());
  EXPECT_EQ(alphabet.size(), 79u);
  // Missing a character in 20000 fair draws has odds near e^-253.
  EXPECT_EQ(seen, alphabet);
  EXPECT_EQ(RandSeq(20)->size(), 20u);
  EXPECT_NE(*RandSeq(20), *RandSeq(20));
}

TEST(EncryptedValue, RoundTripsAndDiffersEachTime) {
  // A sealed value decodes to the plaintext plus kBlockOverhead plus kKeySize bytes, and two seals
  // of the same text differ.
  const auto first = sealValue("db-password");
  const auto second = sealValue("db-password");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(base64Decode(*first)->size(),
            std::string("db-password").size() + kBlockOverhead + kKeySize);
  EXPECT_EQ(*DecryptValue(*first), "db-password");
  EXPECT_EQ(*DecryptValue(*second), "db-password");
}

TEST(EncryptedValue, ValuesMadeElsewhereDecrypt) {
  // Built by an independent implementation of the format.
  EXPECT_EQ(*DecryptValue("uwNfAyMDLgOVA8gDx4rQtN1wrlD3exMdkuJFm52YgO9p3+vMUb+9u4O5JFSQUL+WloU3PX"
                          "RzdpGa1bXlAz0D7gObA7IDvAM="),
            "s3cr3t-Pa55");
  // Printed by an earlier run of -ev.
  EXPECT_EQ(
      *DecryptValue("+naXxyqWKg00jOOpfdR8n4fe2wj2GeV87j+AeFLiWzuXh95t3jrF58CRbipKM/AcS3IiBZAk3X"
                    "HOHQgoQHJEAqwY"),
      "s3cret");
}

TEST(EncryptedValue, DamagedValuesFail) {
  const auto value = *sealValue("x");
  std::string damaged = *base64Decode(value);
  damaged[damaged.size() / 2] ^= 0x40;
  EXPECT_EQ(DecryptValue(base64Encode(damaged)).error(), "message authentication failed");
  // "not base64!" fails at byte 3, the space after "not".
  EXPECT_EQ(DecryptValue("not base64!").error(), "illegal base64 data at input byte 3");
  // Shorter than nonce, tag and key: nothing to read a key from.
  EXPECT_EQ(DecryptValue(base64Encode(std::string(59, 'a'))).error(),
            "encrypted value is too short");
  // Empty text decodes to zero bytes and hits the same length check.
  EXPECT_EQ(DecryptValue("").error(), "encrypted value is too short");
}

}  // namespace
}  // namespace korvel
