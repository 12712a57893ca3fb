/*
 * Tests the desk update decoder and the protocol helpers it relies on. Helper functions build
 * update payloads from run-code masks and literal or repeat value streams, compress both with the
 * block codec, and wrap them with deskUpdateBuild under a fixed send clock. The DecodeTest fixture
 * makes every zoom level of a 201 x 103 view and fills it with a known pattern, so a test can see
 * exactly which pixels a decode wrote and confirm that refused updates wrote none. Tests that loop
 * over cases call SetUp again, and that gives every case fresh pattern-filled frames while dec_
 * carries over. The later tests exercise run codes, headers, pointer and key frames, the palette,
 * OS tags and the message table without a decoder.
 */
#include "view/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "desk/desk_protocol.h"
#include "wire/block_codec.h"

namespace nuvro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Send clock put into every update built here; decode results echo it back in sendClock.
constexpr std::uint32_t kClock = 0x01020304;
// Nonzero fill for every level, so a zero pixel can only be one a decode wrote black, and XOR
// results in the depth 24 test stay predictable.
constexpr std::uint32_t kPattern = 0x00ABCDEF;

// Packs 8-bit channels as 0xRRGGBB, the form frame pixels are compared in; rgb(132, 130, 132) is
// 0x848284.
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r << 16 | g << 8 | b;
}

// Empty input gives empty output without calling the compressor. If compression fails (n <= 0) the
// test is flagged and max(n, 0) resizes to an empty buffer, instead of casting a negative count to
// a huge size.
Bytes compressed(const Bytes& src) {
  if (src.empty()) return {};
  Bytes dst(blockCompressBound(src.size()));
  const int n = blockCompress(src.data(), dst.data(), src.size(), dst.size());
  EXPECT_GT(n, 0);
  dst.resize(static_cast<std::size_t>(std::max(n, 0)));
  return dst;
}

// Writes each (count, kind) pair as a run code, back to back. In a mask, kind true marks changed
// pixels; in a value stream it marks a repeat run. Each put must succeed, so counts stay within
// 1..65535.
Bytes runs(std::initializer_list<std::pair<unsigned, bool>> codes) {
  Bytes out;
  for (auto [count, kind] : codes) EXPECT_TRUE(deskRunPut(out, count, kind));
  return out;
}

// Packed pixel stream of literal values only (kind-0 runs).
Bytes literals(const std::vector<std::uint16_t>& values, int depth) {
  Bytes out;
  // Long value lists become several literal runs, each no longer than kDeskRunCountMax, and each
  // one is followed by its values.
  for (std::size_t i = 0; i < values.size();) {
    const std::size_t n = std::min<std::size_t>(values.size() - i, kDeskRunCountMax);
    deskRunPut(out, static_cast<unsigned>(n), false);
    for (std::size_t k = 0; k < n; ++k, ++i) {
      // Depth 16 writes each value as a two-byte integer. Any other depth keeps only the low byte,
      // so depth 8 callers pass palette indices 0..255.
      if (depth == 16)
        bufPutInt16(out, values[i]);
      else
        bufPutByte(out, static_cast<std::uint8_t>(values[i]));
    }
  }
  return out;
}

// Narrows the arguments to the header's field widths. The callers here stay within int16 and uint8
// range, up to 32767.
DeskUpdateHeader header(int x, int y, int w, int h, int scale, int depth) {
  DeskUpdateHeader hd;
  hd.x = static_cast<std::int16_t>(x);
  hd.y = static_cast<std::int16_t>(y);
  hd.w = static_cast<std::int16_t>(w);
  hd.h = static_cast<std::int16_t>(h);
  hd.scale = static_cast<std::uint8_t>(scale);
  hd.depth = static_cast<std::uint8_t>(depth);
  return hd;
}

// A whole DESK_UPDATE with both streams compressed by the block codec.
Bytes update(DeskUpdateHeader hd, const Bytes& runStream, const Bytes& pixelStream) {
  // The header gets each stream's length before compression, while only the compressed bytes are
  // passed on to deskUpdateBuild.
  hd.runLength = static_cast<std::uint16_t>(runStream.size());
  hd.pixelLength = static_cast<std::uint16_t>(pixelStream.size());
  Bytes out;
  EXPECT_TRUE(deskUpdateBuild(out, hd, compressed(runStream), compressed(pixelStream), kClock));
  return out;
}

// Test-side encoder: `next` holds the new value of each tile pixel, or -1
// where the pixel keeps its old content.
struct Encoded {
  Bytes runStream;
  Bytes pixelStream;
};
// Trace for {1, 2, -1, 4, 5, 6, -1, -1, 9}: the mask runs are (2, true), (1, false), (3, true),
// (2, false), (1, true), and the values are 1, 2, 4, 5, 6, 9.
Encoded encode(const std::vector<int>& next, int depth) {
  Encoded e;
  std::vector<std::uint16_t> values;
  std::size_t i = 0;
  while (i < next.size()) {
    const bool changed = next[i] >= 0;
    std::size_t j = i;
    // A run ends when changed-ness flips or when it reaches kDeskRunCountMax, so a long stretch of
    // one kind turns into several runs of that kind.
    while (j < next.size() && (next[j] >= 0) == changed && j - i < kDeskRunCountMax) {
      if (changed) values.push_back(static_cast<std::uint16_t>(next[j]));
      ++j;
    }
    deskRunPut(e.runStream, static_cast<unsigned>(j - i), changed);
    i = j;
  }
  // Every changed value goes into literal runs in order, so the k-th value lands in the k-th
  // changed pixel in row-major tile order.
  e.pixelStream = literals(values, depth);
  return e;
}

class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The odd remote size makes the smaller levels round down: 100 x 51 at zoom 2 and 50 x 25 at
    // zoom 4.
    deskViewFramesCreate(frames_, 201, 103);
    // Every level made, so each case sees what it does to all three.
    for (const int zoom : kDeskZooms) deskViewFrame(frames_, zoom);
    // The fill comes after the levels are made; untouched() and the kPattern checks compare
    // against it.
    for (auto& fb : frames_.levels) std::fill(fb.pixels.begin(), fb.pixels.end(), kPattern);
  }
  // One decoder serves every decode in a test, including the decodes after SetUp is called again.
  DeskDecodeResult decode(const Bytes& payload) { return deskDecodeUpdate(dec_, frames_, payload); }
  // Dereferences without a null check, so call it only with zoom 1, 2 or 4.
  DeskFrameBuffer& level(int zoom) { return *deskViewFrame(frames_, zoom); }
  // Every level still holds nothing but the fill pattern.
  bool untouched() const {
    return std::all_of(frames_.levels.begin(), frames_.levels.end(), [](const auto& fb) {
      return std::all_of(fb.pixels.begin(), fb.pixels.end(),
                         [](std::uint32_t p) { return p == kPattern; });
    });
  }

  DeskDecoder dec_;
  DeskViewFrames frames_;
};

// Each level is the remote size divided by its zoom and rounded down (201 / 4 = 50, 103 / 4 = 25).
// Zooms 0 and 8 have no level and give null.
TEST_F(DecodeTest, FrameBuffersPerZoomTruncateTheRemoteSize) {
  EXPECT_EQ(level(1).width, 201);
  EXPECT_EQ(level(2).width, 100);
  EXPECT_EQ(level(4).width, 50);
  EXPECT_EQ(level(4).height, 25);
  EXPECT_EQ(deskViewFrame(frames_, 8), nullptr);
  EXPECT_EQ(deskViewFrame(frames_, 0), nullptr);
}

TEST_F(DecodeTest, Depth16OnlyChangedRunTakesValues) {
  // Four pixels, the third changed: unchanged 2, changed 1, unchanged 1.
  const Bytes payload = update(header(10, 5, 4, 1, 1, 16),
                               runs({{2, false}, {1, true}, {1, false}}), literals({0x8410}, 16));
  const DeskDecodeResult r = decode(payload);
  ASSERT_EQ(r.status, DeskDecodeStatus::kApplied);
  EXPECT_EQ(r.zoom, 1);
  // changed reports the whole tile rectangle, even though only one of its pixels was rewritten.
  EXPECT_EQ(r.changed, (DeskRect{10, 5, 4, 1}));
  EXPECT_TRUE(r.ack);
  EXPECT_EQ(r.sendClock, kClock);
  // An update built through deskUpdateBuild here reads back reserved as 0; the long-header test
  // reads a nonzero value.
  EXPECT_EQ(r.reserved, 0u);
  EXPECT_EQ(level(1).at(11, 5), kPattern);
  // Trace for 0x8410: the red field is 16, giving 16 << 3 | 16 >> 2 = 132; the green field is 32,
  // giving 32 << 2 | 32 >> 4 = 130; blue matches red.
  EXPECT_EQ(level(1).at(12, 5), rgb(132, 130, 132));
  EXPECT_EQ(level(1).at(13, 5), kPattern);
}

// Each 5- or 6-bit field is widened by copying its top bits into the freed low bits, so full
// fields reach 255 and zero stays 0. 0x0821 has 1 in every field: 1 << 3 = 8, 1 << 2 = 4, 8.
TEST_F(DecodeTest, Depth16WidensByBitReplication) {
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> cases = {
      {0xFFFF, rgb(255, 255, 255)}, {0x0000, 0},
      {0x8410, rgb(132, 130, 132)}, {0xF800, rgb(255, 0, 0)},
      {0x07E0, rgb(0, 255, 0)},     {0x001F, rgb(0, 0, 255)},
      {0x0821, rgb(8, 4, 8)}};
  std::vector<std::uint16_t> values;
  // A single changed run covers all n pixels, so pixel i takes value i.
  for (auto [v, c] : cases) values.push_back(v);
  const auto n = static_cast<unsigned>(values.size());
  ASSERT_EQ(
      decode(update(header(0, 0, n, 1, 1, 16), runs({{n, true}}), literals(values, 16))).status,
      DeskDecodeStatus::kApplied);
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(level(1).at(static_cast<int>(i), 0), cases[i].second) << std::hex << cases[i].first;
  }
}

TEST_F(DecodeTest, Depth8LooksValuesUpInThePalette) {
  // One index is written in the a * 35 + b * 5 + c form the palette test also uses. Indices
  // 244..255 reach the end of the table: 245 is black, 246..254 are the grey ramp, 255 is white.
  const std::vector<std::uint16_t> indices = {0,  35 * 3 + 5 * 2 + 1, 244, 245, 246, 249, 253, 254,
                                              255};
  const std::vector<std::uint32_t> want = {0,
                                           rgb(126, 84, 63),
                                           rgb(252, 252, 252),
                                           0,
                                           0,
                                           rgb(109, 109, 109),
                                           rgb(255, 255, 255),
                                           rgb(35, 35, 35),
                                           rgb(255, 255, 255)};
  const auto n = static_cast<unsigned>(indices.size());
  ASSERT_EQ(
      decode(update(header(0, 3, n, 1, 1, 8), runs({{n, true}}), literals(indices, 8))).status,
      DeskDecodeStatus::kApplied);
  for (unsigned i = 0; i < n; ++i) EXPECT_EQ(level(1).at(static_cast<int>(i), 3), want[i]) << i;
}

TEST_F(DecodeTest, RepeatedValueRunsFillTheirCount) {
  // Values: 3 x A (repeat), B (literal), 2 x C (repeat) at both depths.
  for (int depth : {8, 16}) {
    // Bytes per value in the hand-built stream, 1 at depth 8 and 2 at depth 16.
    const int bpv = depth / 8;
    Bytes packed;
    auto put = [&](std::uint16_t v) {
      if (bpv == 2)
        bufPutInt16(packed, v);
      else
        bufPutByte(packed, static_cast<std::uint8_t>(v));
    };
    // In a value stream, a kind-true run is a repeat: one value fills count pixels. The kind-false
    // run after it is literal, with one value per pixel.
    deskRunPut(packed, 3, true);
    put(depth == 8 ? 255 : 0xFFFF);
    deskRunPut(packed, 1, false);
    put(depth == 8 ? 0 : 0x0000);
    deskRunPut(packed, 2, true);
    put(depth == 8 ? 254 : 0x8410);
    // Index 254 and 0x8410 are the third value at each depth; they widen to these colours.
    const std::uint32_t last = depth == 8 ? rgb(35, 35, 35) : rgb(132, 130, 132);
    const DeskDecodeResult r =
        decode(update(header(0, 0, 3, 2, 1, depth), runs({{6, true}}), packed));
    ASSERT_EQ(r.status, DeskDecodeStatus::kApplied) << depth;
    const std::vector<std::uint32_t> want = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, last, last};
    // Pixel i sits at (i % 3, i / 3), the row-major order of a 3-wide tile.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(level(1).at(i % 3, i / 3), want[i]) << depth << " " << i;
  }
}

TEST_F(DecodeTest, AllUnchangedMaskLeavesRectangleAndConsumesNoValues) {
  // The value stream holds a bogus run that would fail if it were used.
  const DeskDecodeResult r =
      decode(update(header(0, 0, 20, 20, 1, 16), runs({{400, false}}), literals({0x1234}, 16)));
  // An all-unchanged mask still counts as applied, not as an error, even though nothing is
  // written.
  EXPECT_EQ(r.status, DeskDecodeStatus::kApplied);
  EXPECT_TRUE(untouched());
}

TEST_F(DecodeTest, EachZoomWritesOnlyItsOwnLevel) {
  for (int zoom : {1, 2, 4}) {
    // Fresh frames for each zoom, so black pixels from an earlier iteration do not change the
    // counts.
    SetUp();
    const DeskDecodeResult r =
        decode(update(header(3, 2, 2, 2, zoom, 16), runs({{4, true}}), literals({0, 0, 0, 0}, 16)));
    ASSERT_EQ(r.status, DeskDecodeStatus::kApplied) << zoom;
    EXPECT_EQ(r.zoom, zoom);
    for (int other : {1, 2, 4}) {
      const DeskFrameBuffer& fb = level(other);
      // kPattern is nonzero, so the zero pixels are exactly the four this update wrote black.
      const auto black =
          static_cast<std::size_t>(std::count(fb.pixels.begin(), fb.pixels.end(), 0u));
      EXPECT_EQ(black, other == zoom ? 4u : 0u) << zoom << " " << other;
    }
    // (4, 3) is the bottom-right pixel of the 2 x 2 tile at (3, 2).
    EXPECT_EQ(level(zoom).at(4, 3), 0u);
  }
}

TEST_F(DecodeTest, ZoomWithoutPictureIsDroppedButAcknowledged) {
  // None of these zooms has a picture; each is refused but still acknowledged, and all four leave
  // every level as it was.
  for (int zoom : {0, 3, 8, 255}) {
    const DeskDecodeResult r =
        decode(update(header(0, 0, 2, 2, zoom, 8), runs({{4, true}}), literals({1, 2, 3, 4}, 8)));
    EXPECT_EQ(r.status, DeskDecodeStatus::kBadZoom) << zoom;
    EXPECT_TRUE(r.ack);
  }
  EXPECT_TRUE(untouched());
}

TEST_F(DecodeTest, TileOverFrameEdgeIsClipped) {
  // Zoom 4 picture is 50 x 25; a 6 x 3 tile at (47, 23) has 3 x 2 pixels inside.
  std::vector<std::uint16_t> values;
  // Values 0..17 in row-major order, so tile pixel (x, y) gets y * 6 + x. Clipped pixels still use
  // up their values.
  for (std::uint16_t i = 0; i < 18; ++i) values.push_back(i);
  const DeskDecodeResult r =
      decode(update(header(47, 23, 6, 3, 4, 8), runs({{18, true}}), literals(values, 8)));
  ASSERT_EQ(r.status, DeskDecodeStatus::kApplied);
  EXPECT_EQ(r.changed, (DeskRect{47, 23, 3, 2}));
  const DeskPalette& pal = deskPalette();
  for (int y = 0; y < 2; ++y) {
    // This is why the kept pixels read pal[y * 6 + x] even though only 3 columns are inside.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(level(4).at(47 + x, 23 + y), pal[y * 6 + x]);
  }
  // The neighbours just left of and above the tile keep the pattern.
  EXPECT_EQ(level(4).at(46, 23), kPattern);
  EXPECT_EQ(level(4).at(47, 22), kPattern);

  // Past the left and top edges too.
  const DeskDecodeResult left =
      decode(update(header(-2, -1, 4, 2, 4, 8), runs({{8, true}}), literals(values, 8)));
  ASSERT_EQ(left.status, DeskDecodeStatus::kApplied);
  EXPECT_EQ(left.changed, (DeskRect{0, 0, 2, 1}));
  EXPECT_EQ(level(4).at(0, 0), pal[6]);
  EXPECT_EQ(level(4).at(1, 0), pal[7]);
  EXPECT_EQ(level(4).at(2, 0), kPattern);
}

TEST_F(DecodeTest, ResetClearsEveryLevelAndIsNotAcknowledged) {
  Bytes reset;
  deskResetBuild(reset);
  // A reset message is ten zero bytes.
  ASSERT_EQ(reset, Bytes(10, 0));
  const DeskDecodeResult r = decode(reset);
  EXPECT_EQ(r.status, DeskDecodeStatus::kReset);
  // Unlike updates, including the refused ones above, a reset is not acknowledged.
  EXPECT_FALSE(r.ack);
  for (const auto& fb : frames_.levels) {
    EXPECT_TRUE(std::all_of(fb.pixels.begin(), fb.pixels.end(), [](auto p) { return p == 0; }));
  }
  // A long header whose depth is 0 resets as well.
  SetUp();
  // Byte 9, the depth byte of a short header, holds 200 here and marks a long header. Depth then
  // sits at byte 10 and is 0, which makes this a reset.
  const Bytes longReset = {0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0, 1, 0, 0};
  EXPECT_EQ(decode(longReset).status, DeskDecodeStatus::kReset);
  EXPECT_EQ(level(4).at(0, 0), 0u);
  EXPECT_TRUE(deskIsReset(longReset));
  // Nine zero bytes are too short to count as a reset.
  EXPECT_FALSE(deskIsReset(Bytes(9, 0)));
}

// Long header: byte 9 is 200, then depth, method, flags, reserved.
Bytes longUpdate(int depth, int method, const Bytes& runStream, const Bytes& pixelStream,
                 bool runCoded) {
  // runCoded picks the other codec; the tests pair it with method 2. As in compressed(), a failed
  // compress leaves an empty buffer.
  auto squeeze = [&](const Bytes& src) {
    if (!runCoded) return compressed(src);
    Bytes dst(runCompressBound(src.size()));
    const int n = runCompress(src.data(), dst.data(), src.size(), dst.size());
    dst.resize(static_cast<std::size_t>(std::max(n, 0)));
    return dst;
  };
  const Bytes rc = squeeze(runStream);
  const Bytes pc = squeeze(pixelStream);
  Bytes out;
  // The tile sits at (1, 2) and is 3 x 1. The bytes after it are scale 1, marker 200, depth,
  // method, flags 0x55 and reserved 0.
  for (int v : {1, 2, 3, 1}) bufPutInt16(out, static_cast<std::uint16_t>(v));  // x y w h
  for (int v : {1, 200, depth, method, 0x55, 0}) bufPutByte(out, static_cast<std::uint8_t>(v));
  for (std::size_t v :
       {runStream.size(), pixelStream.size(), pixelStream.size(), rc.size(), pc.size()}) {
    bufPutInt16(out, static_cast<std::uint16_t>(v));
  }
  bufPutBytes(out, rc.data(), rc.size());
  bufPutBytes(out, pc.data(), pc.size());
  bufPutInt32(out, kClock);
  // The trailer is the send clock followed by 7, which decoding returns as reserved.
  bufPutInt32(out, 7);
  return out;
}

TEST_F(DecodeTest, LongHeaderSelectsDepthAndExpansionMethod) {
  const Bytes mask = runs({{3, true}});
  const Bytes values = literals({0xF800, 0x07E0, 0x001F}, 16);
  for (int method : {1, 2}) {
    SetUp();
    // Method 2 gets run-coded streams and method 1 gets block-coded ones, so decoding only
    // succeeds if it picks the expansion named in the method byte.
    const Bytes payload = longUpdate(16, method, mask, values, method == 2);
    BufReader rd = bufReader(payload);
    DeskUpdateHeader hd;
    ASSERT_TRUE(deskUpdateHeaderParse(rd, hd));
    EXPECT_TRUE(hd.longHeader);
    EXPECT_EQ(hd.depth, 16);
    EXPECT_EQ(hd.method, method);
    EXPECT_EQ(hd.flags, 0x55);
    // The parser stops exactly at the end of the long header, where the compressed streams begin.
    EXPECT_EQ(rd.pos, kDeskUpdateLongHeaderSize);

    const DeskDecodeResult r = decode(payload);
    ASSERT_EQ(r.status, DeskDecodeStatus::kApplied) << method;
    EXPECT_EQ(r.reserved, 7u);
    // The three values fill x = 1..3 on row 2 of level 1.
    EXPECT_EQ(level(1).at(1, 2), rgb(255, 0, 0));
    EXPECT_EQ(level(1).at(2, 2), rgb(0, 255, 0));
    EXPECT_EQ(level(1).at(3, 2), rgb(0, 0, 255));
  }
  // An unknown method expands nothing.
  SetUp();
  // Method 3 with block-coded streams is refused as a bad stream, and nothing is written.
  EXPECT_EQ(decode(longUpdate(16, 3, mask, values, false)).status, DeskDecodeStatus::kBadStream);
  EXPECT_TRUE(untouched());
}

TEST_F(DecodeTest, NoPixelsAndUnknownDepthChangeNothingButAreAcknowledged) {
  DeskUpdateHeader hd = header(0, 0, 4, 1, 1, 16);
  Bytes noPixels;
  // The pixel stream is empty while the mask names four changed pixels.
  deskUpdateBuild(noPixels, hd, compressed(runs({{4, true}})), {}, kClock);
  const DeskDecodeResult a = decode(noPixels);
  EXPECT_EQ(a.status, DeskDecodeStatus::kNoPixels);
  EXPECT_TRUE(a.ack);
  EXPECT_EQ(a.sendClock, kClock);

  const DeskDecodeResult b =
      decode(update(header(0, 0, 4, 1, 1, 12), runs({{4, true}}), literals({1, 2, 3, 4}, 16)));
  EXPECT_EQ(b.status, DeskDecodeStatus::kUnsupportedDepth);
  EXPECT_TRUE(b.ack);
  EXPECT_TRUE(untouched());
}

TEST_F(DecodeTest, Depth24PlanesXorThePicture) {
  const std::size_t n = 6;  // 3 x 2 tile
  Bytes body;
  // One byte per pixel in each plane. The expected values show that the first plane lands in the
  // top byte of a pixel and the third in the low byte.
  const Bytes planes[3] = {Bytes(n, 0xFF), Bytes(n, 0x00), {1, 2, 3, 4, 5, 6}};
  for (const Bytes& p : planes) {
    const Bytes c = compressed(p);
    // Each plane is preceded by its compressed length as a two-byte integer.
    bufPutInt16(body, static_cast<std::uint16_t>(c.size()));
    bufPutBytes(body, c.data(), c.size());
  }
  DeskUpdateHeader hd = header(4, 4, 3, 2, 2, 24);
  hd.pixelLength = 1;
  Bytes payload;
  // The planes stand where the two streams would; their sum locates the trailer.
  deskUpdateBuild(payload, hd, body, {}, kClock);
  ASSERT_EQ(decode(payload).status, DeskDecodeStatus::kApplied);
  for (std::size_t i = 0; i < n; ++i) {
    const int x = 4 + static_cast<int>(i % 3);
    const int y = 4 + static_cast<int>(i / 3);
    // The decoded planes are XORed into the existing zoom 2 pixels. For i = 0: 0x00ABCDEF ^
    // 0x00FF0001 = 0x0054CDEE.
    EXPECT_EQ(level(2).at(x, y), kPattern ^ (0xFF0000u | static_cast<std::uint32_t>(i + 1)));
  }

  // A plane shorter than the tile is refused rather than read stale.
  SetUp();
  Bytes shortBody;
  for (int k = 0; k < 3; ++k) {
    // Each plane holds 5 bytes for a 6-pixel tile.
    const Bytes c = compressed(Bytes(n - 1, 1));
    bufPutInt16(shortBody, static_cast<std::uint16_t>(c.size()));
    bufPutBytes(shortBody, c.data(), c.size());
  }
  payload.clear();
  deskUpdateBuild(payload, hd, shortBody, {}, kClock);
  EXPECT_EQ(decode(payload).status, DeskDecodeStatus::kBadStream);
  EXPECT_TRUE(untouched());
}

// Run codes at the edges of their forms drive a full 164 x 164 tile.
TEST_F(DecodeTest, RunCodeFormsAtTheirLimitsCoverALargeTile) {
  // At 200 x 200, a 164 x 164 tile fits at zoom 1. The levels are made anew, so level 1 starts
  // black, which is why the expected unchanged pixels are 0.
  deskViewFramesCreate(frames_, 200, 200);
  const unsigned total = 164 * 164;  // 26896
  // Counts 32, 33, 8191 and 8192 sit at the edges of the one-, two- and three-byte forms. The last
  // run is 26896 - 16449 = 10447, so 32 + 8191 + 1 + 10447 = 18671 pixels change.
  const std::vector<std::pair<unsigned, bool>> mask = {
      {32, true},    {33, false}, {8191, true},
      {8192, false}, {1, true},   {total - 32 - 33 - 8191 - 8192 - 1, true}};
  Bytes runStream;
  unsigned changed = 0;
  for (auto [c, k] : mask) {
    deskRunPut(runStream, c, k);
    if (k) changed += c;
  }
  // Values: a repeat of 8192, a repeat of 33, literals for the rest.
  Bytes packed;
  deskRunPut(packed, 8192, true);
  bufPutByte(packed, 10);
  deskRunPut(packed, 33, true);
  bufPutByte(packed, 20);
  // 18671 - 8192 - 33 = 10446 literal values.
  const unsigned rest = changed - 8192 - 33;
  deskRunPut(packed, rest, false);
  for (unsigned i = 0; i < rest; ++i) bufPutByte(packed, 30);
  ASSERT_EQ(decode(update(header(0, 0, 164, 164, 1, 8), runStream, packed)).status,
            DeskDecodeStatus::kApplied);

  // Expected picture by walking the same runs.
  std::vector<std::uint32_t> want;
  std::vector<std::uint32_t> values;
  values.insert(values.end(), 8192, deskPalette()[10]);
  values.insert(values.end(), 33, deskPalette()[20]);
  values.insert(values.end(), rest, deskPalette()[30]);
  std::size_t v = 0;
  for (auto [c, k] : mask) {
    // Changed pixels use up the values in order; unchanged pixels expect black.
    for (unsigned i = 0; i < c; ++i) want.push_back(k ? values[v++] : 0u);
  }
  for (unsigned i = 0; i < total; ++i) {
    ASSERT_EQ(level(1).at(static_cast<int>(i % 164), static_cast<int>(i / 164)), want[i]) << i;
  }
}

// Random tiles against a model of the picture, at every depth and zoom.
TEST_F(DecodeTest, RandomTilesMatchAModelPicture) {
  // A fixed seed makes every run see the same tiles.
  std::mt19937 rng(7);
  for (int zoom : {1, 2, 4}) {
    for (int depth : {8, 16}) {
      SetUp();
      DeskFrameBuffer& fb = level(zoom);
      std::vector<std::uint32_t> model = fb.pixels;
      for (int round = 0; round < 40; ++round) {
        const int w = 1 + static_cast<int>(rng() % 60);
        const int h = 1 + static_cast<int>(rng() % 40);
        // x ranges over -5..width + 4 and y likewise, so some tiles clip at an edge and some miss
        // the picture entirely.
        const int x = static_cast<int>(rng() % static_cast<unsigned>(fb.width + 10)) - 5;
        const int y = static_cast<int>(rng() % static_cast<unsigned>(fb.height + 10)) - 5;
        std::vector<int> next(static_cast<std::size_t>(w * h));
        for (int& p : next) {
          // About one pixel in three is left unchanged (-1); the others get a random value in the
          // depth's range.
          p = rng() % 3 == 0 ? -1 : static_cast<int>(rng() % (depth == 8 ? 256 : 65536));
        }
        const Encoded e = encode(next, depth);
        const DeskDecodeResult r =
            decode(update(header(x, y, w, h, zoom, depth), e.runStream, e.pixelStream));
        // A tile with no overlap at all must be refused as kBadRect; any overlap must apply.
        const bool inside = x < fb.width && y < fb.height && x + w > 0 && y + h > 0;
        if (!inside) {
          EXPECT_EQ(r.status, DeskDecodeStatus::kBadRect);
          continue;
        }
        ASSERT_EQ(r.status, DeskDecodeStatus::kApplied);
        for (int ty = 0; ty < h; ++ty) {
          for (int tx = 0; tx < w; ++tx) {
            const int v = next[static_cast<std::size_t>(ty * w + tx)];
            // Unchanged and clipped pixels leave the model as it is.
            if (v < 0 || x + tx < 0 || y + ty < 0 || x + tx >= fb.width || y + ty >= fb.height)
              continue;
            // The model widens values with the same palette and 565 conversion the decoder's
            // public helpers give.
            model[static_cast<std::size_t>((y + ty) * fb.width + x + tx)] =
                depth == 8 ? deskPalette()[static_cast<std::size_t>(v)]
                           : deskRgb565ToRgb(static_cast<std::uint16_t>(v));
          }
        }
        ASSERT_EQ(fb.pixels, model) << zoom << " " << depth << " round " << round;
      }
    }
  }
}

// ---- Malformed input: dropped whole, nothing written (ASan watches) ----

TEST_F(DecodeTest, EveryTruncationIsDroppedWithoutAck) {
  const Encoded e = encode({1, 2, -1, 4, 5, 6, -1, -1, 9}, 16);
  const Bytes payload = update(header(5, 5, 3, 3, 1, 16), e.runStream, e.pixelStream);
  // Every prefix, from empty up to one byte short of the whole payload.
  for (std::size_t n = 0; n < payload.size(); ++n) {
    // An exact-size copy, so ASan sees any read past the end.
    const Bytes cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
    const DeskDecodeResult r = decode(cut);
    EXPECT_EQ(r.status, DeskDecodeStatus::kMalformed) << n;
    EXPECT_FALSE(r.ack) << n;
  }
  EXPECT_TRUE(untouched());
  // The whole payload still applies, so each failure above came from the cut alone.
  EXPECT_EQ(decode(payload).status, DeskDecodeStatus::kApplied);
}

TEST_F(DecodeTest, InconsistentUpdatesAreDroppedWhole) {
  const std::vector<std::uint16_t> four = {1, 2, 3, 4};
  struct Case {
    const char* what;
    Bytes payload;
    DeskDecodeStatus want;
  };
  Bytes lyingLength = update(header(0, 0, 2, 2, 1, 8), runs({{4, true}}), literals(four, 8));
  // Multi-byte fields are big-endian, as the header round trip shows, so 0x7F in the high byte
  // makes this length at least 0x7F00.
  lyingLength[16] = 0x7F;  // run compressed: far more than the payload holds
  Bytes corrupt = update(header(0, 0, 2, 2, 1, 8), runs({{4, true}}), literals(four, 8));
  corrupt[20] = 0x13;  // neither compressed nor stored
  Bytes cutValues;     // a literal run that claims more bytes than follow
  deskRunPut(cutValues, 5, false);
  bufPutBytes(cutValues, "\1\2\3", 3);
  Bytes cutRepeat;  // a repeat run without its value
  deskRunPut(cutRepeat, 5, true);
  // Low bits 01 select the two-byte form, so a single byte is incomplete.
  Bytes cutCode = {0x01};  // two-byte code missing its second byte

  // Traces: 2 + 3 = 5 mask pixels for a 4-pixel tile; 3 values for 4 changed pixels. x = 201 and y
  // = 103 are just past the level's edges, and x = -2 with w = 2 ends at column 0. 164 is the
  // largest tile side, so a width of 165 is refused.
  const std::vector<Case> cases = {
      {"run compressed past the payload", lyingLength, DeskDecodeStatus::kMalformed},
      {"stream that does not expand", corrupt, DeskDecodeStatus::kBadStream},
      {"mask past the tile",
       update(header(0, 0, 2, 2, 1, 8), runs({{2, false}, {3, true}}), literals(four, 8)),
       DeskDecodeStatus::kBadStream},
      {"mask wants more values than decoded",
       update(header(0, 0, 2, 2, 1, 8), runs({{4, true}}), literals({1, 2, 3}, 8)),
       DeskDecodeStatus::kBadStream},
      {"literal run cut short", update(header(0, 0, 2, 2, 1, 8), runs({{4, true}}), cutValues),
       DeskDecodeStatus::kBadStream},
      {"repeat run without value", update(header(0, 0, 2, 2, 1, 16), runs({{4, true}}), cutRepeat),
       DeskDecodeStatus::kBadStream},
      {"value code cut short", update(header(0, 0, 2, 2, 1, 8), runs({{4, true}}), cutCode),
       DeskDecodeStatus::kBadStream},
      {"mask code cut short", update(header(0, 0, 2, 2, 1, 8), cutCode, literals(four, 8)),
       DeskDecodeStatus::kBadStream},
      {"odd byte of a 16-bit literal",
       update(header(0, 0, 2, 2, 1, 16), runs({{4, true}}), literals(four, 8)),
       DeskDecodeStatus::kBadStream},
      {"right of the frame",
       update(header(201, 0, 2, 2, 1, 8), runs({{4, true}}), literals(four, 8)),
       DeskDecodeStatus::kBadRect},
      {"below the frame", update(header(0, 103, 2, 2, 1, 8), runs({{4, true}}), literals(four, 8)),
       DeskDecodeStatus::kBadRect},
      {"left of the frame", update(header(-2, 0, 2, 2, 1, 8), runs({{4, true}}), literals(four, 8)),
       DeskDecodeStatus::kBadRect},
      {"far off, near int16 limits",
       update(header(32767, 32767, 32767, 32767, 1, 8), runs({{4, true}}), literals(four, 8)),
       DeskDecodeStatus::kBadRect},
      {"zero width", update(header(0, 0, 0, 2, 1, 8), runs({{4, true}}), literals(four, 8)),
       DeskDecodeStatus::kBadRect},
      {"negative height", update(header(0, 0, 2, -2, 1, 8), runs({{4, true}}), literals(four, 8)),
       DeskDecodeStatus::kBadRect},
      {"larger than a tile",
       update(header(0, 0, 165, 164, 1, 8), runs({{4, true}}), literals(four, 8)),
       DeskDecodeStatus::kBadRect},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh pattern frames, so untouched() judges that case alone.
    SetUp();
    const DeskDecodeResult r = decode(c.payload);
    EXPECT_EQ(r.status, c.want) << c.what;
    // A refused update reports an empty changed rectangle.
    EXPECT_TRUE(r.changed.empty()) << c.what;
    EXPECT_TRUE(untouched()) << c.what;
  }
}

TEST_F(DecodeTest, ValueListOverflowIsRefused) {
  // Repeat runs adding up past the 80,000-byte list of decoded values.
  Bytes packed;
  for (int i = 0; i < 2; ++i) {
    // Two repeat runs of 65535 one-byte values expand to 131070 values, well past the list limit
    // and the 16 the mask needs.
    deskRunPut(packed, 65535, true);
    bufPutByte(packed, 9);
  }
  EXPECT_EQ(decode(update(header(0, 0, 4, 4, 1, 8), runs({{16, true}}), packed)).status,
            DeskDecodeStatus::kBadStream);
  EXPECT_TRUE(untouched());
}

TEST(DecodeEmptyFrame, UpdatesForAZeroSizedPictureAreDropped) {
  DeskViewFrames frames;
  // 3 / 4 rounds down to 0, so at zoom 4 no tile can overlap the picture.
  deskViewFramesCreate(frames, 3, 3);  // zoom 4 picture is 0 x 0
  DeskDecoder dec;
  const Bytes payload = update(header(0, 0, 1, 1, 4, 8), runs({{1, true}}), literals({7}, 8));
  EXPECT_EQ(deskDecodeUpdate(dec, frames, payload).status, DeskDecodeStatus::kBadRect);
}

// A session's pictures take memory only once they are used: the one on
// display, or one an update is for. A new size drops them all.
TEST(DeskViewFrames, ALevelIsMadeWhenShownOrWrittenAndNotBefore) {
  DeskViewFrames frames;
  deskViewFramesCreate(frames, 640, 480);
  for (const auto& fb : frames.levels) EXPECT_TRUE(fb.pixels.empty());
  const DeskViewFrames& seen = frames;
  // The const lookup returns the level without allocating its pixels.
  EXPECT_TRUE(deskViewFrame(seen, 1)->pixels.empty()) << "looking does not make it";

  DeskDecoder dec;
  const Bytes quarter = update(header(4, 4, 2, 1, 4, 8), runs({{2, true}}), literals({9, 9}, 8));
  // The update at zoom 4 makes only levels[2]; levels 0, 1 and 2 belong to zooms 1, 2 and 4.
  EXPECT_EQ(deskDecodeUpdate(dec, frames, quarter).status, DeskDecodeStatus::kApplied);
  EXPECT_TRUE(frames.levels[0].pixels.empty());
  EXPECT_TRUE(frames.levels[1].pixels.empty());
  // 640 / 4 by 480 / 4 pixels.
  ASSERT_EQ(frames.levels[2].pixels.size(), 160u * 120u);
  // The tile at (4, 4) is 2 wide, so its second pixel is (5, 4).
  EXPECT_EQ(frames.levels[2].at(5, 4), deskPalette()[9]);

  // The non-const lookup allocates the level at full size.
  DeskFrameBuffer* shown = deskViewFrame(frames, 1);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->width, 640);
  EXPECT_EQ(shown->pixels.size(), 640u * 480u);
  EXPECT_EQ(shown->at(639, 479), 0u) << "black until an update comes";

  Bytes reset;
  deskResetBuild(reset);
  EXPECT_EQ(deskDecodeUpdate(dec, frames, reset).status, DeskDecodeStatus::kReset);
  // A reset clears the levels already made but makes no new one.
  EXPECT_TRUE(frames.levels[1].pixels.empty()) << "a reset makes nothing";
  EXPECT_EQ(frames.levels[2].at(5, 4), 0u);

  // A new remote size drops every level made so far.
  deskViewFramesCreate(frames, 320, 200);
  for (const auto& fb : frames.levels) EXPECT_TRUE(fb.pixels.empty());
  EXPECT_EQ(deskViewFrame(frames, 2)->width, 160);
}

TEST(DeskViewFrames, ScreenSizesAViewerShowsAreBoundedBySideAndPixels) {
  const struct {
    int w, h;
    bool allowed;
  } cases[] = {
      {1, 1, true},         {1920, 1080, true},  {7680, 4320, true},    {8192, 8192, true},
      {16384, 4096, true},  {4096, 16384, true}, {16385, 1, false},     {1, 16385, false},
      {16384, 4097, false}, {8193, 8192, false}, {32767, 32767, false}, {0, 480, false},
      {640, 0, false},      {-640, 480, false},  {640, -480, false},
  };
  // Each side may be at most 16384, and the total at most 8192 * 8192 = 16384 * 4096 pixels; 16384
  // x 4097 and 8193 x 8192 go over that total. Zero or negative sides are refused.
  for (const auto& c : cases)
    EXPECT_EQ(deskScreenSizeAllowed(c.w, c.h), c.allowed) << c.w << " x " << c.h;
}

// ---- Protocol definitions shared with the host ----

TEST(DeskProtocol, MessageTableNamesEachCodeOnce) {
  const std::vector<std::pair<int, std::string_view>> known = {
      {0, "DESK_FRAME_ACK"},   {1, "DESK_TEXT"},
      {8, "DESK_VIEW_START"},  {12, "DESK_SET_DEPTH"},
      {17, "DESK_CLOSE"},      {31, "DESK_SET_COLOUR_MODE"},
      {34, "DESK_PROTECT_ON"}, {44, "DESK_MONITOR_CHANGED"},
      {100, "DESK_IDLE"},      {102, "DESK_UPDATE_ACK"}};
  for (auto [code, name] : known) EXPECT_EQ(deskMessageName(code), name) << code;
  EXPECT_EQ(DESK_SET_COLOUR_MODE, 31);
  int count = 0;
  // The scan runs one past each end of 0..255, and those two codes are also checked unknown below.
  for (int code = -1; code <= 256; ++code) count += deskMessageKnown(code) ? 1 : 0;
  EXPECT_EQ(count, 23);  // the table has 23 entries; all other codes are ignored
  for (int code : {9, 10, 11, 18, 103, 200, 255, -1, 256}) EXPECT_FALSE(deskMessageKnown(code));
}

TEST(DeskProtocol, OsTagsMapToCodes) {
  const std::vector<std::pair<std::string_view, DeskOs>> tags = {{"MAC9", kDeskOsMac9},
                                                                 {"WINDOWS", kDeskOsWindows},
                                                                 {"PALM", kDeskOsPalm},
                                                                 {"MACX", kDeskOsMacX}};
  for (auto [tag, code] : tags) {
    EXPECT_EQ(deskOsCode(tag), code);
    EXPECT_EQ(deskOsTag(code), tag);
  }
  EXPECT_EQ(kDeskOsMac9, 1);
  EXPECT_EQ(kDeskOsMacX, 4);
  // Tags match exactly and case-sensitively; a trailing space or an unlisted tag gives
  // kDeskOsUnknown.
  for (std::string_view bad : {"", "mac9", "WINDOWS ", "LINUX"}) {
    EXPECT_EQ(deskOsCode(bad), kDeskOsUnknown) << bad;
  }
  // Code 0 has no tag.
  EXPECT_TRUE(deskOsTag(0).empty());
}

TEST(DeskProtocol, PaletteEntries) {
  const DeskPalette& p = deskPalette();
  EXPECT_EQ(p[0], 0u);
  // Indices are written in the a * 35 + b * 5 + c form that Depth8LooksValuesUpInThePalette also
  // uses.
  EXPECT_EQ(p[6 * 35 + 6 * 5 + 4], rgb(252, 252, 252));
  EXPECT_EQ(p[2 * 35 + 0 * 5 + 3], rgb(84, 0, 189));
  EXPECT_EQ(p[245], 0u);
  const std::uint32_t greys[] = {0, 36, 72, 109, 145, 182, 218, 255, 35};
  // Entries 246..254 are a grey ramp that ends with 35 at 254; 245 is black and 255 is white.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(p[246 + k], rgb(greys[k], greys[k], greys[k])) << k;
  EXPECT_EQ(p[255], 0xFFFFFFu);
}

TEST(DeskProtocol, RunCodeFormsAtTheirLimits) {
  struct Case {
    unsigned count;
    bool kind;
    Bytes bytes;
  };
  // From the cases: the one-byte form (1..32) has low bits 00, bit 2 for kind, and count - 1 in
  // the top five bits (32 true: 31 << 3 | 4 = 0xFC). The two-byte form (33..8191) has low bits 01
  // with count >> 8 on top and the low byte next (256 true: 0x0D, 0x00). The three-byte form has
  // low bits 10, then the count as a big-endian two-byte integer.
  const std::vector<Case> cases = {
      {1, false, {0x00}},
      {1, true, {0x04}},
      {32, false, {0xF8}},
      {32, true, {0xFC}},
      {33, false, {0x01, 33}},
      {256, true, {0x0D, 0x00}},
      {8191, false, {0xF9, 0xFF}},
      {8191, true, {0xFD, 0xFF}},
      {8192, false, {0x02, 0x20, 0x00}},
      {65535, true, {0x06, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_TRUE(deskRunPut(out, c.count, c.kind));
    EXPECT_EQ(out, c.bytes) << c.count;
    // The code size depends on the count alone and matches the bytes written.
    EXPECT_EQ(deskRunCodeSize(c.count), c.bytes.size());
    std::size_t pos = 0;
    DeskRun run;
    ASSERT_TRUE(deskRunRead(out.data(), out.size(), pos, run));
    EXPECT_EQ(run.count, c.count);
    EXPECT_EQ(run.kind, c.kind);
    EXPECT_EQ(pos, out.size());
    // Cut short by one byte: refused without moving.
    pos = 0;
    // Reading a code one byte short is refused, and pos stays where it was.
    EXPECT_FALSE(deskRunRead(out.data(), out.size() - 1, pos, run));
    EXPECT_EQ(pos, 0u);
    // A writer with one byte too little room writes nothing.
    std::uint8_t tight[3] = {0xEE, 0xEE, 0xEE};
    std::size_t wpos = 0;
    // Writing with one byte too little room fails, and wpos stays 0.
    EXPECT_FALSE(deskRunWrite(tight, c.bytes.size() - 1, wpos, c.count, c.kind));
    EXPECT_EQ(wpos, 0u);
  }
  Bytes out;
  // Counts outside 1..65535 are refused, and nothing is appended.
  EXPECT_FALSE(deskRunPut(out, 0, false));
  EXPECT_FALSE(deskRunPut(out, 65536, true));
  EXPECT_TRUE(out.empty());
}

TEST(DeskProtocol, RunCodeLowBitsThreeReadsAsTwoByteForm) {
  const Bytes code = {0x0F, 0x34};  // (0x0F >> 3) << 8 | 0x34, kind 1
  std::size_t pos = 0;
  DeskRun run;
  ASSERT_TRUE(deskRunRead(code.data(), code.size(), pos, run));
  // 0x0F has low bits 11, kind bit set and 1 on top, so the count is 1 << 8 | 0x34.
  EXPECT_EQ(run.count, 0x134u);
  EXPECT_TRUE(run.kind);
  EXPECT_EQ(pos, 2u);
}

TEST(DeskProtocol, UpdateHeaderRoundTrip) {
  DeskUpdateHeader hd = header(-3, 700, 164, 41, 2, 16);
  hd.runLength = 1;
  hd.pixelLength = 0xFFFF;
  hd.changedLength = 0x1234;
  hd.runCompressed = 0;
  hd.pixelCompressed = 0;
  Bytes out;
  deskUpdateHeaderBuild(out, hd);
  ASSERT_EQ(out.size(), kDeskUpdateHeaderSize);
  // -3 is stored big-endian in two's complement as 0xFFFD.
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFD);
  // In a short header byte 9 holds the depth; a long header puts its marker there.
  EXPECT_EQ(out[9], 16);
  BufReader r = bufReader(out);
  DeskUpdateHeader back;
  ASSERT_TRUE(deskUpdateHeaderParse(r, back));
  EXPECT_EQ(back.x, -3);
  EXPECT_EQ(back.y, 700);
  EXPECT_EQ(back.w, 164);
  EXPECT_EQ(back.h, 41);
  EXPECT_EQ(back.scale, 2);
  // A short header carries no method byte and parses as kDeskMethodBlock.
  EXPECT_EQ(back.method, kDeskMethodBlock);
  EXPECT_FALSE(back.longHeader);
  EXPECT_EQ(back.pixelLength, 0xFFFF);
  EXPECT_EQ(back.changedLength, 0x1234);
  // Every header prefix shorter than the full size is refused.
  for (std::size_t n = 0; n < out.size(); ++n) {
    BufReader cut = bufReader(out.data(), n);
    EXPECT_FALSE(deskUpdateHeaderParse(cut, back)) << n;
  }
}

TEST(DeskProtocol, PointerFrames) {
  Bytes out;
  deskPointerBuild(out, {0, 1023, -1, kDeskButtonLeft | kDeskButtonRight});
  // The layout is a kind byte, x and y as big-endian two-byte integers (1023 as 0x03FF, -1 as
  // 0xFFFF), a button byte (the two buttons together make 5) and a trailing zero two-byte integer.
  EXPECT_EQ(out, (Bytes{0, 0x03, 0xFF, 0xFF, 0xFF, 5, 0, 0}));
  DeskPointer p;
  ASSERT_TRUE(deskPointerParse(out, p));
  EXPECT_EQ(p.x, 1023);
  EXPECT_EQ(p.y, -1);
  EXPECT_EQ(p.buttons, 5);
  EXPECT_TRUE(deskPointerParse(std::span(out).first(6), p));  // trailing int16 optional
  EXPECT_FALSE(deskPointerParse(std::span(out).first(5), p));

  out.clear();
  // A kind 3 frame is only the kind and coordinates, 5 bytes; buttons 7 is not written and parses
  // back as 0.
  deskPointerBuild(out, {3, 10, 20, 7});
  EXPECT_EQ(out.size(), 5u);
  ASSERT_TRUE(deskPointerParse(out, p));
  EXPECT_EQ(p.kind, 3);
  EXPECT_EQ(p.buttons, 0);
  EXPECT_FALSE(deskPointerParse(std::span(out).first(4), p));
}

TEST(DeskProtocol, KeyFrames) {
  Bytes out;
  deskKeyBuild(out, {'a', 0, kDeskModShift | kDeskModAlt, true});
  // The character 'a' fills bytes 0-1, and the last byte carries the modifiers 0x11.
  EXPECT_EQ(out, (Bytes{0, 'a', 0, 0x11}));
  DeskKey k;
  ASSERT_TRUE(deskKeyParse(out, k));
  EXPECT_EQ(k.character, 'a');
  EXPECT_EQ(k.modifiers, 0x11);

  out.clear();
  deskKeyBuild(out, {0, 0x70, 0, false});
  // Without modifiers, the trailing bytes carry the key code 0x70, and parsing reports
  // hasModifiers false.
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0x70}));
  ASSERT_TRUE(deskKeyParse(out, k));
  EXPECT_EQ(k.keyCode, 0x70);
  EXPECT_FALSE(k.hasModifiers);
  // Frames of 3 or 1 bytes are refused.
  EXPECT_FALSE(deskKeyParse(std::span(out).first(3), k));
  EXPECT_FALSE(deskKeyParse(std::span(out).first(1), k));
}

}  // namespace
}  // namespace nuvro
