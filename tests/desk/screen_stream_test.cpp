// The screen stream of upgraded links: frames come back exactly, what was
// sent before costs little the next time, and a stream the viewer cannot or
// must not follow is refused with a reason.
#include "desk/screen_stream.h"

#include <gtest/gtest.h>

#include <random>

namespace nuvro {
namespace {

ByteVec noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  ByteVec v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(ScreenStream, EveryFrameExpandsToWhatWasSentAndRepeatsCostLittle) {
  ScreenStreamEncoder enc;
  ASSERT_TRUE(screenStreamEncoderStart(enc, screenStreamWindowLog(1920, 1080)));
  ScreenStreamDecoder dec;
  // A page of pixels nothing can shrink, something else, the page again, and
  // a tiny frame: each must come out whole at once (a flush per frame).
  const ByteVec page = noise(60000, 1);
  const ByteVec frames[] = {page, noise(3000, 2), page, ByteVec{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  std::vector<std::size_t> wireSizes;
  for (const ByteVec& f : frames) {
    ByteVec wire, back;
    ASSERT_TRUE(screenStreamEncode(enc, f, wire));
    ASSERT_TRUE(screenStreamDecode(dec, wire, 200000, back)) << dec.error;
    EXPECT_EQ(back, f);
    wireSizes.push_back(wire.size());
  }
  EXPECT_GT(wireSizes[0], 59000u);
  EXPECT_LT(wireSizes[2], 200u) << "the page again is a match against the history";
}

TEST(ScreenStream, WindowFollowsTheScreenWithinItsBounds) {
  EXPECT_EQ(screenStreamWindowLog(16, 16), 20);
  EXPECT_EQ(screenStreamWindowLog(1920, 1080), 23);  // 4 MB of pixels, 8 MB of window
  EXPECT_EQ(screenStreamWindowLog(7680, 4320), kScreenStreamWindowLogMax);
  EXPECT_EQ(screenStreamWindowLog(0, -5), 20);
}

// What a viewer refuses, each with its reason; the decoder stays refused.
TEST(ScreenStream, AStreamTheViewerCannotFollowIsRefusedWithAReason) {
  const ByteVec frame = noise(5000, 3);
  struct Case {
    const char* what;
    int windowLog;
    ByteVec wire;  // empty: the encoder's output for `frame`
    std::size_t maxFrame;
    const char* reason;
  } cases[] = {
      {"window too large", kScreenStreamWindowLogMax + 2, {}, 200000, "window larger than 32 MB"},
      {"frame too large", 20, {}, 4999, "expands past 4999 bytes"},
      {"not a stream", 20, ByteVec(40, 0xFF), 200000, "damaged"},
      {"cut header", 20, ByteVec{0x28, 0xB5, 0x2F, 0xFD, 0xFF}, 200000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteVec wire = c.wire;
    if (wire.empty()) {
      ScreenStreamEncoder enc;
      ASSERT_TRUE(screenStreamEncoderStart(enc, c.windowLog, 1));
      ASSERT_TRUE(screenStreamEncode(enc, frame, wire));
    }
    ScreenStreamDecoder dec;
    ByteVec out;
    const bool ok = screenStreamDecode(dec, wire, c.maxFrame, out);
    if (std::string(c.reason).empty()) {
      // A header cut short expands to nothing: no frame, no harm.
      EXPECT_TRUE(!ok || out.empty());
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(dec.error.find(c.reason), std::string::npos) << dec.error;
    // Nothing after a refusal is expanded.
    ScreenStreamEncoder fresh;
    ASSERT_TRUE(screenStreamEncoderStart(fresh, 20));
    ByteVec next;
    ASSERT_TRUE(screenStreamEncode(fresh, ByteVec{1, 2, 3}, next));
    EXPECT_FALSE(screenStreamDecode(dec, next, 200000, out));
  }
}

}  // namespace
}  // namespace nuvro
