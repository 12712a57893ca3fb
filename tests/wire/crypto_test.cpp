/*
 * Checks the routines of wire/crypto.h against fixed known answers and against their own round
 * trips: MD5 one-shot and incremental, DES over in-place buffers with its key-text and length
 * rules, HKDF-SHA256, and the sealText/openText pair. Small hex helpers turn readable digit
 * strings into bytes and back, so vectors can be written as text. The tests share no state beyond
 * the read-only DES vector table.
 */
#include "wire/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace nuvro {
namespace {

// Reads two hex digits at a time with std::stoi in base 16. The loop needs i + 1 < size, so an odd
// trailing digit is dropped.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Writes the high nibble first, in lowercase, so 0x9c becomes "9c". This matches the expected
// digest strings exactly.
std::string toHex(const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Builds the string from the byte range rather than from a C string, so zero bytes stay in the key
// text. The all-zero vector gives eight zero bytes, not an empty string.
std::string keyText(std::string_view hex) {
  const auto bytes = fromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5Test, MatchesRfc1321Suite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The string_view length is passed explicitly, so the empty case hashes zero bytes.
  for (const auto& c : cases) {
    const std::string_view text = c.text;
    const Md5Sum d = md5Digest(text.data(), text.size());
    EXPECT_EQ(toHex(d.data(), d.size()), c.digest) << '"' << text << '"';
  }
}

TEST(Md5Test, SplitUpdatesAndContextReuseGiveTheOneShotDigest) {
  // 1000 bytes span many 64-byte blocks. The steps below sum to 493, so the final update passes
  // the remaining 507. After 1 + 63 the buffered block is exactly full, 64 is a whole block, and
  // 65 is a block plus one byte.
  const std::string text(1000, 'x');
  const Md5Sum whole = md5Digest(text.data(), text.size());
  Md5Ctx c;
  for (int round = 0; round < 2; ++round) {  // md5Final leaves the context ready again
    if (round == 0) md5Init(c);
    std::size_t at = 0;
    for (std::size_t step : {0u, 1u, 63u, 64u, 65u, 300u}) {
      md5Update(c, text.data() + at, step);
      at += step;
    }
    md5Update(c, text.data() + at, text.size() - at);
    // Round 1 runs without a fresh md5Init, so an equal result shows that no byte count or partial
    // block survives md5Final.
    EXPECT_EQ(md5Final(c), whole) << "round " << round;
  }
}

// Hex text for key, plaintext and ciphertext. Plain and cipher are whole 8-byte blocks, 16 hex
// digits each.
struct DesVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Known answers: the classic worked example, the all-zero key (which is also
// the empty key text), the same weak key with parity bits set (parity is
// ignored), and the three-block ECB example of FIPS 81.
const DesVector kDesVectors[] = {
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
    {"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},
    {"0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
};

TEST(DesTest, EnciphersAndDeciphersKnownAnswers) {
  for (const auto& v : kDesVectors) {
    const std::string key = keyText(v.key);
    auto buf = fromHex(v.plain);
    // desCryptBuffer works in place and returns 1 on success. Deciphering the result with the same
    // key must give back the plaintext, so both directions are checked on one buffer.
    ASSERT_EQ(desCryptBuffer(buf.data(), buf.size(), key, DesDir::Encipher), 1);
    EXPECT_EQ(toHex(buf.data(), buf.size()), v.cipher) << "key " << v.key;
    ASSERT_EQ(desCryptBuffer(buf.data(), buf.size(), key, DesDir::Decipher), 1);
    EXPECT_EQ(toHex(buf.data(), buf.size()), v.plain) << "key " << v.key;
  }
}

TEST(DesTest, ShortKeyTextsAreZeroFilledAndLongOnesCutToEightBytes) {
  const auto zeros = fromHex("0000000000000000");
  auto emptyKey = zeros;
  // The empty key text enciphers like the all-zero key of the table.
  ASSERT_EQ(desCryptBuffer(emptyKey.data(), emptyKey.size(), "", DesDir::Encipher), 1);
  EXPECT_EQ(toHex(emptyKey.data(), emptyKey.size()), "8ca64de9c1b123a7");

  // "mirth" is the key 6d69727468000000.
  auto shortKey = zeros;
  auto explicitKey = zeros;
  desCryptBuffer(shortKey.data(), 8, "mirth", DesDir::Encipher);
  desCryptBuffer(explicitKey.data(), 8, keyText("6d69727468000000"), DesDir::Encipher);
  EXPECT_EQ(shortKey, explicitKey);

  auto eight = zeros;
  auto longer = zeros;
  // Both key texts share their first eight bytes, and only those eight count.
  desCryptBuffer(eight.data(), 8, "password", DesDir::Encipher);
  desCryptBuffer(longer.data(), 8, "password and more", DesDir::Encipher);
  EXPECT_EQ(eight, longer);
}

TEST(DesTest, EmptyKeyRoundTripsAWholeBuffer) {
  std::vector<std::uint8_t> plain(4096);
  // i * 7 is cut to a byte, which gives varied blocks across 512 blocks of 8 bytes.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  auto buf = plain;
  ASSERT_EQ(desCryptBuffer(buf.data(), buf.size(), "", DesDir::Encipher), 1);
  // Guards against the empty key leaving the data unchanged.
  EXPECT_NE(buf, plain);
  ASSERT_EQ(desCryptBuffer(buf.data(), buf.size(), "", DesDir::Decipher), 1);
  EXPECT_EQ(buf, plain);
}

TEST(DesTest, LengthIsTakenModulo65536) {
  // The buffer is larger than every length passed, so bytes past the processed range can be
  // checked.
  const std::size_t size = 65536 + 64;
  std::vector<std::uint8_t> plain(size);
  for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i ^ (i >> 8));

  // 65,536 + 16: only the first 16 bytes change.
  auto buf = plain;
  // 65,552 mod 65,536 = 16, so two blocks are processed. The result is compared with enciphering
  // those 16 bytes directly.
  ASSERT_EQ(desCryptBuffer(buf.data(), 65536 + 16, "mirth", DesDir::Encipher), 1);
  auto head = plain;
  desCryptBuffer(head.data(), 16, "mirth", DesDir::Encipher);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 16, head.begin()));
  // The bytes from 16 to 65,551 are inside the given length, yet they stay as they were.
  EXPECT_TRUE(std::equal(buf.begin() + 16, buf.end(), plain.begin() + 16));

  // Exactly 65,536 counts as 0: success, nothing touched.
  buf = plain;
  EXPECT_EQ(desCryptBuffer(buf.data(), 65536, "mirth", DesDir::Encipher), 1);
  EXPECT_EQ(buf, plain);
}

TEST(DesTest, RefusesLengthsThatAreNotWholeBlocks) {
  // Each length leaves a remainder mod 8 after the mod-65,536 step. For example, 2 × 65,536 + 15
  // reduces to 15. The buffer is 131,088 bytes, enough for the largest length.
  for (std::size_t length : {1u, 7u, 9u, 12u, 65536u + 4u, 2u * 65536u + 15u}) {
    std::vector<std::uint8_t> buf(2 * 65536 + 16, 0x5a);
    const auto before = buf;
    EXPECT_EQ(desCryptBuffer(buf.data(), length, "mirth", DesDir::Encipher), 0) << length;
    // A refused call returns 0 and writes nothing: the 0x5a fill is intact.
    EXPECT_EQ(buf, before) << length;
  }
  std::uint8_t none = 0;
  // A zero length succeeds even with a one-byte buffer.
  EXPECT_EQ(desCryptBuffer(&none, 0, "mirth", DesDir::Decipher), 1);
}

// RFC 5869, test case 1.
TEST(HkdfTest, MatchesTheRfcVector) {
  // The input is 22 bytes of 0x0b, the salt is 13 bytes counting up from 0, and the info is 10
  // bytes from 0xf0. The output length is taken from okm, which is 42 bytes.
  const std::vector<std::uint8_t> ikm(22, 0x0b);
  std::vector<std::uint8_t> salt, info;
  for (int i = 0; i <= 0x0c; ++i) salt.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0xf0; i <= 0xf9; ++i) info.push_back(static_cast<std::uint8_t>(i));
  std::vector<std::uint8_t> okm(42);
  hkdfSha256(ikm, salt, info, okm);
  // Formats with snprintf rather than toHex, as a separate check. The three-char buffer holds two
  // digits and the terminator.
  std::string hex;
  for (const auto b : okm) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  EXPECT_EQ(hex,
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(SealTest, OpensOnlyWithTheSameKeyCounterAndAssociatedData) {
  SealKey key{};
  key[0] = 1;
  const std::vector<std::uint8_t> plain = {'s', 'c', 'r', 'e', 'e', 'n'};
  const std::vector<std::uint8_t> ad = {0, 0, 0, 29, 4};
  auto text = plain;
  std::uint8_t tag[kSealTagSize];
  // Seals in place under counter 7 and writes a kSealTagSize tag. The changed text shows the
  // payload no longer appears as plain bytes.
  sealText(key, 7, ad, text, tag);
  EXPECT_NE(text, plain);
  // openText works in place, so each attempt starts again from a fresh copy of the sealed bytes.
  auto copy = text;
  EXPECT_TRUE(openText(key, 7, ad, copy, tag));
  EXPECT_EQ(copy, plain);
  copy = text;
  // Changing the counter, one byte of the associated data, or the last key byte each makes the
  // open fail.
  EXPECT_FALSE(openText(key, 8, ad, copy, tag)) << "another counter";
  copy = text;
  auto otherAd = ad;
  otherAd[3] = 30;
  EXPECT_FALSE(openText(key, 7, otherAd, copy, tag)) << "other associated data";
  copy = text;
  SealKey otherKey = key;
  otherKey[31] = 1;
  EXPECT_FALSE(openText(otherKey, 7, ad, copy, tag)) << "another key";
}

}  // namespace
}  // namespace nuvro
