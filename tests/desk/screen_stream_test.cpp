// The screen stream of upgraded links: frames come back exactly, what was
// sent before costs little the next time, and a stream the viewer cannot or
// must not follow is refused with a reason.
#include "desk/screen_stream.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <random>

#include "desk/desk_protocol.h"
#include "wire/block_codec.h"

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

// zstd passes over a skippable frame by the size it states, and the screen
// frames after it would vanish without a word: wherever a zstd frame may
// start (the stream's beginning, after a frame that ended) one is refused,
// as is a frame of any other kind than zstd's.
TEST(ScreenStream, ASkippableFrameIsRefusedWhereverAFrameMayStart) {
  const ByteVec skip4G{0x5F, 0x2A, 0x4D, 0x18, 0xFF, 0xFF, 0xFF, 0xFF};
  ByteVec whole(64);  // a frame that ends: what one-shot compression makes
  whole.resize(ZSTD_compress(whole.data(), whole.size(), "abc", 3, 1));
  ByteVec streamed;  // the first frame of a host's stream, which goes on
  ScreenStreamEncoder enc;
  ASSERT_TRUE(screenStreamEncoderStart(enc, 20));
  ASSERT_TRUE(screenStreamEncode(enc, ByteVec{1, 2, 3}, streamed));
  const auto join = [](std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* what;
    std::vector<ByteVec> wire;  // one screen frame each; the last is refused
    const char* reason;
  } cases[] = {
      {"first in the stream", {join({skip4G, streamed})}, "skippable frame (4294967295 bytes"},
      {"after an ended frame, same wire frame", {join({whole, skip4G})}, "skippable frame"},
      {"after an ended frame, next wire frame", {whole, skip4G}, "skippable frame"},
      {"its size cut off", {ByteVec{0x50, 0x2A, 0x4D, 0x18}}, "skippable frame (an unknown"},
      {"not a zstd frame", {ByteVec{0x27, 0xB5, 0x2F, 0xFD, 0, 0}}, "another kind than zstd"},
      {"a frame's start cut short", {ByteVec{0x28, 0xB5}}, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenStreamDecoder dec;
    ByteVec out;
    for (std::size_t i = 0; i + 1 < c.wire.size(); ++i)
      ASSERT_TRUE(screenStreamDecode(dec, c.wire[i], 200000, out)) << dec.error;
    EXPECT_FALSE(screenStreamDecode(dec, c.wire.back(), 200000, out));
    EXPECT_TRUE(out.empty());
    EXPECT_NE(dec.error.find(c.reason), std::string::npos) << dec.error;
  }
}

// The expansion budget: a burst at once, then the rate a second plus a
// share for every byte on the wire; a frame that does not fit is refused.
TEST(ScreenStream, ExpansionIsBoundedByTimeAndByTheBytesOnTheWire) {
  constexpr std::uint64_t kMB = 1 << 20;
  ScreenStreamBudget b;
  std::uint32_t now = 0xFFFFF000;  // across the clock's wrap
  EXPECT_TRUE(screenStreamBudgetTake(b, 0, kScreenStreamExpandBurst, now));
  EXPECT_FALSE(screenStreamBudgetTake(b, 0, 1, now)) << "the burst is spent";
  now += 1000;  // a second later: the rate again
  EXPECT_TRUE(screenStreamBudgetTake(b, 0, kScreenStreamExpandRate, now));
  EXPECT_FALSE(screenStreamBudgetTake(b, 0, 1, now));
  // Bytes on the wire pay for what they expand to, at the ratio allowed.
  EXPECT_TRUE(screenStreamBudgetTake(b, kMB, kMB * kScreenStreamExpandPerWireByte, now));
  EXPECT_FALSE(screenStreamBudgetTake(b, kMB, kMB * kScreenStreamExpandPerWireByte + 1, now));
  // However long the quiet, no more than the burst.
  now += 3600 * 1000;
  EXPECT_FALSE(screenStreamBudgetTake(b, 0, kScreenStreamExpandBurst + 1, now));
  EXPECT_TRUE(screenStreamBudgetTake(b, 0, kScreenStreamExpandBurst, now));

  // A flood of 28-byte frames each expanding to 120 kB, 2000 a second, is
  // refused within a few seconds; a full 4K screen at 16 bits ten times a
  // second from a stream that compresses 4:1 never is.
  const struct {
    const char* what;
    std::size_t wire, expanded;
    int perSecond;
    bool refused;
  } loads[] = {{"flood", 28, 120017, 2000, true}, {"honest 4K", 4147200, 16588800, 10, false}};
  for (const auto& l : loads) {
    SCOPED_TRACE(l.what);
    ScreenStreamBudget budget;
    bool refused = false;
    for (int i = 0; i < 10 * l.perSecond && !refused; ++i)
      refused = !screenStreamBudgetTake(budget, l.wire, l.expanded,
                                        static_cast<std::uint32_t>(i * 1000 / l.perSecond));
    EXPECT_EQ(refused, l.refused);
  }
}

// A DESK_UPDATE as a streamed host builds it: both streams stored.
ByteVec storedUpdate(int x, int y, int w, int h, int depth, const ByteVec& runs,
                     const ByteVec& pixels, std::uint32_t clock) {
  DeskUpdateHeader hdr;
  hdr.x = static_cast<std::int16_t>(x);
  hdr.y = static_cast<std::int16_t>(y);
  hdr.w = static_cast<std::int16_t>(w);
  hdr.h = static_cast<std::int16_t>(h);
  hdr.depth = static_cast<std::uint8_t>(depth);
  hdr.runLength = static_cast<std::uint16_t>(runs.size());
  hdr.pixelLength = static_cast<std::uint16_t>(pixels.size());
  hdr.changedLength = static_cast<std::uint16_t>(pixels.size() + 3);
  ByteVec r{kBlockStored}, p{kBlockStored}, out;
  r.insert(r.end(), runs.begin(), runs.end());
  p.insert(p.end(), pixels.begin(), pixels.end());
  deskUpdateBuild(out, hdr, r, p, clock);
  return out;
}

TEST(ScreenFrameCompact, FramesComeBackWhateverTheirPlaceAndOnlyTheClockIsLost) {
  // Updates anywhere (the offsets wrap both ways), both depths, empty
  // streams, and a reset in between that leaves the place where it was.
  const ByteVec frames[] = {
      storedUpdate(1860, 1020, 32, 32, 16, noise(40, 1), noise(100, 2), 77),
      storedUpdate(0, 0, 164, 164, 8, noise(3000, 3), noise(9000, 4), 78),
      storedUpdate(3, 1077, 12, 13, 16, {}, {}, 79),
      [] {
        ByteVec r;
        deskResetBuild(r);
        return r;
      }(),
      storedUpdate(-4, 7, 4, 4, 16, noise(2, 5), noise(32, 6), 0xFFFFFFFF),
  };
  ScreenFramePlace sent, received;
  for (const ByteVec& f : frames) {
    ByteVec compact, back;
    ASSERT_TRUE(screenFrameCompact(f, sent, compact));
    ASSERT_TRUE(screenFrameExpand(compact, received, back));
    DeskUpdate want, got;
    ASSERT_EQ(deskScreenFrameParse(f, want), deskScreenFrameParse(back, got));
    if (deskIsReset(f)) {
      EXPECT_EQ(compact, ByteVec{0});
      EXPECT_EQ(back, f);
      continue;
    }
    EXPECT_EQ(compact.size(), f.size() - 13) << "no stored marks, compressed lengths or trailer";
    EXPECT_EQ(got.sendClock, 0u);
    EXPECT_EQ(ByteVec(back.begin(), back.end() - 8), ByteVec(f.begin(), f.end() - 8));
  }
  EXPECT_EQ(sent.x, received.x);
  EXPECT_EQ(sent.y, received.y);
}

TEST(ScreenFrameCompact, WhatHasNoCompactFormOrIsDamagedIsRefused) {
  ScreenFramePlace place;
  ByteVec out;
  // Host side: a stream that is not stored, a frame that is cut.
  ByteVec deflated = storedUpdate(0, 0, 8, 8, 16, noise(5, 1), noise(9, 2), 1);
  deflated[kDeskUpdateHeaderSize] = 0x00;  // the run stream's mark
  EXPECT_FALSE(screenFrameCompact(deflated, place, out));
  const ByteVec good = storedUpdate(0, 0, 8, 8, 16, noise(5, 1), noise(9, 2), 1);
  EXPECT_FALSE(screenFrameCompact(ByteVec(good.begin(), good.begin() + 12), place, out));

  // Viewer side.
  ByteVec compact;
  ASSERT_TRUE(screenFrameCompact(good, place, compact));
  const struct {
    const char* what;
    ByteVec bytes;
  } cases[] = {
      {"empty", {}},
      {"an unknown kind", {2}},
      {"a reset with more after it", {0, 0}},
      {"cut inside the header", ByteVec(compact.begin(), compact.begin() + 9)},
      {"cut inside the pixels", ByteVec(compact.begin(), compact.end() - 1)},
      {"a byte too many",
       [&] {
         ByteVec v = compact;
         v.push_back(0);
         return v;
       }()},
      {"depth 24",
       [&] {
         ByteVec v = compact;
         v[10] = 24;
         return v;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenFramePlace p{5, 6};
    EXPECT_FALSE(screenFrameExpand(c.bytes, p, out));
    EXPECT_EQ(p.x, 5) << "a refused frame does not move the place";
  }
}

}  // namespace
}  // namespace nuvro
