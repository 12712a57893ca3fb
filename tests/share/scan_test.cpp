// Tiling, the order in which tiles are examined, sampling and the update pass,
// on an in-memory screen.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "share/capture.h"
#include "tests/support/memory_screen.h"

namespace nuvro {
namespace {

using test::MemoryScreen;
using test::RecordingLink;

TEST(TileRect, CoversTheAreaWithEdgeTiles) {
  TileList l;
  tileRect(l, 0, 0, 1024, 768, 164, 164);
  EXPECT_EQ(l.tiles.size(), 35u);
  EXPECT_EQ(l.tiles[6], (Tile{984, 0, 40, 164}));
  EXPECT_EQ(l.tiles[34], (Tile{984, 656, 40, 112}));
  l.empty();
  tileRect(l, 0, 0, 1024, 768, 164, 41);
  EXPECT_EQ(l.tiles.size(), 133u);
  EXPECT_EQ(l.tiles.back(), (Tile{984, 738, 40, 30}));
  l.empty();
  tileRect(l, 8, 4, 164, 164, 164, 164);  // exactly one tile
  ASSERT_EQ(l.tiles.size(), 1u);
  EXPECT_EQ(l.tiles[0], (Tile{8, 4, 164, 164}));
  l.empty();
  tileRect(l, 0, 0, 0, 100, 164, 164);
  EXPECT_TRUE(l.tiles.empty());
}

TEST(RoundRefreshRect, WidensToMultiplesOfFourAndClips) {
  struct Case {
    int x, y, w, h;
    Tile want;
  };
  const Case cases[] = {
      {5, 7, 10, 10, {4, 4, 14, 14}},     {8, 8, 10, 10, {8, 8, 10, 10}},
      {-3, -1, 10, 10, {0, 0, 14, 14}},   {1020, 760, 100, 100, {1020, 760, 4, 8}},
      {2000, 0, 10, 10, {2000, 0, 0, 0}}, {0, 0, 0, 10, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roundRefreshRect(c.x, c.y, c.w, c.h, 1024, 768), c.want) << c.x << "," << c.y;
  }
}

std::string walk(ScanState& s, bool sent) {
  const NextTile n = nextTile(s, sent);
  if (n.tile == nullptr) return "-";
  return (n.tile->y >= 1000 ? "P" : "F") + std::to_string(n.tile->x);
}

TEST(NextTile, PriorityListIsRescannedWhileItProducesUpdates) {
  ScanState s;
  for (int i = 0; i < 5; ++i) s.full.tiles.push_back({i, 0, 1, 1});
  for (int i = 0; i < 2; ++i) s.priority.tiles.push_back({i, 1000, 1, 1});
  scanReset(s);
  std::string trace;
  // Scan 1: P0 sends an update. Scan 2: quiet, but scan 1 was active, so the
  // priority list is scanned again. Then each quiet scan lets one full tile in.
  const bool sentAfter[] = {false, true,  false,          // P0 P1 -
                            false, false, false,          // P0 P1 -
                            false, false, false, false,   // F0 P0 P1 -
                            false, false, false, false};  // F1 P0 P1 -
  for (bool sent : sentAfter) trace += walk(s, sent) + " ";
  EXPECT_EQ(trace, "P0 P1 - P0 P1 - F0 P0 P1 - F1 P0 P1 - ");
}

TEST(NextTile, FullListAloneAdvancesPhasesPerWalk) {
  ScanState s;
  s.full.tiles.push_back({0, 0, 4, 4});
  scanReset(s);
  std::set<std::pair<int, int>> phases;
  for (int pass = 0; pass < 16; ++pass) {
    const NextTile n = nextTile(s, false);
    ASSERT_NE(n.tile, nullptr);
    phases.insert({n.rowPhase, n.colPhase});
    EXPECT_EQ(nextTile(s, false).tile, nullptr);
  }
  EXPECT_EQ(phases.size(), 16u);
}

// A capture of one viewer on a memory screen, started.
struct Rig {
  explicit Rig(int w, int h, int bpp = 4) : screen(w, h, bpp) {
    EXPECT_TRUE(captureStart(*c, screen, 0, 0, 164));
  }
  PassResult pass() { return captureUpdatePass(*c, screen, link, counters, clock); }

  MemoryScreen screen;
  RecordingLink link;
  PassCounters counters;
  ManualClock clock;
  std::unique_ptr<CaptureState> c = std::make_unique<CaptureState>();
};

// Passes until an update goes out; 0 when none within `limit`.
int passesUntilUpdate(Rig& r, int limit) {
  for (int i = 1; i <= limit; ++i) {
    if (r.pass().updates > 0) return i;
  }
  return 0;
}

TEST(UpdatePass, EveryPixelOfABlockIsSampledOnceInSixteenPasses) {
  std::set<int> seen;
  for (int dy = 0; dy < 4; ++dy) {
    for (int dx = 0; dx < 4; ++dx) {
      Rig r(164, 164);
      r.screen.set(80 + dx, 40 + dy, 0xFFFFFF);
      const int n = passesUntilUpdate(r, 16);
      EXPECT_GT(n, 0) << dx << "," << dy;
      seen.insert(n);
    }
  }
  EXPECT_EQ(seen.size(), 16u);  // each position on its own pass
}

TEST(UpdatePass, ChangesAtTheBottomOfATileAndInThinTilesAreFound) {
  struct Case {
    int w, h, x, y;
  };
  const Case cases[] = {
      {164, 164, 163, 163},  // last row and column of a full tile
      {164, 164, 0, 160},
      {200, 167, 170, 165},  // a bottom tile 3 pixels high, right edge tile
      {200, 2, 199, 1},      // a screen 2 pixels high
  };
  for (const Case& k : cases) {
    Rig r(k.w, k.h);
    r.screen.set(k.x, k.y, 0x00FF00);
    EXPECT_GT(passesUntilUpdate(r, 16), 0) << k.x << "," << k.y;
  }
}

TEST(UpdatePass, SendsChangedTilesThenIdleOnce) {
  Rig r(400, 200, 2);
  EXPECT_EQ(r.pass().updates, 0);            // black screen: nothing to send
  EXPECT_EQ(r.link.idles, 1);                // but the first walk still ends in idle
  r.screen.fill(100, 10, 150, 100, 0xFFFF);  // white across two tiles
  int total = 0;
  for (int i = 0; i < 16; ++i) total += r.pass().updates;
  EXPECT_EQ(total, 2);
  EXPECT_EQ(r.link.idles, 1);
  EXPECT_EQ(r.c->frame16.at(120, 50)[0], 0xFF);
}

TEST(UpdatePass, StopRules) {
  Rig r(400, 400);
  r.screen.fill(0, 0, 400, 400, 0x808080);
  r.link.canSend = false;
  EXPECT_EQ(r.pass().end, PassEnd::kBlocked);
  r.link.canSend = true;
  r.link.windowFull = true;
  EXPECT_EQ(r.pass().end, PassEnd::kBlocked);
  r.link.windowFull = false;
  r.link.foreground = true;  // one update per pass while the host has the focus
  PassResult res = r.pass();
  EXPECT_EQ(res.end, PassEnd::kStopped);
  EXPECT_EQ(res.updates, 1);
  r.link.foreground = false;
  r.link.onPoll = [&] { r.c->depth = 8; };
  EXPECT_EQ(r.pass().end, PassEnd::kDepthChanged);
  r.link.onPoll = [&] { r.link.closed = true; };
  EXPECT_EQ(r.pass().end, PassEnd::kClosed);
  EXPECT_EQ(r.link.monitorChanged, 0);
}

TEST(UpdatePass, DisplayChangeSendsMonitorChangedAndCloses) {
  for (bool event : {true, false}) {
    Rig r(300, 200);
    if (event) {
      r.screen.changed = true;
    } else {
      r.screen.f.bytesPerRow += 4;  // a new mode, seen by the next reading
    }
    EXPECT_EQ(r.pass().end, PassEnd::kClosed);
    EXPECT_EQ(r.link.monitorChanged, 1);
    EXPECT_TRUE(r.link.closed);
  }
}

TEST(UpdatePass, ForegroundRuleSharesPassesAmongViewers) {
  for (int slots : {1, 2}) {
    Rig r(200, 200);
    r.pass();  // first walk: idle sent
    ASSERT_EQ(r.link.idles, 1);
    r.link.foreground = true;
    r.link.slots = slots;
    const int before = r.screen.passes;
    for (int i = 0; i < 8; ++i) r.pass();
    EXPECT_EQ(r.screen.passes - before, 8 / slots) << slots << " viewers";
  }
}

TEST(UpdatePass, RefreshRectangleIsServedFirst) {
  Rig r(800, 400);
  r.screen.fill(0, 0, 800, 400, 0x3060A0);
  captureRefresh(*r.c, 500, 300, 20, 20);
  r.link.foreground = true;  // one update per pass, so the order shows
  r.pass();
  ASSERT_EQ(r.link.updates.size(), 1u);
  DeskUpdate u;
  ASSERT_EQ(deskScreenFrameParse(r.link.updates[0], u), DeskScreenKind::kUpdate);
  EXPECT_EQ(u.header.x, 500);
  EXPECT_EQ(u.header.y, 300);
  EXPECT_EQ(u.header.w, 20);
}

TEST(UpdatePass, ClearedRecordResendsTheScreen) {
  Rig r(164, 164);
  r.screen.fill(0, 0, 164, 164, 0xFF0000);
  EXPECT_EQ(passesUntilUpdate(r, 1), 1);
  EXPECT_EQ(passesUntilUpdate(r, 16), 0);
  captureClearRecord(*r.c);
  EXPECT_EQ(passesUntilUpdate(r, 1), 1);
}

// With change tracking a tile is read only where something was drawn on it
// since it was last compared, unless what was drawn is not known (the
// start, a cleared record, a new scale): then the whole tile, even when a
// small drawing comes on top before the pass.
TEST(UpdatePass, WithDamageOnlyTheBoxAroundWhatWasDrawnIsRead) {
  MemoryScreen screen(400, 200);
  screen.damage = true;
  screen.fill(0, 0, 400, 200, 0x404040);
  RecordingLink link;
  PassCounters counters;
  ManualClock clock;
  auto c = std::make_unique<CaptureState>();
  ASSERT_TRUE(captureStart(*c, screen, 0, 0, 164));
  ASSERT_TRUE(c->tracking);
  const auto pass = [&] { return captureUpdatePass(*c, screen, link, counters, clock); };
  const auto grabsOf = [&](auto&& draw) {
    screen.grabbed.clear();
    draw();
    clock.advance(100);  // no tile is held for having been compared lately
    EXPECT_EQ(pass().end, PassEnd::kScanned);
    return screen.grabbed;
  };
  using Rects = std::vector<ScreenRect>;

  EXPECT_EQ(grabsOf([] {}).size(), 6u) << "at the start: every tile whole";
  EXPECT_EQ(grabsOf([&] { screen.fill(200, 30, 12, 13, 0xFFFFFF); }), (Rects{{200, 30, 12, 13}}));
  EXPECT_EQ(grabsOf([&] {
              screen.fill(10, 10, 2, 2, 0xFF0000);
              screen.fill(20, 5, 3, 30, 0xFF0000);
            }),
            (Rects{{10, 5, 13, 30}}))
      << "two drawings on one tile: the box around both";
  // A box across a tile edge is cut at the edge.
  EXPECT_EQ(grabsOf([&] { screen.fill(160, 100, 8, 4, 0x00FF00); }),
            (Rects{{160, 100, 4, 4}, {164, 100, 4, 4}}));

  const Rects whole = grabsOf([&] {
    captureClearRecord(*c);
    screen.fill(40, 40, 2, 2, 0x0000FF);
  });
  EXPECT_EQ(whole.size(), 6u);
  EXPECT_EQ(whole.front(), (ScreenRect{0, 0, 164, 164}));
  // Cleared and sent again whole: what the viewer holds is the screen.
  const PixelConverter conv(c->format, c->mode, 16);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{41, 41}, std::pair{205, 35},
                             std::pair{399, 199}, std::pair{10, 10}}) {
    std::uint8_t want[2];
    conv.convertRow(&screen.pixels[(static_cast<std::size_t>(y) * 400 + x) * 4], 1, want);
    EXPECT_EQ(std::memcmp(c->frame16.at(x, y), want, 2), 0) << x << "," << y;
  }
  captureStop(*c, screen);
}

}  // namespace
}  // namespace nuvro
