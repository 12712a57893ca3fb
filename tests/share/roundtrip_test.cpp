// Host to viewer: what the update passes send, decoded by the viewer's
// decoder, reproduces the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "share/capture.h"
#include "tests/support/memory_screen.h"
#include "view/decode.h"

namespace nuvro {
namespace {

using test::MemoryScreen;
using test::RecordingLink;

// Joins a capture of one viewer on a memory screen to a viewer decoder and its frames, so what
// each pass sends can be decoded and compared with the screen. The constructor body relies on c
// and screen already being built by their initializers.
struct Session {
  Session(int w, int h, int bpp, int depth, int scale) : screen(w, h, bpp) {
    // A fatal ASSERT cannot be used in a constructor under gtest, so a failed start is only
    // reported.
    EXPECT_TRUE(captureStart(*c, screen, 0, 0, kTileSize));
    // Depth, colour bits and scale are set after captureStart, so they override whatever it chose;
    // the depth 8 test replaces mode again afterwards.
    c->depth = depth;
    c->mode.bits = depth;
    c->scale = scale;
    deskViewFramesCreate(frames, w, h);
  }

  // Runs passes until sixteen in a row send nothing (every pixel sampled),
  // decoding everything sent.
  void settle() {
    // Any pass that sends resets quiet to 0. The guard ends the loop after 2000 passes even if
    // updates never stop. Example: if pass 5 sends and passes 6 to 21 send nothing, the loop ends
    // after pass 21.
    for (int quiet = 0, guard = 0; quiet < 16 && guard < 2000; ++guard) {
      const PassResult r = captureUpdatePass(*c, screen, link, counters, clock);
      quiet = r.updates == 0 ? quiet + 1 : 0;
      for (const auto& u : link.updates) {
        // Every recorded update must decode as kApplied. A failed ASSERT returns from settle only,
        // but gtest still marks the test failed.
        const DeskDecodeResult d = deskDecodeUpdate(decoder, frames, u);
        ASSERT_EQ(d.status, DeskDecodeStatus::kApplied);
      }
      // Cleared so that the next pass's updates are decoded just once.
      link.updates.clear();
    }
  }

  // Rectangles are clipped to the screen: at x 480 on a 500-wide screen, a width of 60 becomes 20.
  // Colours are cut to 16 bits when pixels take 2 bytes.
  void paintRandomRects(std::mt19937& rng, int count) {
    for (int i = 0; i < count; ++i) {
      const int x = static_cast<int>(rng() % screen.f.width);
      const int y = static_cast<int>(rng() % screen.f.height);
      const int w = 1 + static_cast<int>(rng() % 90), h = 1 + static_cast<int>(rng() % 40);
      const std::uint32_t colour = rng() & 0xFFFFFF;
      screen.fill(x, y, std::min(w, screen.f.width - x), std::min(h, screen.f.height - y),
                  screen.f.bytesPerPixel == 2 ? colour & 0xFFFF : colour);
    }
    // Some single-pixel noise, the hardest case for sampling.
    for (int i = 0; i < 40; ++i) {
      screen.set(static_cast<int>(rng() % screen.f.width),
                 static_cast<int>(rng() % screen.f.height), rng() & 0xFFFF);
    }
  }

  MemoryScreen screen;
  RecordingLink link;
  PassCounters counters;
  ManualClock clock;
  std::unique_ptr<CaptureState> c = std::make_unique<CaptureState>();
  DeskDecoder decoder;
  DeskViewFrames frames;
};

// Reads a pixel at y * bytesPerRow + x * bytesPerPixel and packs it as 0xRRGGBB.
std::uint32_t screenColour(MemoryScreen& s, int x, int y) {
  const Rgb c = readScreenPixel(s.f, &s.pixels[y * s.f.bytesPerRow + x * s.f.bytesPerPixel]);
  return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

// Each byte width gets its own seed, so the runs repeat exactly. Four rounds of painting then
// settling check that later updates keep frame 1 equal to the screen.
TEST(RoundTrip, Depth16DecodesToTheExactScreen) {
  for (int bpp : {2, 4}) {
    Session s(500, 350, bpp, 16, 1);
    std::mt19937 rng(bpp);
    for (int round = 0; round < 4; ++round) {
      s.paintRandomRects(rng, 30);
      s.settle();
      const DeskFrameBuffer& fb = *deskViewFrame(s.frames, 1);
      for (int y = 0; y < 350; ++y) {
        for (int x = 0; x < 500; ++x) {
          const Rgb c =
              readScreenPixel(s.screen.f, &s.screen.pixels[y * s.screen.f.bytesPerRow + x * bpp]);
          // The expected colour goes through RGB565 and back, the same loss a depth 16 stream has.
          ASSERT_EQ(fb.at(x, y), deskRgb565ToRgb(packRgb565(c)))
              << "bpp " << bpp << " round " << round << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(RoundTrip, Depth8DecodesToThePaletteColours) {
  for (ColourMode mode :
       {ColourMode{8, false}, ColourMode{6, false}, ColourMode{3, true}, ColourMode{1, true}}) {
    Session s(400, 200, 4, 8, 1);
    s.c->mode = mode;
    std::mt19937 rng(mode.bits);
    s.paintRandomRects(rng, 40);
    s.settle();
    const DeskFrameBuffer& fb = *deskViewFrame(s.frames, 1);
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 400; ++x) {
        const std::uint32_t rgb = screenColour(s.screen, x, y);
        const Rgb c{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                    static_cast<std::uint8_t>(rgb)};
        // Expected: the screen colour reduced for this mode, then looked up in the viewer palette
        // through its packed index.
        ASSERT_EQ(fb.at(x, y), deskPalette()[packPalette(reduceColour(c, mode))])
            << "bits " << mode.bits << " at " << x << "," << y;
      }
    }
  }
}

// A reference is built by converting the screen to big-endian RGB565, halving each tile on its own
// with scaleDown16, and comparing the result with frame 2.
TEST(RoundTrip, HalfScaleDecodesToTheReducedScreen) {
  Session s(328, 328, 2, 16, 2);  // whole tiles, so every halving is even
  std::mt19937 rng(7);
  s.paintRandomRects(rng, 30);
  s.settle();
  std::vector<std::uint8_t> full(328 * 328 * 2);
  for (int y = 0; y < 328; ++y) {
    for (int x = 0; x < 328; ++x) {
      const std::uint16_t v =
          packRgb565(readScreenPixel(s.screen.f, &s.screen.pixels[(y * 328 + x) * 2]));
      full[(y * 328 + x) * 2] = static_cast<std::uint8_t>(v >> 8);
      full[(y * 328 + x) * 2 + 1] = static_cast<std::uint8_t>(v);
    }
  }
  const DeskFrameBuffer& fb = *deskViewFrame(s.frames, 2);
  // Each 164 x 164 tile halves on its own.
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      std::vector<std::uint8_t> tile(164 * 164 * 2);
      for (int row = 0; row < 164; ++row) {
        // 328 bytes is one tile row: 164 pixels of 2 bytes.
        std::memcpy(&tile[row * 164 * 2], &full[((ty * 164 + row) * 328 + tx * 164) * 2], 328);
      }
      int w = 164, h = 164;
      // The halved tile is read from the front of the same buffer with a row stride of 82 pixels.
      scaleDown16(tile.data(), w, h, 1);
      for (int y = 0; y < 82; ++y) {
        for (int x = 0; x < 82; ++x) {
          const std::uint16_t v =
              static_cast<std::uint16_t>(tile[(y * 82 + x) * 2] << 8 | tile[(y * 82 + x) * 2 + 1]);
          ASSERT_EQ(fb.at(tx * 82 + x, ty * 82 + y), deskRgb565ToRgb(v)) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace nuvro
