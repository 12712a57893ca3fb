// Screen update costs: one update pass over an unchanged 1920 x 1080 screen
// (both X11 back ends, on a private Xvfb), encoding speed of changed 164 x 164
// tiles, and the bytes one small change costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "base/prefs.h"
#include "platform/x11/x11_screen.h"
#include "share/capture.h"
#include "share/share_options.h"
#include "tests/support/memory_screen.h"
#include "tests/support/xvfb_server.h"

// Last: the X headers define macros such as None and Status.
#include <X11/Xlib.h>

namespace nuvro {
namespace {

// The size of the Xvfb screen, and the bounds for the random rectangle positions in paintDesktop.
constexpr int kScreenW = 1920, kScreenH = 1080;

// Every benchmark run shares one Xvfb server, started on the first call through a function-local
// static. If it fails to start, the pointer is reset, so this and every later call return null,
// which BM_UnchangedScreenPass turns into a skipped run.
test::XvfbServer* server() {
  static std::unique_ptr<test::XvfbServer> s = [] {
    auto x = std::make_unique<test::XvfbServer>();
    if (!x->start(kScreenW, kScreenH, 24)) x.reset();
    return x;
  }();
  return s.get();
}

// Puts a desktop-like picture on the root window: coloured panes and text-like strokes.
void paintDesktop(const std::string& display) {
  // Opens a separate connection just for painting. If the display cannot be opened, it returns and
  // leaves the root window as it was.
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return;
  const Window root = DefaultRootWindow(dpy);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  // A fixed seed paints the same picture on every run, so timings from different runs compare like
  // for like.
  std::mt19937 rng(1);
  // 400 panes, each from 1 x 1 up to 300 x 200. The colour comes from the low 24 bits of the
  // generator, as a 24-bit 0xRRGGBB pixel.
  for (int i = 0; i < 400; ++i) {
    XSetForeground(dpy, gc, rng() & 0xFFFFFF);
    XFillRectangle(dpy, root, gc, static_cast<int>(rng() % kScreenW),
                   static_cast<int>(rng() % kScreenH), 1 + rng() % 300, 1 + rng() % 200);
  }
  XSetForeground(dpy, gc, 0x101010);
  // 20000 dark strokes, 1 to 2 pixels wide and 1 to 9 tall, imitate text.
  for (int i = 0; i < 20000; ++i) {
    XFillRectangle(dpy, root, gc, static_cast<int>(rng() % kScreenW),
                   static_cast<int>(rng() % kScreenH), 1 + rng() % 2, 1 + rng() % 9);
  }
  XFreeGC(dpy, gc);
  // Waits until the server has drawn everything before closing, so the capture reads the finished
  // picture.
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

// A link that always accepts screen data, never throttles or closes, and only counts payload
// bytes. A pass therefore costs capture and comparison alone.
class IdleLink : public UpdateLink {
 public:
  bool canSendScreen() override { return true; }
  bool windowExceeded() override { return false; }
  void poll() override {}
  bool closing() override { return false; }
  void pollPointer() override {}
  void sendUpdate(std::span<const std::uint8_t> payload) override { bytes += payload.size(); }
  void sendIdle() override {}
  void sendMonitorChangedAndClose() override {}
  bool hostForeground() override { return false; }
  int occupiedSlots() override { return 1; }
  std::size_t bytes = 0;
};

// range(0) is written to the "usingdib" preference. The label reports what the screen actually
// used, read from usingSharedMemory, not the argument.
void BM_UnchangedScreenPass(benchmark::State& state) {
  test::XvfbServer* x = server();
  if (x == nullptr) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  // The static flag paints once for both Args; the picture stays on the shared server between
  // runs.
  static bool painted = false;
  if (!painted) paintDesktop(x->display());
  painted = true;
  PrefsStore prefs;
  prefsSetInt(prefs, "usingdib", static_cast<int>(state.range(0)));
  X11Screen screen(shareScreenSettings(prefs), realClock(), x->display());
  auto c = std::make_unique<CaptureState>();
  if (!captureStart(*c, screen, 0, 0, kTileSize)) {
    state.SkipWithError("screen not readable");
    return;
  }
  IdleLink link;
  PassCounters counters;
  // Send the whole picture first, then passes find nothing to send.
  for (int quiet = 0; quiet < 16;) {
    // The count ends only after 16 passes in a row send nothing. Any pass that sends resets it:
    // for passes sending 5, 3, 0, 0, 2, … the count restarts after the 2.
    quiet = captureUpdatePass(*c, screen, link, counters, realClock()).updates ? 0 : quiet + 1;
  }
  int updates = 0;
  for (auto _ : state) {
    // On an unchanged screen this sum should stay 0; a nonzero counter shows that timed passes
    // found changes.
    updates += captureUpdatePass(*c, screen, link, counters, realClock()).updates;
  }
  state.counters["updates"] = updates;
  state.SetLabel(screen.usingSharedMemory() ? "MIT-SHM" : "XGetImage");
  captureStop(*c, screen);
}
// Runs with "usingdib" 0 and 1, in milliseconds.
BENCHMARK(BM_UnchangedScreenPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A 164 x 164 tile of 0x00RRGGBB screen pixels.
std::vector<std::uint8_t> tilePixels(bool photo, unsigned seed) {
  // kTileSize squared pixels, 4 bytes each.
  std::vector<std::uint8_t> px(kTileSize * kTileSize * 4);
  std::mt19937 rng(seed);
  for (int y = 0; y < kTileSize; ++y) {
    for (int x = 0; x < kTileSize; ++x) {
      std::uint32_t v;
      if (photo) {  // smooth gradients with sensor noise
        // One noise value from -4 to 4 is shared by all three channels. For x=100, y=40, n=2:
        // R=122, G=42, B=152; clamp keeps each channel in 0..255.
        const int n = static_cast<int>(rng() % 9) - 4;
        v = static_cast<std::uint32_t>(std::clamp(x + y / 2 + n, 0, 255)) << 16 |
            static_cast<std::uint32_t>(std::clamp(y + n, 0, 255)) << 8 |
            static_cast<std::uint32_t>(std::clamp(200 - x / 2 + n, 0, 255));
      } else {  // dark glyph strokes on white, in lines of text
        // Rows 0 to 9 of every 14 may hold ink and rows 10 to 13 are gaps between lines; in an ink
        // row about one pixel in five is ink.
        const bool ink = (y % 14) < 10 && (rng() % 5 == 0);
        v = ink ? 0x202020 : 0xFFFFFF;
      }
      // memcpy stores the value in host byte order without aliasing a uint8_t buffer as uint32_t.
      std::memcpy(&px[(y * kTileSize + x) * 4], &v, 4);
    }
  }
  return px;
}

// Only the format of a 1 x 1, 4-byte-per-pixel memory screen is kept.
ScreenFormat rgb32Format() { return test::MemoryScreen(1, 1, 4).f; }

void BM_EncodeChangedTile(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const bool photo = state.range(1) != 0;
  const ScreenFormat f = rgb32Format();
  const PixelConverter conv(f, ColourMode{depth, false}, depth);
  const auto px = tilePixels(photo, 3);
  // tile is sized for 2 bytes per pixel, enough for both depth 16 and depth 8.
  std::vector<std::uint8_t> tile(kTileSize * kTileSize * 2), runOut(kUpdateWorkBytes),
      pixOut(kUpdateWorkBytes);
  StoredFrame frame;
  frame.create(kTileSize, kTileSize, depth / 8);
  EncodeScratch scratch;
  ByteVec payload;
  std::size_t bytes = 0;
  for (auto _ : state) {
    frame.clear();  // the viewer has not seen this tile
    // Row bytes in the converted tile: 328 at depth 16, 164 at depth 8. The conversion is inside
    // the loop, so it is timed with the encoding.
    const std::size_t out = static_cast<std::size_t>(kTileSize) * (depth / 8);
    for (int y = 0; y < kTileSize; ++y) {
      conv.convertRow(&px[y * kTileSize * 4], kTileSize, &tile[y * out]);
    }
    const TileUpdateParams p{0, 0, kTileSize, kTileSize, 1, depth, 0};
    encodeTileUpdate(p, tile.data(), frame, scratch, runOut, pixOut, payload);
    bytes = payload.size();
  }
  // kIsRate divides iterations times 26896 pixels per tile by the elapsed time.
  state.counters["pixels"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTileSize * kTileSize, benchmark::Counter::kIsRate);
  state.counters["bytes_per_tile"] = static_cast<double>(bytes);
  state.SetLabel(photo ? "photo" : "text");
}
// Four runs: depths 16 and 8, each with text and photo tiles.
BENCHMARK(BM_EncodeChangedTile)->ArgsProduct({{16, 8}, {0, 1}});

// A 32 x 32 area of a tile changes colour: a flat button turning blue, or
// a piece of text being selected (ink white on blue).
void BM_SmallRecolourBytes(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const bool text = state.range(1) != 0;
  const ScreenFormat f = rgb32Format();
  const PixelConverter conv(f, ColourMode{depth, false}, depth);
  // Seed 5 text tile. In the flat case the first three bytes of every pixel become 0xE0 and the
  // fourth keeps its 0.
  auto before = tilePixels(false, 5);
  if (!text) {
    for (std::size_t i = 0; i < before.size(); i += 4) {
      before[i] = before[i + 1] = before[i + 2] = 0xE0;  // a flat grey pane
    }
  }
  auto after = before;
  // The block covers columns and rows 60 to 91. Ink (0x202020) turns white and everything else
  // turns blue, so the flat pane's block is all blue.
  for (int y = 60; y < 92; ++y) {
    for (int x = 60; x < 92; ++x) {
      std::uint32_t v;
      std::memcpy(&v, &after[(y * kTileSize + x) * 4], 4);
      v = v == 0x202020 ? 0xFFFFFF : 0x3366CC;
      std::memcpy(&after[(y * kTileSize + x) * 4], &v, 4);
    }
  }
  const std::size_t out = static_cast<std::size_t>(kTileSize) * (depth / 8);
  std::vector<std::uint8_t> t0(kTileSize * out), t1(kTileSize * out), runOut(kUpdateWorkBytes),
      pixOut(kUpdateWorkBytes);
  // Both pictures are converted once, outside the loop, so only encoding is timed.
  for (int y = 0; y < kTileSize; ++y) {
    conv.convertRow(&before[y * kTileSize * 4], kTileSize, &t0[y * out]);
    conv.convertRow(&after[y * kTileSize * 4], kTileSize, &t1[y * out]);
  }
  StoredFrame frame;
  frame.create(kTileSize, kTileSize, depth / 8);
  EncodeScratch scratch;
  ByteVec payload;
  for (auto _ : state) {
    // Restores the before picture each iteration, so every encode compares t1 against the same
    // stored state.
    std::memcpy(frame.pixels.data(), t0.data(), t0.size());
    encodeTileUpdate({0, 0, kTileSize, kTileSize, 1, depth, 0}, t1.data(), frame, scratch, runOut,
                     pixOut, payload);
  }
  // Reports the size of the last iteration's payload.
  state.counters["bytes_per_update"] = static_cast<double>(payload.size());
  state.SetLabel(text ? "text" : "flat");
}
BENCHMARK(BM_SmallRecolourBytes)->ArgsProduct({{16, 8}, {0, 1}});

}  // namespace
}  // namespace nuvro

BENCHMARK_MAIN();
