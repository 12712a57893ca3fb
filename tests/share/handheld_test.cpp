// The handheld frame kept for PALM viewers, and how a move to a larger
// picture brings back the detail the handheld has not seen.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "share/capture.h"
#include "share/host_stream.h"
#include "tests/support/memory_screen.h"
#include "tests/support/session_harness.h"

namespace nuvro {
namespace {

using test::MemoryScreen;

constexpr std::uint32_t kWhite = 0xFFFFFF;

// A capture of one viewer on a memory screen, started.
struct Rig {
  Rig(int w, int h, bool palm, int depth, int scale) : screen(w, h) {
    c->palm = palm;
    c->depth = depth;
    c->mode.bits = depth;
    c->scale = scale;
    EXPECT_TRUE(captureStart(*c, screen, 0, 0, kTileSize));
  }
  // Sixteen passes, so that every sample position is visited once; the
  // headers of the updates they sent.
  std::vector<DeskUpdateHeader> settle() {
    const std::size_t before = link.updates.size();
    for (int i = 0; i < 16; ++i) captureUpdatePass(*c, screen, link, counters, clock);
    std::vector<DeskUpdateHeader> out;
    for (std::size_t i = before; i < link.updates.size(); ++i) {
      DeskUpdate u;
      EXPECT_EQ(deskScreenFrameParse(link.updates[i], u), DeskScreenKind::kUpdate);
      out.push_back(u.header);
    }
    return out;
  }
  StoredFrame& stored() { return c->depth == 8 ? c->frame8 : c->frame16; }
  StoredFrame& handheld() { return c->depth == 8 ? c->handheld8 : c->handheld16; }

  MemoryScreen screen;
  test::RecordingLink link;
  PassCounters counters;
  ManualClock clock;
  std::unique_ptr<CaptureState> c = std::make_unique<CaptureState>();
};

// Black and white squares of `cell` pixels over (x, y, w, h).
void checker(MemoryScreen& s, int x, int y, int w, int h, int cell) {
  for (int row = y; row < y + h; ++row)
    for (int col = x; col < x + w; ++col)
      s.set(col, row, ((col - x) / cell + (row - y) / cell) % 2 ? kWhite : 0);
}

bool samePixel(const StoredFrame& a, int ax, int ay, const StoredFrame& b, int bx, int by) {
  return std::memcmp(a.at(ax, ay), b.at(bx, by), static_cast<std::size_t>(a.bytesPerPixel)) == 0;
}

TEST(HandheldFrame, HoldsTheReducedTileEnlargedByPixelDoubling) {
  for (int depth : {8, 16}) {
    for (int scale : {2, 4}) {
      const std::string what = "depth " + std::to_string(depth) + " scale " + std::to_string(scale);
      Rig r(164, 164, true, depth, scale);
      // Left: single-pixel detail the reduction averages away. Right:
      // squares of the scale's size, which it keeps.
      checker(r.screen, 0, 0, 80, 164, 1);
      checker(r.screen, 80, 0, 84, 164, scale);
      ASSERT_EQ(r.settle().size(), 1u) << what;

      const StoredFrame& hh = r.handheld();
      const StoredFrame& st = r.stored();
      for (int y = 0; y < 164; ++y)
        for (int x = 0; x < 164; ++x) {
          ASSERT_TRUE(samePixel(hh, x, y, hh, x - x % scale, y - y % scale))
              << what << " at " << x << "," << y;
          if (x >= 80) {
            ASSERT_TRUE(samePixel(hh, x, y, st, x, y)) << what << " at " << x << "," << y;
          }
        }
      EXPECT_FALSE(samePixel(hh, 1, 0, st, 1, 0)) << what << ": detail kept";
      EXPECT_FALSE(samePixel(hh, 0, 0, st, 0, 0)) << what << ": detail kept";
    }
  }
}

TEST(HandheldFrame, LargerPictureResendsOnlyTilesWithLostDetail) {
  struct Case {
    bool palm;
    int depth, from, to;
    std::size_t resent;  // tiles that go out again at the new scale
  };
  const Case cases[] = {
      {true, 16, 2, 1, 1},
      {true, 8, 2, 1, 1},
      {true, 16, 4, 1, 1},
      {true, 16, 4, 2, 1},
      // 164 is not a multiple of 8: the last 4 rows and columns of every
      // tile never reached the handheld, so the flat tile goes out too.
      {true, 8, 8, 2, 2},
      {true, 16, 1, 2, 0},   // a smaller picture loses nothing the host must resend
      {false, 16, 2, 1, 0},  // other viewers get DESK_RESET instead
      {false, 8, 4, 1, 0},
  };
  for (const Case& k : cases) {
    const std::string what = std::string(k.palm ? "PALM" : "other") + " depth " +
                             std::to_string(k.depth) + " " + std::to_string(k.from) + "->" +
                             std::to_string(k.to);
    // Tile 0: squares the new scale shows but the old one averaged away.
    // Tile 1: flat white, the same at every scale.
    Rig r(328, 164, k.palm, k.depth, k.from);
    checker(r.screen, 0, 0, 164, 164, k.to);
    r.screen.fill(164, 0, 164, 164, kWhite);
    ASSERT_EQ(r.settle().size(), 2u) << what;
    const std::vector<std::uint8_t> before = r.stored().pixels;

    captureSetScale(*r.c, k.to);
    EXPECT_EQ(r.c->scale, k.to);
    const std::vector<DeskUpdateHeader> sent = r.settle();
    ASSERT_EQ(sent.size(), k.resent) << what;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].x, static_cast<int>(i) * 164 / k.to) << what;
      EXPECT_EQ(sent[i].scale, k.to) << what;
      EXPECT_EQ(sent[i].w, 164 / k.to) << what;
    }
    // Resent or not, the stored frame ends at full resolution.
    EXPECT_EQ(r.stored().pixels, before) << what;
    EXPECT_TRUE(r.settle().empty()) << what;
  }
}

TEST(HandheldFrame, ColumnTheReductionDroppedIsSentAtFullSize) {
  // The right edge tile is 3 pixels wide: at scale 2 its last column never
  // reaches the handheld, so a larger picture must send it.
  Rig r(167, 164, true, 16, 2);
  r.screen.fill(164, 0, 3, 164, kWhite);
  ASSERT_EQ(r.settle().size(), 1u);
  EXPECT_TRUE(samePixel(r.c->handheld16, 165, 10, r.c->frame16, 165, 10));
  EXPECT_FALSE(samePixel(r.c->handheld16, 166, 10, r.c->frame16, 166, 10));

  captureSetScale(*r.c, 1);
  const std::vector<DeskUpdateHeader> sent = r.settle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].x, 166) << "just the column the handheld never had";
  EXPECT_EQ(sent[0].w, 1);
}

TEST(HandheldFrame, ClearedRecordClearsTheHandheldFrame) {
  Rig r(164, 164, true, 16, 2);
  checker(r.screen, 0, 0, 164, 164, 1);
  ASSERT_EQ(r.settle().size(), 1u);
  captureClearRecord(*r.c);
  EXPECT_EQ(r.c->handheld16.pixels, std::vector<std::uint8_t>(164 * 164 * 2, 0));
}

// Through the session and the stream: the viewer's OS tag decides whether a
// larger picture brings a DESK_RESET or only the tiles with lost detail.
class HandheldStream : public ::testing::TestWithParam<const char*>, public test::SessionHarness {};

TEST_P(HandheldStream, LargerPictureOnlyResetsOtherViewers) {
  const bool palm = std::string(GetParam()) == "PALM";
  checker(host.screen, 0, 0, 164, 164, 1);  // the rest of the screen stays black
  HostStream stream;
  stream.session = &host.session;
  PassCounters counters;
  std::vector<DeskUpdateHeader> updates;
  int resets = 0;
  viewer.onScreen = [&](const std::uint8_t* p, std::size_t n) {
    DeskUpdate u;
    const DeskScreenKind kind = deskScreenFrameParse({p, n}, u);
    if (kind == DeskScreenKind::kReset) ++resets;
    if (kind == DeskScreenKind::kUpdate) {
      updates.push_back(u.header);
      ByteVec ack;
      bufPutByte(ack, DESK_UPDATE_ACK);
      bufPutInt32(ack, static_cast<std::uint32_t>(n));
      bufPutInt32(ack, u.sendClock);
      bufPutInt32(ack, 0);
      viewer.send(ack);
    }
    viewer.send(ByteVec{DESK_FRAME_ACK, kDeskFrameScreen});
  };
  extra = [&] { hostStreamPass(stream, host.screen, counters, realClock()); };

  connectViewer();
  login("ann", "secret");
  keyUp("secret");
  expect(DESK_SCREEN_INFO);
  viewer.send(ByteVec{DESK_SET_SCALE, 2});
  ByteVec start;
  bufPutByte(start, DESK_VIEW_START);
  bufPutInt16(start, 0);
  bufPutInt16(start, 0);
  bufPutInt16(start, 16);
  bufPutInt16(start, 2);  // paced
  bufPutString(start, GetParam());
  bufPutInt16(start, 2);
  viewer.send(start);
  expect(DESK_IDLE);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].scale, 2);
  updates.clear();
  resets = 0;

  viewer.send(ByteVec{DESK_SET_SCALE, 1});
  settle(100);  // more passes than a tile needs to be found
  EXPECT_EQ(resets, palm ? 0 : 1);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].scale, 1);
  EXPECT_EQ(updates[0].x, 0);
  EXPECT_EQ(updates[0].w, 164);
  hostStreamStop(stream, host.screen);
}

INSTANTIATE_TEST_SUITE_P(Viewers, HandheldStream, ::testing::Values("PALM", "WINDOWS"),
                         [](const ::testing::TestParamInfo<const char*>& c) {
                           return std::string(c.param);
                         });

}  // namespace
}  // namespace nuvro
