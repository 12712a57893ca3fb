// Screen capture and change detection against a real X server: each depth
// gets its own Xvfb, the test draws known colours on the root window with
// Xlib and reads them back through both back ends.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "base/prefs.h"
#include "platform/x11/x11_screen.h"
#include "share/capture.h"
#include "share/share_options.h"
#include "tests/support/memory_screen.h"
#include "tests/support/xvfb_server.h"
#include "view/decode.h"

// Last: the X headers define macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nuvro {
namespace {

using test::RecordingLink;
using test::XvfbServer;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A client of the test's own that paints the root window.
class Painter {
 public:
  explicit Painter(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ == nullptr) return;
    root_ = DefaultRootWindow(dpy_);
    gc_ = XCreateGC(dpy_, root_, 0, nullptr);
  }
  ~Painter() {
    if (dpy_ == nullptr) return;
    XFreeGC(dpy_, gc_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Fills a rectangle and returns the colour the server says the pixel shows.
  Rgb fill(int x, int y, int w, int h, Rgb want) {
    XColor c{};
    c.red = static_cast<unsigned short>(want.r * 257);
    c.green = static_cast<unsigned short>(want.g * 257);
    c.blue = static_cast<unsigned short>(want.b * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    const Colormap cmap = DefaultColormap(dpy_, DefaultScreen(dpy_));
    XAllocColor(dpy_, cmap, &c);
    XSetForeground(dpy_, gc_, c.pixel);
    XFillRectangle(dpy_, root_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XQueryColor(dpy_, cmap, &c);
    XSync(dpy_, False);
    return Rgb{static_cast<std::uint8_t>(c.red >> 8), static_cast<std::uint8_t>(c.green >> 8),
               static_cast<std::uint8_t>(c.blue >> 8)};
  }

 private:
  Display* dpy_ = nullptr;
  Window root_ = 0;
  GC gc_{};
};

class CaptureOnXvfb : public ::testing::TestWithParam<int> {
 protected:
  static void TearDownTestSuite() { servers().clear(); }
  static std::map<int, std::unique_ptr<XvfbServer>>& servers() {
    static std::map<int, std::unique_ptr<XvfbServer>> s;
    return s;
  }

  void SetUp() override {
    auto& slot = servers()[GetParam()];
    if (!slot) {
      slot = std::make_unique<XvfbServer>();
      if (!slot->start(kWidth, kHeight, GetParam())) slot.reset();
    }
    if (!slot) GTEST_SKIP() << "Xvfb could not be started at depth " << GetParam();
    display_ = slot->display();
    painter_ = std::make_unique<Painter>(display_);
    ASSERT_TRUE(painter_->ok());
    painter_->fill(0, 0, kWidth, kHeight, Rgb{0, 0, 0});
  }

  // Change tracking is off unless asked for: most tests here are about the
  // sampling that works without it.
  std::unique_ptr<X11Screen> screen(int usingdib, bool damage = false) {
    prefsSetInt(prefs_, "usingdib", usingdib);
    prefsSetInt(prefs_, "usexdamage", damage ? 1 : 0);
    return std::make_unique<X11Screen>(shareScreenSettings(prefs_), clock_, display_);
  }

  // One viewer's passes, with change tracking, over a black screen at the
  // depth the test runs at (24 is served at 16).
  struct Tracked {
    std::unique_ptr<X11Screen> screen;
    CaptureState c;
    RecordingLink link;
    PassCounters counters;
    int depth = 16;
  };

  std::unique_ptr<Tracked> startTracked() {
    painter_->fill(0, 0, kWidth, kHeight, {0, 0, 0});
    auto t = std::make_unique<Tracked>();
    t->depth = GetParam() == 8 ? 8 : 16;
    t->screen = screen(0, true);
    if (!captureStart(t->c, *t->screen, 0, 0, kTileSize) || !t->c.tracking) return nullptr;
    t->c.depth = t->depth;
    t->c.mode.bits = t->depth;
    pass(*t);  // the first picture (black: nothing to send)
    return t;
  }

  PassResult pass(Tracked& t) {
    return captureUpdatePass(t.c, *t.screen, t.link, t.counters, clock_);
  }

  // The value the viewer shows at (x, y), and the one it should show for c.
  static int shown(const Tracked& t, int x, int y) {
    const std::uint8_t* p = (t.depth == 8 ? t.c.frame8 : t.c.frame16).at(x, y);
    return t.depth == 8 ? p[0] : (p[0] << 8 | p[1]);
  }
  static int packed(const Tracked& t, Rgb c) {
    return t.depth == 8 ? packPalette(c) : packRgb565(c);
  }

  static Rgb pixelAt(const ScreenView& v, const ScreenFormat& f, int x, int y) {
    return readScreenPixel(f, v.pixels + y * v.rowBytes + x * f.bytesPerPixel);
  }

  std::string display_;
  std::unique_ptr<Painter> painter_;
  PrefsStore prefs_;
  ManualClock clock_;
};

TEST_P(CaptureOnXvfb, DescribesTheScreenFromTheVisual) {
  auto s = screen(0);
  ASSERT_TRUE(s->open());
  ScreenFormat f;
  ASSERT_TRUE(s->describe(f));
  EXPECT_EQ(f.width, kWidth);
  EXPECT_EQ(f.height, kHeight);
  const int bytes = GetParam() == 24 ? 4 : GetParam() / 8;
  EXPECT_EQ(f.bytesPerPixel, bytes);
  EXPECT_EQ(f.bitsPerPixel, bytes * 8);
  EXPECT_EQ(f.bytesPerRow, bytes * kWidth);
  if (GetParam() == 16) {
    EXPECT_EQ(f.red.shift, 11);
    EXPECT_EQ(f.red.bits, 5);
    EXPECT_EQ(f.green.bits, 6);
    EXPECT_EQ(f.blue.mask, 31u);
  } else if (GetParam() == 24) {
    EXPECT_EQ(f.red.shift, 16);
    EXPECT_EQ(f.green.mask, 255u);
  }
  EXPECT_FALSE(s->takeDisplayChanged());
  s->close();
}

TEST_P(CaptureOnXvfb, BothBackEndsReadTheDrawnColours) {
  const Rgb red = painter_->fill(10, 10, 100, 50, {255, 0, 0});
  const Rgb white = painter_->fill(110, 10, 30, 50, {255, 255, 255});
  const Rgb teal = painter_->fill(200, 300, 7, 9, {0, 255, 255});
  for (int dib : {0, 1}) {
    SCOPED_TRACE(dib ? "XGetImage" : "MIT-SHM");
    auto s = screen(dib);
    ASSERT_TRUE(s->open());
    EXPECT_EQ(s->usingSharedMemory(), dib == 0);
    ScreenFormat f;
    ASSERT_TRUE(s->describe(f));
    s->beginPass();
    const ScreenView v = s->sampleView();
    ASSERT_NE(v.pixels, nullptr);
    EXPECT_EQ(pixelAt(v, f, 10, 10), red);
    EXPECT_EQ(pixelAt(v, f, 139, 59), white);
    EXPECT_EQ(pixelAt(v, f, 140, 59), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixelAt(v, f, 206, 308), teal);

    // A rectangle across the red/white edge, with the screen's layout.
    std::vector<std::uint8_t> buf(40 * 20 * f.bytesPerPixel);
    ASSERT_TRUE(s->grab(90, 45, 40, 20, buf.data(), buf.size()));
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 40; ++x) {
        const Rgb want = y + 45 >= 60 ? Rgb{0, 0, 0} : x + 90 < 110 ? red : white;
        ASSERT_EQ(readScreenPixel(f, buf.data() + (y * 40 + x) * f.bytesPerPixel), want)
            << x << "," << y;
      }
    }
    EXPECT_FALSE(s->grab(kWidth - 10, 0, 20, 20, buf.data(), buf.size()));  // off the screen
    EXPECT_FALSE(s->grab(0, 0, 40, 20, buf.data(), 10));                    // no room
    s->endPass();
    s->close();
  }
}

// Saving Share Options with "usingdib" changed switches the back end under
// the viewers that hold the screen; they keep their hold and their pictures.
TEST_P(CaptureOnXvfb, ReopenSwitchesTheBackEndAndKeepsItsUsers) {
  for (int from : {0, 1}) {
    SCOPED_TRACE(from == 0 ? "MIT-SHM to XGetImage" : "XGetImage to MIT-SHM");
    painter_->fill(0, 0, kWidth, kHeight, Rgb{0, 0, 0});
    auto s = screen(from);
    ASSERT_TRUE(s->open());
    ASSERT_TRUE(s->open());  // two viewers
    ScreenFormat before;
    ASSERT_TRUE(s->describe(before));
    std::vector<std::uint8_t> px(before.bytesPerPixel);
    ASSERT_TRUE(s->grab(3, 3, 1, 1, px.data(), px.size()));  // the old back end has a copy
    s->endPass();

    prefsSetInt(prefs_, "usingdib", 1 - from);
    ASSERT_TRUE(s->reopen());
    EXPECT_EQ(s->users(), 2);
    EXPECT_EQ(s->usingSharedMemory(), from == 1);
    EXPECT_FALSE(s->takeDisplayChanged());  // a display change would drop the viewers
    ScreenFormat after;
    ASSERT_TRUE(s->describe(after));
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.bytesPerPixel, before.bytesPerPixel);

    const Rgb blue = painter_->fill(0, 0, 8, 8, {0, 0, 255});
    s->beginPass();
    ASSERT_TRUE(s->grab(3, 3, 1, 1, px.data(), px.size()));
    EXPECT_EQ(readScreenPixel(after, px.data()), blue);
    EXPECT_EQ(pixelAt(s->sampleView(), after, 8, 8), (Rgb{0, 0, 0}));
    s->endPass();

    s->close();
    EXPECT_EQ(s->users(), 1);
    EXPECT_TRUE(s->describe(after));  // still open for the remaining viewer
    s->close();
    EXPECT_EQ(s->users(), 0);
  }
}

TEST_P(CaptureOnXvfb, ReopenWithoutUsersLeavesTheChoiceToTheNextOpen) {
  auto s = screen(0);
  ASSERT_TRUE(s->reopen());
  EXPECT_EQ(s->users(), 0);
  ScreenFormat f;
  EXPECT_FALSE(s->describe(f));  // nothing was opened
  prefsSetInt(prefs_, "usingdib", 1);
  ASSERT_TRUE(s->open());
  EXPECT_FALSE(s->usingSharedMemory());
  s->close();
}

TEST_P(CaptureOnXvfb, PlainBackEndRefreshesByAge) {
  auto s = screen(1);
  ASSERT_TRUE(s->open());
  ScreenFormat f;
  ASSERT_TRUE(s->describe(f));
  std::vector<std::uint8_t> px(f.bytesPerPixel);
  EXPECT_EQ(pixelAt(s->sampleView(), f, 5, 5), (Rgb{0, 0, 0}));
  const Rgb green = painter_->fill(0, 0, 20, 20, {0, 255, 0});
  EXPECT_EQ(pixelAt(s->sampleView(), f, 5, 5), (Rgb{0, 0, 0}));  // buffer still fresh
  clock_.advance(600);
  ASSERT_TRUE(s->grab(5, 5, 1, 1, px.data(), px.size()));  // grabs accept up to 1000 ms
  EXPECT_EQ(readScreenPixel(f, px.data()), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixelAt(s->sampleView(), f, 5, 5), green);  // samples only 500 ms
  painter_->fill(0, 0, 20, 20, {255, 255, 255});
  clock_.advance(1001);
  ASSERT_TRUE(s->grab(5, 5, 1, 1, px.data(), px.size()));
  EXPECT_EQ(readScreenPixel(f, px.data()), (Rgb{255, 255, 255}));
  s->close();
}

TEST_P(CaptureOnXvfb, SharedBackEndKeepsOneSnapshotPerPass) {
  auto s = screen(0);
  ASSERT_TRUE(s->open());
  ScreenFormat f;
  ASSERT_TRUE(s->describe(f));
  s->beginPass();
  EXPECT_EQ(pixelAt(s->sampleView(), f, 5, 5), (Rgb{0, 0, 0}));
  const Rgb white = painter_->fill(0, 0, 20, 20, {255, 255, 255});
  EXPECT_EQ(pixelAt(s->sampleView(), f, 5, 5), (Rgb{0, 0, 0}));
  s->endPass();
  s->beginPass();
  EXPECT_EQ(pixelAt(s->sampleView(), f, 5, 5), white);
  s->endPass();
  s->close();
}

TEST_P(CaptureOnXvfb, LockAveragesAreMeasuredOnceAndKeptInThePreferences) {
  {
    auto s = screen(0);
    ASSERT_TRUE(s->open());
    EXPECT_GT(s->lockStats().slowAverage, 0);
    EXPECT_EQ(s->lockStats().slowCount, 100);
    s->beginPass();
    s->sampleView();
    s->endPass();
    s->close();
  }
  EXPECT_EQ(
      prefsIntOr(prefs_, "totalFastScreenLocks", 0) + prefsIntOr(prefs_, "totalSlowScreenLocks", 0),
      201);
  prefsSetInt(prefs_, "averageSlowScreenLock", 1234567);
  prefsSetInt(prefs_, "averageFastScreenLock", 7);
  auto s = screen(0);
  ASSERT_TRUE(s->open());
  EXPECT_EQ(s->lockStats().slowAverage, 1234567);  // seeded, not measured again
  EXPECT_EQ(s->lockStats().fastAverage, 7);
  s->close();
}

// A copy faster than the slow average means the server is quick: tiles are
// fetched fresh. A slow one means tiles come out of the pass's snapshot.
TEST_P(CaptureOnXvfb, FastCopiesFetchTilesFreshSlowOnesUseTheSnapshot) {
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "slow");
    painter_->fill(0, 0, 20, 20, {0, 0, 0});
    prefsSetInt(prefs_, "averageFastScreenLock", 1);
    prefsSetInt(prefs_, "totalFastScreenLocks", 100);
    prefsSetInt(prefs_, "averageSlowScreenLock", fast ? 2000000000 : 1);
    prefsSetInt(prefs_, "totalSlowScreenLocks", 100);
    auto s = screen(0);
    ASSERT_TRUE(s->open());
    ScreenFormat f;
    ASSERT_TRUE(s->describe(f));
    s->beginPass();
    EXPECT_EQ(pixelAt(s->sampleView(), f, 5, 5), (Rgb{0, 0, 0}));
    EXPECT_EQ(s->lockStats().lastWasFast, fast);
    const Rgb white = painter_->fill(0, 0, 20, 20, {255, 255, 255});
    std::vector<std::uint8_t> px(f.bytesPerPixel);
    ASSERT_TRUE(s->grab(5, 5, 1, 1, px.data(), px.size()));
    EXPECT_EQ(readScreenPixel(f, px.data()), (fast ? white : Rgb{0, 0, 0}));
    s->endPass();
    s->close();
  }
}

TEST_P(CaptureOnXvfb, UseCountKeepsTheScreenOpenForTheLastUser) {
  auto s = screen(0);
  ASSERT_TRUE(s->open());
  ASSERT_TRUE(s->open());
  s->close();
  ScreenFormat f;
  EXPECT_TRUE(s->describe(f));
  s->close();
  EXPECT_EQ(s->users(), 0);
  EXPECT_FALSE(s->describe(f));
  EXPECT_EQ(s->sampleView().pixels, nullptr);
}

TEST_P(CaptureOnXvfb, ChangeDetectionFindsADrawnRectangle) {
  const int depth = GetParam() == 8 ? 8 : 16;
  for (int variant : {0, 1, 2}) {
    const int dib = variant == 1 ? 1 : 0;
    const bool damage = variant == 2;
    SCOPED_TRACE(dib ? "XGetImage" : damage ? "MIT-SHM with DAMAGE" : "MIT-SHM");
    painter_->fill(0, 0, kWidth, kHeight, {0, 0, 0});
    auto s = screen(dib, damage);
    if (damage) {
      ASSERT_TRUE(s->open());
      EXPECT_TRUE(s->tracksDamage());
      s->close();
    }
    auto c = std::make_unique<CaptureState>();
    ASSERT_TRUE(captureStart(*c, *s, 0, 0, kTileSize));
    c->depth = depth;
    c->mode.bits = depth;
    RecordingLink link;
    PassCounters counters;
    const auto pass = [&] {
      clock_.advance(1001);  // let the plain back end see every change
      return captureUpdatePass(*c, *s, link, counters, clock_);
    };
    EXPECT_EQ(pass().updates, 0);  // black on black
    EXPECT_EQ(link.idles, 1);
    const Rgb colour = painter_->fill(300, 100, 50, 6, {255, 255, 0});
    int updates = 0;
    for (int i = 0; i < 16 && updates == 0; ++i) updates = pass().updates;
    // Spans the tiles at x 164..327 and 328..491.
    EXPECT_EQ(updates, 2);
    const StoredFrame& frame = depth == 8 ? c->frame8 : c->frame16;
    const auto shown = [&](int x, int y) {
      const std::uint8_t* p = frame.at(x, y);
      return depth == 8 ? p[0] : (p[0] << 8 | p[1]);
    };
    const int want = depth == 8 ? packPalette(colour) : packRgb565(colour);
    EXPECT_NE(want, 0);
    EXPECT_EQ(shown(300, 100), want);
    EXPECT_EQ(shown(349, 105), want);
    EXPECT_EQ(shown(350, 105), 0);
    EXPECT_EQ(shown(300, 106), 0);
    // And the viewer's decoder paints the rectangle in that colour.
    DeskDecoder decoder;
    DeskViewFrames frames;
    deskViewFramesCreate(frames, kWidth, kHeight);
    for (const auto& u : link.updates) {
      EXPECT_EQ(deskDecodeUpdate(decoder, frames, u).status, DeskDecodeStatus::kApplied);
    }
    const DeskFrameBuffer& fb = *deskViewFrame(frames, 1);
    const std::uint32_t rgb =
        depth == 8 ? deskPalette()[want] : deskRgb565ToRgb(static_cast<std::uint16_t>(want));
    EXPECT_EQ(fb.at(300, 100), rgb);
    EXPECT_EQ(fb.at(349, 105), rgb);
    EXPECT_EQ(fb.at(350, 105), 0u);
    captureStop(*c, *s);
    EXPECT_EQ(s->users(), 0);
  }
}

// A text cursor blinking: 2 x 14 pixels, which one-in-sixteen sampling can
// miss for several passes. With DAMAGE it goes out on the next pass, every
// time, and a quiet screen costs no grabs at all.
TEST_P(CaptureOnXvfb, WithDamageACursorSizedChangeGoesOutOnTheNextPass) {
  const auto t = startTracked();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(pass(*t).updates, 0);

  // At several places, so that no sampling phase could catch them all.
  for (const auto& [x, y] : {std::pair{201, 33}, std::pair{402, 250}, std::pair{3, 461}}) {
    SCOPED_TRACE(testing::Message() << "cursor at " << x << "," << y);
    const Rgb white = painter_->fill(x, y, 2, 14, {255, 255, 255});
    int updates = 0;
    for (int i = 0; i < 2 && updates == 0; ++i) updates = pass(*t).updates;
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(shown(*t, x, y), packed(*t, white));
    EXPECT_EQ(shown(*t, x + 1, y + 13), packed(*t, white));
    painter_->fill(x, y, 2, 14, {0, 0, 0});  // and off again
    updates = 0;
    for (int i = 0; i < 2 && updates == 0; ++i) updates = pass(*t).updates;
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(shown(*t, x, y), 0);
  }
  const std::size_t sent = t->link.updates.size();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pass(*t).updates, 0);
  EXPECT_EQ(t->link.updates.size(), sent);
  captureStop(t->c, *t->screen);
}

TEST_P(CaptureOnXvfb, WithDamageAPassKeepsToItsTimeAndSmallChangesGoFirst) {
  const auto t = startTracked();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(pass(*t).updates, 0);

  // Every tile changes, and each takes 3 ms: a pass stops after a few. (The
  // first pass compared every tile: a frame time goes by first.)
  const Rgb red = painter_->fill(0, 0, kWidth, kHeight, {200, 40, 40});
  clock_.advance(33);
  t->link.onPoll = [&] { clock_.advance(3); };
  const PassResult first = pass(*t);
  EXPECT_EQ(first.end, PassEnd::kStopped);
  EXPECT_EQ(first.updates, 3);

  // A cursor appears on the first tile, which has gone out already: the
  // next pass sends it before the tiles still waiting.
  const Rgb white = painter_->fill(10, 10, 2, 14, {255, 255, 255});
  t->link.updates.clear();
  EXPECT_EQ(pass(*t).updates, 3);
  ASSERT_FALSE(t->link.updates.empty());
  DeskUpdate u;
  ASSERT_EQ(deskScreenFrameParse(t->link.updates.front(), u), DeskScreenKind::kUpdate);
  EXPECT_EQ(std::vector<int>({u.header.x, u.header.y, u.header.w, u.header.h}),
            std::vector<int>({10, 10, 2, 14}));

  // The rest follows in later passes, and the whole picture arrives.
  PassResult r;
  for (int i = 0; i < 20 && r.end != PassEnd::kScanned; ++i) r = pass(*t);
  EXPECT_EQ(r.end, PassEnd::kScanned);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kWidth - 1, 0}, std::pair{300, 200},
                             std::pair{kWidth - 1, kHeight - 1}}) {
    EXPECT_EQ(shown(*t, x, y), packed(*t, red)) << x << "," << y;
  }
  EXPECT_EQ(shown(*t, 11, 23), packed(*t, white));
  captureStop(t->c, *t->screen);
}

// A window that scrolls redraws the same tiles faster than anyone can
// follow: a large change is compared at most once a frame time per tile,
// while a small one (a cursor, a letter) and a tile not looked at lately go
// at once.
TEST_P(CaptureOnXvfb, WithDamageALargeRedrawOfATileJustComparedWaitsAFrameTime) {
  const auto t = startTracked();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(pass(*t).updates, 0);  // compares every tile
  clock_.advance(33);

  painter_->fill(0, 0, 164, 164, {200, 40, 40});
  EXPECT_EQ(pass(*t).updates, 1) << "compared a frame time ago: at once";
  const Rgb white = painter_->fill(20, 20, 2, 14, {255, 255, 255});
  EXPECT_EQ(pass(*t).updates, 1) << "a small change is never held";
  EXPECT_EQ(shown(*t, 21, 33), packed(*t, white));

  const Rgb green = painter_->fill(0, 0, 164, 164, {40, 200, 40});
  PassResult held = pass(*t);
  EXPECT_EQ(held.updates, 0);
  EXPECT_EQ(held.end, PassEnd::kStopped) << "the tile still waits";
  clock_.advance(32);
  EXPECT_EQ(pass(*t).updates, 0);
  clock_.advance(1);
  EXPECT_EQ(pass(*t).updates, 1);
  EXPECT_EQ(shown(*t, 100, 100), packed(*t, green));
  EXPECT_EQ(pass(*t).end, PassEnd::kScanned);
  captureStop(t->c, *t->screen);
}

INSTANTIATE_TEST_SUITE_P(Depths, CaptureOnXvfb, ::testing::Values(24, 16, 8),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "Depth" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace nuvro
