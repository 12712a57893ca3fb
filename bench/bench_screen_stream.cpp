// What the screen stream buys and costs: a 1920 x 1080 page of text at
// depth 16 scrolled one line at a time, two pictures shown in turn, and a
// 32 x 32 square recoloured (payload bytes, without the frame), each
// step encoded tile by tile as the host does. Rows: the plain updates (each
// tile compressed on its own) and the screen stream at several zstd levels.
// Counters: bytes on the wire per step, and the host's time per step (the
// time column) for encoding and compressing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "desk/screen_stream.h"
#include "share/capture.h"
#include "share/encode.h"

namespace nuvro {
namespace {

constexpr int kW = 1920, kH = 1080, kLine = 16, kCell = 8;

using Page = std::vector<std::uint16_t>;

// Lines of "text": each cell one of 96 glyphs of dark strokes on white.
Page textPage(int firstLine) {
  static const std::vector<std::uint8_t> glyphs = [] {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> g(96 * kCell * kLine);
    for (auto& px : g) px = (rng() % 5 == 0) ? 1 : 0;
    return g;
  }();
  Page p(static_cast<std::size_t>(kW) * kH, 0xFFFF);
  for (int y = 0; y < kH; ++y) {
    const int line = firstLine + y / kLine;
    for (int x = 0; x < kW; ++x) {
      const unsigned glyph = (static_cast<unsigned>(line) * 131u + (x / kCell) * 17u) % 96u;
      if (glyphs[(glyph * kLine + y % kLine) * kCell + x % kCell])
        p[static_cast<std::size_t>(y) * kW + x] = 0x2104;
    }
  }
  return p;
}

// A smooth picture (gradients and soft noise), like a photograph.
Page picture(unsigned seed) {
  std::mt19937 rng(seed);
  Page p(static_cast<std::size_t>(kW) * kH);
  const int a = 1 + static_cast<int>(rng() % 7), b = 1 + static_cast<int>(rng() % 5);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const unsigned r = ((x * a + y) / 64 + rng() % 2) & 31, g = ((y * b) / 32 + rng() % 3) & 63,
                     bl = ((x + y * a) / 96) & 31;
      p[static_cast<std::size_t>(y) * kW + x] = static_cast<std::uint16_t>(r << 11 | g << 5 | bl);
    }
  return p;
}

struct Host {
  StoredFrame frame;
  EncodeScratch scratch;
  std::vector<std::uint8_t> runOut = std::vector<std::uint8_t>(kUpdateWorkBytes);
  std::vector<std::uint8_t> pixelOut = std::vector<std::uint8_t>(kUpdateWorkBytes);
  std::vector<std::uint8_t> tile = std::vector<std::uint8_t>(kTileSize * kTileSize * 2);
  ByteVec payload, wire;
  ScreenStreamEncoder stream;
  Host() { frame.create(kW, kH, 2); }
};

// Sends every changed tile of `page`; the bytes the wire carries.
std::size_t sendPage(Host& h, const Page& page, int level) {
  std::size_t bytes = 0;
  for (int ty = 0; ty < kH; ty += kTileSize)
    for (int tx = 0; tx < kW; tx += kTileSize) {
      const int w = std::min(kTileSize, kW - tx), hh = std::min(kTileSize, kH - ty);
      for (int row = 0; row < hh; ++row)
        std::memcpy(h.tile.data() + static_cast<std::size_t>(row) * w * 2,
                    page.data() + static_cast<std::size_t>(ty + row) * kW + tx,
                    static_cast<std::size_t>(w) * 2);
      TileUpdateParams p{tx, ty, w, hh, 1, 16, 0, level > 0};
      if (encodeTileUpdate(p, h.tile.data(), h.frame, h.scratch, h.runOut, h.pixelOut, h.payload) !=
          EncodeResult::kSent)
        continue;
      if (level > 0) {
        screenStreamEncode(h.stream, h.payload, h.wire);
        bytes += h.wire.size();
      } else {
        bytes += h.payload.size();
      }
    }
  return bytes;
}

// level 0: plain updates; otherwise the screen stream at that zstd level.
void run(benchmark::State& state, const std::vector<Page>& steps) {
  const int level = static_cast<int>(state.range(0));
  Host h;
  if (level > 0) screenStreamEncoderStart(h.stream, screenStreamWindowLog(kW, kH), level);
  sendPage(h, steps[0], level);  // the first full screen is not counted
  std::size_t bytes = 0, count = 0, i = 1;
  for (auto _ : state) {
    bytes += sendPage(h, steps[i], level);
    ++count;
    i = i + 1 < steps.size() ? i + 1 : 0;
  }
  state.counters["bytes_per_step"] = static_cast<double>(bytes) / static_cast<double>(count);
}

void Scroll(benchmark::State& state) {
  static const std::vector<Page> steps = [] {
    std::vector<Page> v;
    for (int i = 0; i < 40; ++i) v.push_back(textPage(i));
    return v;
  }();
  run(state, steps);
}

void Slideshow(benchmark::State& state) {
  static const std::vector<Page> steps = {picture(1), picture(2)};
  run(state, steps);
}

// The probe of the desktop benchmark: a 32 x 32 square recoloured, on a
// page that stays as it is.
void Recolour(benchmark::State& state) {
  static const std::vector<Page> steps = [] {
    std::vector<Page> v;
    for (std::uint16_t colour : {0xF800, 0x07E0, 0x001F, 0xFFE0}) {
      Page p = textPage(0);
      for (int y = 1000; y < 1032; ++y)
        for (int x = 1840; x < 1872; ++x) p[static_cast<std::size_t>(y) * kW + x] = colour;
      v.push_back(std::move(p));
    }
    return v;
  }();
  run(state, steps);
}

// 0 is the plain updates.
BENCHMARK(Scroll)->Arg(0)->Arg(1)->Arg(3)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(Slideshow)->Arg(0)->Arg(1)->Arg(3)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(Recolour)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvro

BENCHMARK_MAIN();
