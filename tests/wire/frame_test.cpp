/*
 * Tests the framing layer of wire/frame.h. frameBuild turns a type and payload into a
 * length-prefixed frame under the sender's FrameSecurity. frameOpen checks and unwraps the body
 * after the prefix under the receiver's FrameSecurity, and on failure sets error flags and `lost`.
 * The FrameTest fixture keeps separate tx_ and rx_ settings and one MD5 context, builds with tx_,
 * strips the prefix, and opens a tightly sized heap copy with rx_. SealedFrameTest repeats this
 * for both sealed layouts, one of them using the compact length prefix that the last tests check
 * on its own.
 */
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/buf.h"

namespace nuvro {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// A 16-bit value followed by the text, written with the buf helpers the receiver side also reads
// with.
Bytes helloPayload() {
  Bytes p;
  bufPutInt16(p, 1);
  bufPutString(p, "communication");
  return p;
}

// i * 131 repeats every 256 bytes, and the i >> 9 term breaks that repeat. Byte 256 equals byte 0
// (both 0), but byte 512 is 1.
Bytes pattern(std::size_t n) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return p;
}

// Lists the raised error flags in a fixed order, so one comparison with, say, {"digestMismatch"}
// also proves no other flag was set. `lost` is not listed and is checked on its own.
std::vector<std::string> errorFlags(const FrameSecurity& s) {
  std::vector<std::string> f;
  if (s.digestMissing) f.push_back("digestMissing");
  if (s.cipherMissing) f.push_back("cipherMissing");
  if (s.digestMismatch) f.push_back("digestMismatch");
  if (s.frameTooLong) f.push_back("frameTooLong");
  if (s.encipherFailed) f.push_back("encipherFailed");
  if (s.decipherFailed) f.push_back("decipherFailed");
  if (s.frameMalformed) f.push_back("frameMalformed");
  if (s.sealFailed) f.push_back("sealFailed");
  return f;
}

using Flags = std::vector<std::string>;

// A sender and a receiver with their own settings; frames travel between them
// as the receiving manager sees them: the body after the length field.
class FrameTest : public ::testing::Test {
 protected:
  // Returns the whole frame, including its 4-byte length field, after asserting that frameBuild
  // succeeded.
  Bytes build(const Bytes& payload, std::uint8_t type = 1) {
    Bytes frame;
    EXPECT_TRUE(frameBuild(tx_, md5_, type, payload.data(), payload.size(), frame));
    return frame;
  }
  // Drops the 4-byte length field that the later layout test reads with bufGetInt32. The frame
  // must be at least 4 bytes long.
  static Bytes bodyOf(const Bytes& frame) { return Bytes(frame.begin() + 4, frame.end()); }

  // Opens a copy of `body` held in a buffer of exactly its size, so that any
  // read past it is caught by the address sanitizer.
  bool open(const Bytes& body, Bytes* payload = nullptr) {
    // At least one byte is allocated, so an empty body still gets a real buffer. The length passed
    // stays body.size().
    auto* copy = new std::uint8_t[std::max<std::size_t>(body.size(), 1)];
    std::copy(body.begin(), body.end(), copy);
    FrameView v;
    const bool ok = frameOpen(rx_, md5_, copy, body.size(), v);
    // type_ changes only on success, so a failed open keeps the last good type.
    if (ok) {
      type_ = v.type;
      if (payload) payload->assign(v.payload, v.payload + v.n);
    }
    delete[] copy;
    return ok;
  }

  // Default-built settings. Later tests show the defaults: the sender adds a digest and enciphers,
  // the receiver requires both, and both sides use the default key.
  FrameSecurity tx_;
  FrameSecurity rx_;
  // One MD5 context is passed to every frameBuild and frameOpen call in a test and is reused
  // between them.
  Md5Ctx md5_;
  std::uint8_t type_ = 0;
};

TEST_F(FrameTest, HelloUnderDefaultKeyMatchesKnownFrame) {
  // Independently computed: MD5(payload + "mirth" + 11 zeros), then
  // DES-ECB under 6d69727468000000 over payload and 8 bytes of padding.
  const Bytes want = fromHex(
      "0000002f0001019c295f1a5579027734ec1ef2c563e32f000000105bceadb6b6"
      "f5eb37575f1cc7154cb44e04cec9dcbe26351a");
  const Bytes frame = build(helloPayload(), 0);
  // 4 + 47, where 47 = 7 header bytes + 16 digest bytes + 24 bytes of payload and padding.
  EXPECT_EQ(frame.size(), 51u);  // L = 47
  EXPECT_EQ(frame, want);

  Bytes got;
  ASSERT_TRUE(open(bodyOf(frame), &got));
  EXPECT_EQ(type_, 0);
  EXPECT_EQ(got, helloPayload());
}

TEST_F(FrameTest, KeepAliveWithDigestIsThirtyFiveBytes) {
  // A one-byte payload gives L = 7 + 16 + 1 + 7 = 31, which is 35 bytes with the prefix.
  const Bytes want =
      fromHex("0000001f000101fee1dc978653935d385f1f7a073db2f40000000104cec9dcbe26351a");
  EXPECT_EQ(build({0}, 0), want);
}

TEST_F(FrameTest, LengthAndZeroPaddingFollowPayloadSize) {
  tx_.cipherOut = false;
  rx_.requireCipherIn = false;
  for (bool digest : {false, true}) {
    tx_.addDigestOut = digest;
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u}) {
      const Bytes payload = pattern(n);
      const Bytes frame = build(payload);
      // The padding is 8, never 0, when n is a multiple of 8. With n = 0 and no digest, L = 7 + 0
      // + 8 = 15. With n = 9 and a digest, L = 7 + 16 + 9 + 7 = 39.
      const std::size_t p = 8 - n % 8;
      const std::size_t L = 7 + (digest ? 16 : 0) + n + p;
      ASSERT_EQ(frame.size(), 4 + L) << n;
      BufReader r = bufReader(frame);
      EXPECT_EQ(bufGetInt32(r), L);
      // The three header bytes are the type, the digest flag and the cipher flag. The cipher flag
      // is 0 here because cipherOut is off.
      EXPECT_EQ(bufGetByte(r), 1);
      EXPECT_EQ(bufGetByte(r), digest ? 1 : 0);
      EXPECT_EQ(bufGetByte(r), 0);
      if (digest) bufGetSpan(r, 16);
      EXPECT_EQ(bufGetInt32(r), n);
      const auto wire = bufGetSpan(r, n);
      EXPECT_TRUE(std::equal(wire.begin(), wire.end(), payload.begin()));
      const auto pad = bufGetSpan(r, p);
      EXPECT_TRUE(r.ok && std::all_of(pad.begin(), pad.end(), [](auto b) { return b == 0; }))
          << "n = " << n;

      // The receiver requires a digest only in the pass that sends one.
      rx_.requireDigestIn = digest;
      Bytes got;
      ASSERT_TRUE(open(bodyOf(frame), &got)) << n;
      EXPECT_EQ(got, payload);
    }
  }
}

TEST_F(FrameTest, EightBytePayloadGetsEightBytesOfPadding) {
  const Bytes frame = build(pattern(8));
  // A payload that is a whole number of blocks still gets a full block of padding: 43 bytes in
  // all.
  EXPECT_EQ(frame.size(), 4u + 7 + 16 + 8 + 8);
}

TEST_F(FrameTest, RoundTripsEveryFlagCombinationAndKey) {
  // Key texts of 5, 0 and 16 bytes. Flag bit 0 turns on the digest and bit 1 the cipher, on both
  // sides at once.
  for (const char* key : {"mirth", "", "exactly16bytes!!"}) {
    for (int flags = 0; flags < 4; ++flags) {
      FrameSecurity s;
      s.addDigestOut = s.requireDigestIn = (flags & 1) != 0;
      s.cipherOut = s.requireCipherIn = (flags & 2) != 0;
      frameSetKey(s.sendKey, key);
      frameSetKey(s.recvKey, key);
      tx_ = rx_ = s;
      const Bytes payload = pattern(1000);
      Bytes got;
      // Type 249 checks that a type byte above 127 comes back unchanged.
      ASSERT_TRUE(open(bodyOf(build(payload, 249)), &got)) << key << " flags " << flags;
      EXPECT_EQ(type_, 249);
      EXPECT_EQ(got, payload);
      EXPECT_TRUE(errorFlags(rx_).empty());
      EXPECT_FALSE(rx_.lost);
    }
  }
}

TEST_F(FrameTest, EmptyKeyDigestsSixteenZeroBytes) {
  frameSetKey(tx_.sendKey, "");
  tx_.cipherOut = false;
  const Bytes payload = {'x', 'y'};
  Bytes keyed = payload;
  // The key is appended as 16 bytes, so the empty key adds 16 zeros after the payload.
  keyed.resize(2 + 16, 0);
  const Md5Sum want = md5Digest(keyed.data(), keyed.size());
  const Bytes frame = build(payload);
  // The digest sits at frame offset 7: the 4-byte length plus the 3 header bytes.
  EXPECT_TRUE(std::equal(want.begin(), want.end(), frame.begin() + 7));
}

TEST_F(FrameTest, LargePayloadEnciphersOnlyLengthModulo65536) {
  // Padded length 70,008 mod 65,536 = 4,472: the first 4,472 payload bytes are
  // enciphered and the rest travel as they are.
  const Bytes payload = pattern(70000);
  const Bytes frame = build(payload);
  const std::size_t at = 4 + 3 + 16 + 4;  // payload offset in the frame
  ASSERT_EQ(frame.size(), at + 70008);

  Bytes head(payload.begin(), payload.begin() + 4472);
  // Enciphering just the head under "mirth" gives the same bytes as the frame. So the frame is
  // enciphered with the default key text, block by block.
  ASSERT_EQ(desCryptBuffer(head.data(), head.size(), "mirth", DesDir::Encipher), 1);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), frame.begin() + at));
  // From the 4,472nd byte on, the payload travels unchanged, and so does the padding after it.
  EXPECT_TRUE(std::equal(payload.begin() + 4472, payload.end(), frame.begin() + at + 4472));

  Bytes got;
  ASSERT_TRUE(open(bodyOf(frame), &got));
  EXPECT_EQ(got, payload);
}

TEST_F(FrameTest, PaddedLengthOfExactly65536IsNotEnciphered) {
  // 65,528 mod 8 is 0, so the padding is a full 8 bytes. The padded length 65,536 then counts as 0
  // for desCryptBuffer.
  const Bytes payload = pattern(65528);  // + 8 padding = 65,536
  const Bytes frame = build(payload);
  // Offset 6 is the cipher flag: 4 length bytes plus type and digest flag.
  EXPECT_EQ(frame[6], 1);  // still flagged as enciphered
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 4 + 3 + 16 + 4));
  Bytes got;
  ASSERT_TRUE(open(bodyOf(frame), &got));
  EXPECT_EQ(got, payload);
}

TEST_F(FrameTest, RequiredDigestOrCipherMissingEndsTheLink) {
  const struct {
    bool digestOut, cipherOut;
    Flags want;
  } cases[] = {
      {false, true, {"digestMissing"}},
      {true, false, {"cipherMissing"}},
      {false, false, {"digestMissing"}},
  };
  for (const auto& c : cases) {
    tx_ = FrameSecurity{};
    rx_ = FrameSecurity{};
    tx_.addDigestOut = c.digestOut;
    tx_.cipherOut = c.cipherOut;
    EXPECT_FALSE(open(bodyOf(build(helloPayload()))));
    EXPECT_EQ(errorFlags(rx_), c.want);
    // A refused frame also marks the link lost and is seen by frameHasError.
    EXPECT_TRUE(rx_.lost);
    EXPECT_TRUE(frameHasError(rx_));
  }
}

TEST_F(FrameTest, UnrequiredDigestIsStillChecked) {
  rx_.requireDigestIn = false;
  rx_.requireCipherIn = false;
  Bytes body = bodyOf(build(pattern(40)));
  // Flips a bit in payload byte 10: the body offset skips 3 header bytes, 16 digest bytes and the
  // 4-byte n. With no cipher, the bit lands in clear payload.
  body[3 + 16 + 4 + 10] ^= 0x01;
  EXPECT_FALSE(open(body));
  EXPECT_EQ(errorFlags(rx_), Flags{"digestMismatch"});
}

TEST_F(FrameTest, FlippedPayloadBitEndsTheLinkWithDigestMismatch) {
  for (bool cipher : {false, true}) {
    tx_.cipherOut = cipher;
    const Bytes good = bodyOf(build(pattern(100)));
    // The payload is 100 bytes, so bit 799 is in its last byte, at index 99. With the cipher on, a
    // flipped ciphertext bit is still reported as digestMismatch, not decipherFailed.
    for (std::size_t bit : {0u, 7u, 399u, 799u}) {
      Bytes body = good;
      body[3 + 16 + 4 + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      // A fresh receiver each time, because the previous failure left rx_ lost.
      rx_ = FrameSecurity{};
      rx_.requireCipherIn = cipher;
      EXPECT_FALSE(open(body)) << "bit " << bit << " cipher " << cipher;
      EXPECT_EQ(errorFlags(rx_), Flags{"digestMismatch"});
      EXPECT_TRUE(rx_.lost);
    }
  }
}

TEST_F(FrameTest, KeysMustAgree) {
  frameSetKey(tx_.sendKey, "secret");
  // Only the sender uses "secret", so the digest no longer matches. tx_ keeps that key for the
  // second open.
  EXPECT_FALSE(open(bodyOf(build(pattern(24)))));
  EXPECT_EQ(errorFlags(rx_), Flags{"digestMismatch"});

  rx_ = FrameSecurity{};
  frameSetKey(rx_.recvKey, "secret");
  Bytes got;
  EXPECT_TRUE(open(bodyOf(build(pattern(24))), &got));
}

TEST(FrameKeyTest, KeyTextIsCutToSixteenBytesAndZeroFilled) {
  FrameKey k;
  // Filling with '#' first proves the zeros are written by frameSetKey and are not left over.
  k.fill('#');
  frameSetKey(k, "0123456789abcdefXYZ");
  EXPECT_EQ(std::string(k.data(), 16), "0123456789abcdef");
  // Text longer than 16 bytes is cut to 16, and element 16 is zero.
  EXPECT_EQ(k[16], 0);

  frameSetKey(k, "mirth");
  EXPECT_EQ(k, frameDefaultKey());
  EXPECT_TRUE(std::all_of(k.begin() + 5, k.end(), [](char c) { return c == 0; }));

  frameSetKey(k, "");
  EXPECT_TRUE(std::all_of(k.begin(), k.end(), [](char c) { return c == 0; }));
}

TEST_F(FrameTest, FlagBytesOtherThanZeroOrOneAreRejected) {
  // A digest flag of 2 used to satisfy "digest required" while skipping the
  // digest check; a cipher flag of 2 did the same for the cipher.
  const Bytes good = bodyOf(build(helloPayload()));
  const struct {
    std::size_t offset;
    std::uint8_t value;
    bool require;
    Flags want;
  } cases[] = {
      {1, 2, true, {"digestMismatch"}},
      {1, 0xFF, false, {"digestMismatch"}},
      {2, 2, true, {"decipherFailed"}},
      {2, 0x80, false, {"decipherFailed"}},
  };
  for (const auto& c : cases) {
    rx_ = FrameSecurity{};
    rx_.requireDigestIn = rx_.requireCipherIn = c.require;
    Bytes body = good;
    body[c.offset] = c.value;
    EXPECT_FALSE(open(body)) << c.offset << " = " << int(c.value);
    EXPECT_EQ(errorFlags(rx_), c.want);
    EXPECT_TRUE(rx_.lost);
  }
}

// Builds a raw body: type 1, the given digest flag, cipher flag 0, 16 zero digest bytes only when
// the flag is 1, then n and `tail` zero bytes.
Bytes body(std::uint8_t digestFlag, std::uint32_t n, std::size_t tail) {
  Bytes b = {1, digestFlag, 0};
  if (digestFlag == 1) b.resize(b.size() + 16, 0);
  bufPutInt32(b, n);
  b.resize(b.size() + tail, 0);
  return b;
}

// Drops the last k bytes. k must not exceed the size.
Bytes cut(Bytes b, std::size_t k) {
  b.resize(b.size() - k);
  return b;
}

TEST_F(FrameTest, MalformedBodiesFailWithoutReadingOutside) {
  const struct {
    const char* name;
    Bytes body;
  } cases[] = {
      {"empty", {}},
      {"flags cut off", {1, 0}},
      {"no n", {1, 0, 0}},
      {"n cut off", {1, 0, 0, 0, 0}},
      {"digest cut off", Bytes{1, 1, 0, 0xAA, 0xBB}},
      {"n cut off after digest", cut(body(1, 0, 0), 2)},
      {"no padding", body(0, 8, 8)},
      {"padding one short", body(0, 3, 4)},
      {"payload longer than body", body(0, 1000, 16)},
      {"largest n", body(0, 0xFFFFFFFFu, 64)},
      {"n whose padding wraps 32 bits", body(0, 0xFFFFFFF8u, 64)},
      {"n too long with digest", body(1, 100, 32)},
  };
  for (bool cipher : {false, true}) {
    for (const auto& c : cases) {
      rx_ = FrameSecurity{};
      // Nothing is required, so the only possible failure is the body's shape.
      rx_.requireDigestIn = rx_.requireCipherIn = false;
      Bytes b = c.body;
      // Marks the body as enciphered where a flag byte exists. The expected result is still
      // frameMalformed, so the shape is checked before any deciphering.
      if (cipher && b.size() > 2) b[2] = 1;
      EXPECT_FALSE(open(b)) << c.name;
      EXPECT_EQ(errorFlags(rx_), Flags{"frameMalformed"}) << c.name;
      EXPECT_TRUE(rx_.lost) << c.name;
    }
  }
}

TEST_F(FrameTest, BodyJustLongEnoughOrLongerIsAccepted) {
  // Bytes after the padding are tolerated, as peers have always done.
  rx_.requireDigestIn = rx_.requireCipherIn = false;
  for (std::size_t extra : {0u, 1u, 9u}) {
    Bytes got;
    // n = 5 needs 5 + 3 bytes, so a tail of 8 is the least accepted.
    EXPECT_TRUE(open(body(0, 5, 8 + extra), &got)) << extra;
    EXPECT_EQ(got.size(), 5u);
  }
}

TEST_F(FrameTest, FrameBuildReplacesThePreviousContents) {
  Bytes frame(500, 0xEE);
  const Bytes payload = {1, 2, 3};
  ASSERT_TRUE(frameBuild(tx_, md5_, 3, payload.data(), payload.size(), frame));
  // The frame is 31 bytes: 4 + 7 + 16 + 3 payload bytes + 5 padding bytes. The 500 prefilled bytes
  // were replaced, not appended to.
  EXPECT_EQ(frame.size(), 4u + 7 + 16 + 8);
}

// ---- sealed directions ----

SealKey sealKey(std::uint8_t seed) {
  SealKey k;
  // Byte i is seed + 7i, wrapping mod 256, so seeds 1 and 2 give keys that differ in every byte.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

// Both sealed layouts: the seven-byte header, and the compact one.
class SealedFrameTest : public FrameTest, public ::testing::WithParamInterface<bool> {
 public:
  // For the cases' lambdas.
  bool openBody(const Bytes& body) { return open(body); }
  Bytes buildFrame(const Bytes& payload) { return build(payload); }
  FrameSecurity& sender() { return tx_; }
  FrameSecurity& receiver() { return rx_; }
  bool compact() const { return GetParam(); }

  // The body as the receiving manager sees it: after the length prefix of
  // the receiver's layout.
  Bytes body(const Bytes& frame) const {
    // The headed layout keeps its fixed 4-byte prefix. For the compact layout, bytes are fed to
    // frameCompactPrefixStep until it stops returning 1. The body is then the next L bytes, cut
    // off at the frame's end.
    if (!compact()) return bodyOf(frame);
    std::uint32_t L = 0;
    int count = 0;
    std::size_t at = 0;
    while (at < frame.size() && frameCompactPrefixStep(L, count, frame[at++]) > 0) {
    }
    const std::size_t end = std::min<std::size_t>(frame.size(), at + L);
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(at),
                 frame.begin() + static_cast<std::ptrdiff_t>(end));
  }

 protected:
  // Both sides seal with the seed-1 key and agree on the layout. The change-and-drop test calls
  // this again after resetting both sides.
  void SetUp() override {
    tx_.sealOut = true;
    tx_.sealSendKey = sealKey(1);
    tx_.sealCompactOut = compact();
    rx_.sealIn = true;
    rx_.sealRecvKey = sealKey(1);
    rx_.sealCompactIn = compact();
  }
};

// The parameter false runs the headed layout and true the compact one, and each is named in the
// test output.
INSTANTIATE_TEST_SUITE_P(Layouts, SealedFrameTest, ::testing::Bool(),
                         [](const auto& layout) { return layout.param ? "Compact" : "Headed"; });

TEST_P(SealedFrameTest, EachFrameOpensOnceInOrderWithItsPayloadHidden) {
  const Bytes payloads[] = {pattern(100), pattern(5), Bytes{}, pattern(70000)};
  std::vector<Bytes> frames;
  for (const Bytes& p : payloads) frames.push_back(build(p, 4));
  const Bytes& f0 = frames[0];
  // No n field, padding or digest: a tag. The compact layout's prefix of a
  // body under 128 bytes is one byte and the type goes enciphered.
  const std::size_t head = compact() ? 1 + 1 : 4 + 3;
  // There is a 16-byte tag after the 100 payload bytes. In the compact layout the prefix is 117,
  // under 128, so it fits in one byte.
  ASSERT_EQ(f0.size(), head + 100u + 16u);
  if (compact()) {
    EXPECT_EQ(f0[0], 1 + 100 + 16);
    // 70,017 is at least 2^14 and below 2^21, so its prefix takes three 7-bit groups.
    EXPECT_EQ(frames[3].size(), 3 + 1 + 70000u + 16u) << "a 70,017-byte body takes 3 bytes";
  } else {
    // In the headed layout, offset 4 is the type, 5 the digest byte and 6 the flag byte holding
    // kFrameSealedFlag.
    EXPECT_EQ(f0[4], 4);
    EXPECT_EQ(f0[5], 0);
    EXPECT_EQ(f0[6], kFrameSealedFlag);
  }
  EXPECT_FALSE(std::equal(payloads[0].begin(), payloads[0].end(), f0.begin() + head))
      << "the payload does not travel in the clear";
  // The sender's state moves on with each frame, so sealing the same payload again gives other
  // bytes. This extra frame is built last and never opened, so the in-order opens below are
  // unaffected.
  EXPECT_NE(build(payloads[0], 4), f0) << "the same payload again is sealed differently";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes got;
    ASSERT_TRUE(open(body(frames[i]), &got)) << i;
    EXPECT_EQ(got, payloads[i]) << i;
    EXPECT_EQ(type_, 4);
  }
  // sealReceived counts the four frames opened.
  EXPECT_EQ(rx_.sealReceived, 4u);
  EXPECT_TRUE(errorFlags(rx_).empty());
}

TEST_P(SealedFrameTest, AFrameChangedRepeatedDroppedOrUnsealedEndsTheLink) {
  const struct {
    const char* what;
    // Opens frames f0, f1 (bodies) as the case says; the last open is the one
    // that must fail.
    std::function<bool(SealedFrameTest&, Bytes, Bytes)> run;
    Flags flags;
    Flags compactFlags;  // when the compact layout fails otherwise
  } cases[] = {
      {"a payload byte changed",
       [](SealedFrameTest& t, Bytes f0, Bytes) {
         f0[10] ^= 1;
         return t.openBody(f0);
       },
       {"sealFailed"},
       {}},
      {"the tag changed",
       [](SealedFrameTest& t, Bytes f0, Bytes) {
         f0.back() ^= 0x80;
         return t.openBody(f0);
       },
       {"sealFailed"},
       {}},
      {"the type changed",
       [](SealedFrameTest& t, Bytes f0, Bytes) {
         // The first body byte is the type: in the clear for the headed layout, enciphered for the
         // compact one. Either way the tag check fails.
         f0[0] = 9;
         return t.openBody(f0);
       },
       {"sealFailed"},
       {}},
      {"a frame repeated",
       [](SealedFrameTest& t, Bytes f0, Bytes) { return t.openBody(f0) && t.openBody(f0); },
       {"sealFailed"},
       {}},
      {"a frame dropped",
       [](SealedFrameTest& t, Bytes, Bytes f1) { return t.openBody(f1); },
       {"sealFailed"},
       {}},
      {"an unsealed frame",
       [](SealedFrameTest& t, Bytes, Bytes) {
         // Only the sender stops sealing, so the receiver gets a frame in the digest-and-cipher
         // layout.
         t.sender().sealOut = false;
         return t.openBody(t.body(t.buildFrame(pattern(20))));
       },
       {"sealFailed"},
       // Its length field reads as a compact prefix of 0: no room for a tag.
       {"frameMalformed"}},
      {"another key",
       [](SealedFrameTest& t, Bytes f0, Bytes) {
         t.receiver().sealRecvKey = sealKey(2);
         return t.openBody(f0);
       },
       {"sealFailed"},
       {}},
      {"cut short (the length is authenticated)",
       [](SealedFrameTest& t, Bytes f0, Bytes) {
         f0.resize(f0.size() - 1);
         return t.openBody(f0);
       },
       {"sealFailed"},
       {}},
      {"too short for a tag",
       [](SealedFrameTest& t, Bytes f0, Bytes) {
         // Twelve bytes cannot hold the 16-byte tag, so the body is refused as malformed before
         // any tag check.
         f0.resize(12);
         return t.openBody(f0);
       },
       {"frameMalformed"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rx_ = FrameSecurity{};
    tx_ = FrameSecurity{};
    // Fresh settings and SetUp for each case restart the seal counters. Building f0 before f1
    // makes f1 the frame that follows f0.
    SetUp();
    const Bytes f0 = body(build(pattern(30))), f1 = body(build(pattern(40)));
    EXPECT_FALSE(c.run(*this, f0, f1));
    // compactFlags replaces flags only when the layout is compact and the case gives one.
    EXPECT_EQ(errorFlags(rx_), compact() && !c.compactFlags.empty() ? c.compactFlags : c.flags);
    EXPECT_TRUE(rx_.lost);
  }
}

TEST(FrameCompactPrefixTest, LengthsTakeOneToFiveBytesAndReadBack) {
  const struct {
    std::uint32_t length;
    Bytes prefix;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::uint8_t out[kFrameCompactPrefixMax] = {};
    // frameCompactPrefixPut returns the byte count. Each byte carries 7 bits, most significant
    // group first, and the high bit marks that more follow. So 128 splits into the groups 1 and 0
    // and is written 0x81 0x00.
    ASSERT_EQ(frameCompactPrefixPut(out, c.length), c.prefix.size());
    EXPECT_EQ(Bytes(out, out + c.prefix.size()), c.prefix);
    std::uint32_t L = 0;
    int count = 0;
    for (std::size_t i = 0; i < c.prefix.size(); ++i)
      ASSERT_EQ(frameCompactPrefixStep(L, count, c.prefix[i]), i + 1 < c.prefix.size() ? 1 : 0);
    EXPECT_EQ(L, c.length);
  }
}

TEST(FrameCompactPrefixTest, PrefixesThatAreNotMinimalOrTooLongAreRefused) {
  const struct {
    const char* what;
    Bytes prefix;  // the last byte is the one refused
  } cases[] = {
      {"a leading empty group", {0x80}},
      {"past 32 bits", {0x90, 0x80, 0x80, 0x80, 0x00}},
      {"a sixth byte", {0x81, 0x80, 0x80, 0x80, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t L = 0;
    int count = 0;
    for (std::size_t i = 0; i + 1 < c.prefix.size(); ++i)
      ASSERT_EQ(frameCompactPrefixStep(L, count, c.prefix[i]), 1);
    // A refused byte makes the step return -1.
    EXPECT_EQ(frameCompactPrefixStep(L, count, c.prefix.back()), -1);
  }
}

TEST_F(FrameTest, ASealedFrameToAnUnsealedReceiverIsRefused) {
  tx_.sealOut = true;
  tx_.sealSendKey = sealKey(3);
  rx_.requireDigestIn = rx_.requireCipherIn = false;
  // The sender seals and the receiver does not expect sealed frames. The body's flag byte holds
  // kFrameSealedFlag, and the receiver reports decipherFailed.
  EXPECT_FALSE(open(bodyOf(build(pattern(10)))));
  EXPECT_EQ(errorFlags(rx_), Flags{"decipherFailed"});
}

}  // namespace
}  // namespace nuvro
