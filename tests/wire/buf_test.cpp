/*
 * Checks the wire buffer helpers: the bufPut functions append big-endian integers, raw bytes and
 * zero-terminated text to a ByteVec, and a BufReader from bufReader walks those bytes back with
 * the bufGet functions. The read tests pin down the failure contract. A read that does not fit
 * returns zero, an empty string, false or an empty span, clears ok and leaves nothing remaining.
 * Later reads then fail as well, so one check of ok after a sequence of reads covers all of them.
 */
#include "wire/buf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nuvro {
namespace {

// Integers go out most significant byte first, so 0x1234 becomes 0x12, 0x34. The empty string
// still adds its zero, and a null pointer with length zero adds nothing.
TEST(BufWriteTest, WritesBigEndianIntegersAndTerminatedTexts) {
  ByteVec b;
  bufPutByte(b, 0xAB);
  bufPutInt16(b, 0x1234);
  bufPutInt32(b, 0xDEADBEEF);
  bufPutString(b, "hi");
  bufPutString(b, "");
  const std::uint8_t raw[] = {9, 8};
  bufPutBytes(b, raw, sizeof raw);
  bufPutBytes(b, nullptr, 0);
  const ByteVec want = {0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 'h', 'i', 0, 0, 9, 8};
  EXPECT_EQ(b, want);
}

// With max 4 at most three characters precede the zero, so "abcd" loses its last letter. Max 1 and
// max 0 both leave only the terminator.
TEST(BufWriteTest, StringMaxCutsToMaxMinusOneCharacters) {
  const struct {
    const char* text;
    std::size_t max;
    std::string wire;  // without the terminating zero
  } cases[] = {
      {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abcd", 4, "abc"},
      {"abc", 1, ""},       {"abc", 0, ""},    {"", 10, ""},
  };
  for (const auto& c : cases) {
    ByteVec b;
    bufPutStringMax(b, c.text, c.max);
    ByteVec want(c.wire.begin(), c.wire.end());
    want.push_back(0);
    EXPECT_EQ(b, want) << c.text << " max " << c.max;
  }
}

TEST(BufWriteTest, TextStopsAtAnEmbeddedZero) {
  // Otherwise the reader would see the tail as the next fields.
  ByteVec b;
  bufPutString(b, std::string_view("ab\0cd", 5));
  bufPutStringMax(b, std::string_view("xy\0z", 4), 10);
  const ByteVec want = {'a', 'b', 0, 'x', 'y', 0};
  EXPECT_EQ(b, want);
}

TEST(BufReadTest, ReadsBackWhatWasWritten) {
  ByteVec b;
  bufPutByte(b, 0xFE);
  bufPutInt16(b, 0xFFFF);
  bufPutInt32(b, 0x80000001);
  bufPutString(b, "communication");
  bufPutString(b, "");
  bufPutBytes(b, "\x01\x02\x03", 3);
  bufPutInt16(b, 7);

  BufReader r = bufReader(b);
  EXPECT_EQ(bufGetByte(r), 0xFE);
  EXPECT_EQ(bufGetInt16(r), 0xFFFF);
  EXPECT_EQ(bufGetInt32(r), 0x80000001u);
  EXPECT_EQ(bufGetString(r), "communication");
  EXPECT_EQ(bufGetString(r), "");
  std::uint8_t three[3] = {};
  EXPECT_TRUE(bufGetBytes(r, three, 3));
  EXPECT_EQ(three[2], 3);
  // The span covers the last two bytes, the big-endian 7 from bufPutInt16, after which the reader
  // sits exactly at the end of the buffer.
  const auto span = bufGetSpan(r, 2);
  ASSERT_EQ(span.size(), 2u);
  EXPECT_EQ(span[1], 7);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(bufRemaining(r), 0u);
  EXPECT_EQ(r.pos, b.size());
}

TEST(BufReadTest, ShortReadsFailAndEmptyTheReader) {
  // Each case: the bytes, and one read that must not fit.
  enum Read { kByte, kInt16, kInt32, kString, kBytes4, kSpan4 };
  const struct {
    const char* name;
    ByteVec bytes;
    Read read;
  } cases[] = {
      {"byte of nothing", {}, kByte},
      {"int16 of one byte", {1}, kInt16},
      {"int32 of three bytes", {1, 2, 3}, kInt32},
      {"string of nothing", {}, kString},
      {"string without zero", {'a', 'b', 'c'}, kString},
      {"bytes beyond the end", {1, 2, 3}, kBytes4},
      {"span beyond the end", {1, 2, 3}, kSpan4},
  };
  for (const auto& c : cases) {
    BufReader r = bufReader(c.bytes);
    // Prefilled with 7s so that the check below can tell a cleared output from one left untouched.
    std::uint8_t out[4] = {7, 7, 7, 7};
    switch (c.read) {
      case kByte:
        EXPECT_EQ(bufGetByte(r), 0) << c.name;
        break;
      case kInt16:
        EXPECT_EQ(bufGetInt16(r), 0) << c.name;
        break;
      case kInt32:
        EXPECT_EQ(bufGetInt32(r), 0u) << c.name;
        break;
      case kString:
        EXPECT_EQ(bufGetString(r), "") << c.name;
        break;
      case kBytes4:
        EXPECT_FALSE(bufGetBytes(r, out, 4)) << c.name;
        EXPECT_EQ(out[0], 0) << c.name << ": output not cleared";
        break;
      case kSpan4:
        EXPECT_TRUE(bufGetSpan(r, 4).empty()) << c.name;
        break;
    }
    // Whatever the read was, the reader ends up failed, with pos still within size and nothing
    // left to read.
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_LE(r.pos, r.size) << c.name;
    EXPECT_EQ(bufRemaining(r), 0u) << c.name;
  }
}

TEST(BufReadTest, FailureIsStickySoOneCheckCoversASequence) {
  // A message cut inside its second field: the third field would fit in the
  // bytes left over, but must not be read out of place.
  const ByteVec b = {0, 5, 0xAA, 0xBB, 0xCC};
  BufReader r = bufReader(b);
  EXPECT_EQ(bufGetInt16(r), 5);
  // Only three bytes remain for four, so this read fails. The byte and string reads after it fail
  // too, even though bytes were left, because the failure emptied the reader.
  EXPECT_EQ(bufGetInt32(r), 0u);
  EXPECT_EQ(bufGetByte(r), 0);
  EXPECT_EQ(bufGetString(r), "");
  EXPECT_FALSE(r.ok);
}

TEST(BufReadTest, OptionalTrailingFieldsLoopEndsOnAPartialField) {
  // Three whole 32-bit fields and two stray bytes.
  ByteVec b;
  for (std::uint32_t v : {10u, 20u, 30u}) bufPutInt32(b, v);
  bufPutInt16(b, 0xFFFF);
  BufReader r = bufReader(b);
  std::vector<std::uint32_t> got;
  int guard = 0;
  // The loop ends because the failed read of the last two bytes empties the reader. Values are
  // kept only while ok holds, so the partial field is dropped.
  while (bufRemaining(r) > 0 && ++guard < 100) {
    const std::uint32_t v = bufGetInt32(r);
    if (r.ok) got.push_back(v);
  }
  EXPECT_LT(guard, 100);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{10, 20, 30}));
  EXPECT_FALSE(r.ok);
}

TEST(BufReadTest, StringReadStopsAtItsZeroAndLeavesTheRest) {
  const ByteVec b = {'a', 0, 'b', 'c', 0, 'd'};
  BufReader r = bufReader(b);
  EXPECT_EQ(bufGetString(r), "a");
  EXPECT_EQ(bufGetString(r), "bc");
  EXPECT_EQ(bufRemaining(r), 1u);
  EXPECT_EQ(bufGetString(r), "");  // "d" has no zero
  EXPECT_FALSE(r.ok);
}

TEST(BufReadTest, ZeroLengthReadsSucceedEvenOnAnEmptyBuffer) {
  // A null pointer with size zero serves as an empty buffer, and reads of zero bytes do not count
  // as running out.
  BufReader r = bufReader(nullptr, 0);
  EXPECT_TRUE(bufGetBytes(r, nullptr, 0));
  EXPECT_TRUE(bufGetSpan(r, 0).empty());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(bufRemaining(r), 0u);
}

}  // namespace
}  // namespace nuvro
