// Pixel conversion, colour reduction, difference coding and packing of
// screen updates.
#include <gtest/gtest.h>
#include <cstring>

#include <vector>

#include "desk/desk_protocol.h"
#include "share/encode.h"
#include "wire/block_codec.h"

namespace nuvro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Output of one difference-coding call: the run codes and the bytes of the pixels that changed,
// both cut to the lengths the coder reports.
struct Coded {
  Bytes runs, changed;
};

// Pixel count is bytes divided by bytes per pixel, so 8 bytes at depth 16 give n = 4. The run
// buffer is fixed at 64 bytes, which is enough for every case here. Both buffers are then cut to
// d.runBytes and d.changedBytes, so each comparison sees exactly what the coder wrote.
Coded diff(const Bytes& fresh, const Bytes& old, int depth) {
  Coded c;
  c.runs.resize(64);
  c.changed.resize(fresh.size());
  DiffOut d;
  const std::size_t n = fresh.size() / (depth / 8);
  const bool ok = depth == 16 ? diffCode16(fresh.data(), old.data(), n, c.runs, c.changed, d)
                              : diffCode8(fresh.data(), old.data(), n, c.runs, c.changed, d);
  EXPECT_TRUE(ok);
  c.runs.resize(d.runBytes);
  c.changed.resize(d.changedBytes);
  return c;
}

// One-byte run codes: (count - 1) << 3, kind in bit 2.
constexpr std::uint8_t same(int count) { return static_cast<std::uint8_t>((count - 1) << 3); }
// Changed runs set bit 2 on the same layout: changed(3) is (2 << 3) | 4 = 20, and same(1) is 0.
constexpr std::uint8_t changed(int count) { return static_cast<std::uint8_t>(same(count) | 4); }

// Four 16-bit pixels where only the third differs give an unchanged run of 2, a changed run of 1
// and an unchanged run of 1. The changed list holds only that pixel's two bytes.
TEST(DiffCode, Depth16OnlyThirdPixelChanged) {
  const Bytes old = {0, 1, 0, 2, 0, 3, 0, 4};
  const Bytes fresh = {0, 1, 0, 2, 0xAB, 0xCD, 0, 4};
  const Coded c = diff(fresh, old, 16);
  EXPECT_EQ(c.runs, (Bytes{same(2), changed(1), same(1)}));
  EXPECT_EQ(c.changed, (Bytes{0xAB, 0xCD}));
}

// At depth 8, one unchanged pixel between two changed ones joins the changed run, and its byte
// goes into the changed list. Two unchanged pixels in a row stay an unchanged run. A single
// unchanged pixel at the start or end is not absorbed.
TEST(DiffCode, Depth8AbsorbsSingleUnchangedPixelBetweenChanges) {
  struct Case {
    const char* name;
    Bytes old, fresh, runs, list;
  };
  const Case cases[] = {
      {"changed equal changed", {0, 0, 0}, {1, 0, 2}, {changed(3)}, {1, 0, 2}},
      {"changed equal equal changed",
       {0, 0, 0, 0},
       {1, 0, 0, 2},
       {changed(1), same(2), changed(1)},
       {1, 2}},
      {"equal then changed: nothing to absorb into", {0, 0}, {0, 5}, {same(1), changed(1)}, {5}},
      {"changed then one trailing equal", {0, 0}, {5, 0}, {changed(1), same(1)}, {5}},
      {"two absorptions in one run",
       {0, 0, 0, 0, 0},
       {1, 0, 2, 0, 3},
       {changed(5)},
       {1, 0, 2, 0, 3}},
      {"nothing changed", {7, 7, 7}, {7, 7, 7}, {same(3)}, {}},
  };
  for (const Case& k : cases) {
    const Coded c = diff(k.fresh, k.old, 8);
    EXPECT_EQ(c.runs, k.runs) << k.name;
    EXPECT_EQ(c.changed, k.list) << k.name;
  }
}

// Runs too long for the one-byte form use longer codes, and these expectations fix their bytes.
TEST(DiffCode, LongRunsUseTwoAndThreeByteCodes) {
  Bytes old(10000 * 2, 0), fresh = old;
  // The expected three-byte code for 9999 is a byte 2 followed by the count, high byte first:
  // 0x27, 0x0F.
  fresh[0] = 1;  // one changed pixel, then 9999 unchanged (a three-byte code)
  Coded c = diff(fresh, old, 16);
  EXPECT_EQ(c.runs, (Bytes{changed(1), 2, 9999 >> 8, 9999 & 255}));

  Bytes old8(100, 0), fresh8(100, 9);
  c = diff(fresh8, old8, 8);
  // 100 changed 8-bit pixels expect a two-byte code: first byte 5 (kind bit 4 plus bit 0), then
  // the count 100.
  EXPECT_EQ(c.runs, (Bytes{static_cast<std::uint8_t>(0 << 3 | 4 | 1), 100}));
}

// Output is sized by packedBound for the list length. A negative result fails the check before the
// vector is cut to the returned length.
Bytes pack(const Bytes& list, int depth) {
  Bytes out(packedBound(list.size()));
  const long n = packChanged(list.data(), list.size(), depth, out);
  EXPECT_GE(n, 0);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// In packed output the same code bytes mean repeat (bit 2 set, followed by one value) or literal
// (bit 2 clear, followed by count values).
TEST(PackChanged, RunsAndLiteralsPerDepth) {
  // Depth 16: A A B -> repeated 2 x A, then literal B.
  EXPECT_EQ(pack({0x12, 0x34, 0x12, 0x34, 0x56, 0x78}, 16),
            (Bytes{changed(2), 0x12, 0x34, same(1), 0x56, 0x78}));
  // Depth 8: a pair stays literal, three in a row repeat.
  EXPECT_EQ(pack({0xA, 0xA, 0xB}, 8), (Bytes{same(3), 0xA, 0xA, 0xB}));
  // Three 0xA become a repeat of 3 plus one 0xA, then a literal of 1 carrying 0xB.
  EXPECT_EQ(pack({0xA, 0xA, 0xA, 0xB}, 8), (Bytes{changed(3), 0xA, same(1), 0xB}));
  // 1, 2 stay literal, four 3s repeat, and the pair of 4s stays literal, so the output is 8 bytes.
  EXPECT_EQ(pack({1, 2, 3, 3, 3, 3, 4, 4}, 8),
            (Bytes{same(2), 1, 2, changed(4), 3, same(2), 4, 4}));
}

// Either output would need more room than given: a run needs at least a code and a value (2 bytes
// > 1), and four literals need a code plus four bytes (5 > 3). Both calls must return -1.
TEST(PackChanged, RefusesAnOutputThatIsTooSmall) {
  const Bytes list(100, 0);
  Bytes out(1);
  EXPECT_EQ(packChanged(list.data(), list.size(), 8, out), -1);
  const Bytes lits = {1, 2, 3, 4};
  Bytes small(3);
  EXPECT_EQ(packChanged(lits.data(), lits.size(), 8, small), -1);
}

// Worked expectations. At 1 bit grey, (200+100+50)/3 is about 116, giving black, while a mean of
// 150 gives white. At 6 bits each channel goes to 0, 85, 170 or 255, so 191 becomes 170 and 64
// becomes 85. At 3 bits 128 rounds up and 127 down. At 16 bits colours pass through. At 8 bits
// grey the mean 20 is used.
TEST(ColourModes, ReductionAndPacking) {
  struct Case {
    Rgb in;
    ColourMode mode;
    Rgb reduced;
  };
  const Case cases[] = {
      {{200, 100, 50}, {1, true}, {0, 0, 0}},         // grey mean 116 is below 128
      {{200, 150, 100}, {1, true}, {255, 255, 255}},  // mean 150
      {{191, 64, 0}, {6, false}, {170, 85, 0}},      {{191, 191, 191}, {6, true}, {170, 170, 170}},
      {{128, 127, 0}, {3, false}, {255, 0, 0}},      {{10, 20, 30}, {16, false}, {10, 20, 30}},
      {{10, 20, 30}, {8, true}, {20, 20, 20}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(reduceColour(k.in, k.mode), k.reduced)
        << int(k.in.r) << "," << int(k.in.g) << "," << int(k.in.b) << " bits " << k.mode.bits;
  }
  EXPECT_EQ(packPalette({255, 255, 255}), 253);
  // The 5-6-5 packing puts red in the top five bits, so pure red is 0xF800 and white fills all
  // sixteen bits.
  EXPECT_EQ(packRgb565({255, 255, 255}), 0xFFFF);
  EXPECT_EQ(packPalette({0, 0, 0}), 0);
  EXPECT_EQ(packPalette({255, 0, 0}), 5 * 35);
  EXPECT_EQ(packRgb565({255, 0, 0}), 0xF800);
}

// Every entry of colourTable() is checked, and none may be 245, 254 or 255.
TEST(ColourModes, ColourTableNeverUsesTheUnsentIndices) {
  for (std::uint8_t v : colourTable()) {
    EXPECT_NE(v, 245);
    EXPECT_NE(v, 254);
    EXPECT_NE(v, 255);
  }
}

// Channel triples here follow the 5-6-5 layout, red {11, 31, 5} at bit 11. Each channel is widened
// to the 0..255 range.
TEST(ReadScreenPixel, WidensEveryLayout) {
  ScreenFormat f;
  f.bytesPerPixel = 2;
  f.red = {11, 31, 5};
  f.green = {5, 63, 6};
  f.blue = {0, 31, 5};
  const std::uint8_t white565[2] = {0xFF, 0xFF};
  EXPECT_EQ(readScreenPixel(f, white565), (Rgb{255, 255, 255}));
  // By default the pixel bytes are read low byte first, so 0x00, 0xF8 is 0xF800, full red, which
  // widens to 255.
  const std::uint8_t red565[2] = {0x00, 0xF8};  // little-endian 0xF800
  EXPECT_EQ(readScreenPixel(f, red565), (Rgb{255, 0, 0}));

  f.bytesPerPixel = 3;
  f.red = {16, 255, 8};
  f.green = {8, 255, 8};
  f.blue = {0, 255, 8};
  const std::uint8_t bgr[3] = {0x30, 0x20, 0x10};
  EXPECT_EQ(readScreenPixel(f, bgr), (Rgb{0x10, 0x20, 0x30}));
  // msbFirst reads the same three bytes high byte first, so red takes 0x30 instead of 0x10.
  f.msbFirst = true;
  EXPECT_EQ(readScreenPixel(f, bgr), (Rgb{0x30, 0x20, 0x10}));

  f.bytesPerPixel = 1;
  // One-byte pixels are indices into colormap, and the 0xRRGGBB entry splits into its three
  // channels.
  f.colormap[7] = 0x123456;
  const std::uint8_t idx = 7;
  EXPECT_EQ(readScreenPixel(f, &idx), (Rgb{0x12, 0x34, 0x56}));
}

// 257 pixels are converted as a row and compared with the per-pixel value one by one.
TEST(PixelConverter, RowsOfEveryModeMatchThePixelByPixelValue) {
  // The common 0x00RRGGBB screen has a fast row path; every mode must give
  // what the per-pixel conversion gives.
  ScreenFormat f;
  f.bytesPerPixel = 4;
  f.bitsPerPixel = 32;
  f.red = {16, 255, 8};
  f.green = {8, 255, 8};
  f.blue = {0, 255, 8};
  std::vector<std::uint8_t> src(4 * 257);
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator takes bits 16 and up of each step, so the same
  // pseudo-random pixels come back on every run.
  for (auto& b : src) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  const ColourMode modes[] = {{16, false}, {16, true}, {8, false},
                              {6, false},  {3, true},  {1, true}};
  for (const ColourMode& m : modes) {
    // Only the 16-bit mode writes two bytes per pixel; every other mode writes one.
    const int depth = m.bits == 16 ? 16 : 8;
    const PixelConverter conv(f, m, depth);
    std::vector<std::uint8_t> row(257 * depth / 8);
    conv.convertRow(src.data(), 257, row.data());
    for (int i = 0; i < 257; ++i) {
      const std::uint16_t want = conv.value(&src[4 * i]);
      // Row output at depth 16 is compared high byte first.
      const std::uint16_t got =
          depth == 16 ? static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
      ASSERT_EQ(got, want) << "mode " << m.bits << (m.grey ? " grey" : "") << ", pixel " << i;
    }
  }
}

// 16-bit pixels here are stored high byte first, so 0xF8, 0 has red 31. The last argument gives
// the number of halvings: 1 takes 3 x 2 to 1 x 1, and the odd third column is dropped.
TEST(ScaleDown, AveragesAtDepth16AndBlendsAtDepth8) {
  // 2x2 of (31,0,0),(31,0,0),(0,0,0),(0,0,0) red in 5 bits -> 62 >> 2 = 15.
  Bytes px = {0xF8, 0, 0xF8, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 3 wide, 2 high
  int w = 3, h = 2;
  scaleDown16(px.data(), w, h, 1);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(px[0] << 8 | px[1], 15 << 11);

  // Three halvings take 8 x 8 to 1 x 1, and all-white input stays 253.
  Bytes p8(8 * 8, 253);  // all white
  w = h = 8;
  scaleDown8(p8.data(), w, h, 3);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(p8[0], 253);
  // Mixing palette black and white must give a palette grey (249), not either input.
  Bytes mix = {0, 253, 0, 253};  // black and white -> a middle grey
  w = h = 2;
  scaleDown8(mix.data(), w, h, 1);
  EXPECT_EQ(mix[0], 249);  // grey 109, the palette grey nearest the 3-bit mean
}

// A viewer's stored frame and the encoder's buffers, as a session holds them.
struct TileEncoder {
  // Frame is created at the session's size and bytes per pixel. Tiles are checked against it, and
  // it is updated by each sent encode.
  TileEncoder(int w, int h, int bytesPerPixel) { frame.create(w, h, bytesPerPixel); }
  // Every call reuses the same scratch, work buffers and payload, as a session would between
  // tiles.
  EncodeResult encode(const TileUpdateParams& p, const Bytes& tile) {
    return encodeTileUpdate(p, tile.data(), frame, scratch, runOut, pixOut, payload);
  }

  StoredFrame frame;
  EncodeScratch scratch;
  // Both work buffers are sized to kUpdateWorkBytes.
  Bytes runOut = Bytes(kUpdateWorkBytes);
  Bytes pixOut = Bytes(kUpdateWorkBytes);
  ByteVec payload;
};

TEST(EncodeTileUpdate, BuildsThePayloadAndRecordsWhatTheViewerShows) {
  TileEncoder e(200, 100, 2);
  // A 10 x 4 tile at (20, 8): the second row turns white.
  Bytes tile(10 * 4 * 2, 0);
  // Pixels 10..19 make up the tile's second row, and both bytes of each become 0xFF.
  for (int i = 0; i < 10; ++i) tile[(10 + i) * 2] = tile[(10 + i) * 2 + 1] = 0xFF;
  // Fields in order: x, y, w, h, scale, depth and the send clock, as the header checks below
  // confirm.
  TileUpdateParams p{20, 8, 10, 4, 1, 16, 1234};
  ASSERT_EQ(e.encode(p, tile), EncodeResult::kSent);

  // Only the changed row goes out.
  DeskUpdate u;
  ASSERT_EQ(deskScreenFrameParse(e.payload, u), DeskScreenKind::kUpdate);
  EXPECT_EQ(u.header.x, 20);
  // Only tile row 1 changed, so the message starts at 8 + 1 = 9 and is one row high. changedLength
  // is 10 pixels x 2 bytes = 20.
  EXPECT_EQ(u.header.y, 9);
  EXPECT_EQ(u.header.w, 10);
  EXPECT_EQ(u.header.h, 1);
  EXPECT_EQ(u.header.scale, 1);
  EXPECT_EQ(u.header.depth, 16);
  EXPECT_EQ(u.header.changedLength, 20);
  EXPECT_EQ(u.sendClock, 1234u);
  Bytes runs(64), pix(64);
  // Each stream is expanded with blockExpand and must come back to the length the header gives.
  ASSERT_EQ(blockExpand(u.runStream.data(), runs.data(), u.runStream.size(), runs.size()),
            u.header.runLength);
  runs.resize(u.header.runLength);
  EXPECT_EQ(runs, (Bytes{changed(10)}));
  ASSERT_EQ(blockExpand(u.pixelStream.data(), pix.data(), u.pixelStream.size(), pix.size()),
            u.header.pixelLength);
  pix.resize(u.header.pixelLength);
  // Ten equal 0xFFFF pixels pack as one repeat code and a single value.
  EXPECT_EQ(pix, (Bytes{changed(10), 0xFF, 0xFF}));
  // Stored frame now shows the white row at frame row 9, while row 8 stays black. This is why the
  // same tile again gives kNoChange.
  EXPECT_EQ(e.frame.at(25, 9)[0], 0xFF);
  EXPECT_EQ(e.frame.at(25, 8)[0], 0x00);

  // The same tile again: nothing to send.
  EXPECT_EQ(e.encode(p, tile), EncodeResult::kNoChange);
}

TEST(EncodeTileUpdate, AtFullScaleOnlyTheRectangleAroundTheChangesGoesOut) {
  TileEncoder e(164, 164, 2);
  Bytes tile(164 * 164 * 2, 0);
  const auto set = [&](int x, int y) { tile[(y * 164 + x) * 2] = 0xF8; };
  set(40, 30);  // two changed pixels span the rectangle (40..70, 30..33)
  set(70, 33);
  ASSERT_EQ(e.encode({0, 0, 164, 164, 1, 16, 0}, tile), EncodeResult::kSent);
  DeskUpdate u;
  ASSERT_EQ(deskScreenFrameParse(e.payload, u), DeskScreenKind::kUpdate);
  // Changes at (40, 30) and (70, 33) give x 40..70 (w 31) and y 30..33 (h 4).
  EXPECT_EQ(std::vector<int>({u.header.x, u.header.y, u.header.w, u.header.h}),
            std::vector<int>({40, 30, 31, 4}));
  // changedLength covers only the two changed pixels, not the 31 x 4 rectangle.
  EXPECT_EQ(u.header.changedLength, 4) << "two pixels of two bytes";
  EXPECT_EQ(e.frame.at(70, 33)[0], 0xF8);
  EXPECT_EQ(e.encode({0, 0, 164, 164, 1, 16, 0}, tile), EncodeResult::kNoChange);
}

// The rectangle is found eight bytes at a time; changes at a tile's edges,
// across word boundaries and in the low byte of a 16-bit value must all
// count, and afterwards the stored frame must hold the whole tile.
TEST(EncodeTileUpdate, RectangleAroundTheChangesIsExactAndTheFrameFollows) {
  // Position inside the tile, plus which byte of that pixel is flipped.
  struct Change {
    int x, y, byte;
  };
  struct Case {
    int depth, tx, ty, w, h;
    std::vector<Change> changes;
    std::vector<int> rect;  // x, y, w, h in the message
  };
  // Each rect is tile origin plus offsets. For example, tile (10, 20) with changes at (5, 2) and
  // (9, 7) gives x 15, y 22, w 5, h 6, and the 8-bit tile at (3, 4) with changes at x 12 and 1
  // over 7 rows gives x 4, w 12, h 7.
  const std::vector<Case> cases = {
      {16, 0, 0, 164, 164, {{0, 0, 0}}, {0, 0, 1, 1}},
      {16, 0, 0, 164, 164, {{163, 163, 1}}, {163, 163, 1, 1}},
      {16, 10, 20, 164, 40, {{5, 2, 1}, {9, 7, 1}}, {15, 22, 5, 6}},
      {16, 0, 0, 7, 3, {{3, 1, 1}}, {3, 1, 1, 1}},
      {8, 3, 4, 13, 7, {{12, 0, 0}, {1, 6, 0}}, {4, 4, 12, 7}},
      {8, 0, 0, 9, 5, {{7, 3, 0}}, {7, 3, 1, 1}},
      {8, 0, 0, 164, 2, {{8, 0, 0}, {15, 1, 0}}, {8, 0, 8, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "depth " << c.depth << ", " << c.w << " x " << c.h);
    const int vs = c.depth / 8;
    TileEncoder e(200, 200, vs);
    // Filling with i * 7 makes the frame non-uniform, and the tile is then copied from it so the
    // two start equal.
    for (std::size_t i = 0; i < e.frame.pixels.size(); ++i)
      e.frame.pixels[i] = static_cast<std::uint8_t>(i * 7);
    Bytes tile(static_cast<std::size_t>(c.w) * c.h * vs);
    for (int y = 0; y < c.h; ++y)
      std::memcpy(&tile[static_cast<std::size_t>(y) * c.w * vs], e.frame.at(c.tx, c.ty + y),
                  static_cast<std::size_t>(c.w) * vs);
    // XOR with 0x21 always changes the chosen byte.
    for (const Change& ch : c.changes) tile[(ch.y * c.w + ch.x) * vs + ch.byte] ^= 0x21;
    const TileUpdateParams p{c.tx, c.ty, c.w, c.h, 1, c.depth, 0};
    ASSERT_EQ(e.encode(p, tile), EncodeResult::kSent);
    DeskUpdate u;
    ASSERT_EQ(deskScreenFrameParse(e.payload, u), DeskScreenKind::kUpdate);
    EXPECT_EQ(std::vector<int>({u.header.x, u.header.y, u.header.w, u.header.h}), c.rect);
    // Every row of the tile must now be in the frame, not only the rectangle that was sent.
    for (int y = 0; y < c.h; ++y) {
      ASSERT_EQ(
          std::memcmp(e.frame.at(c.tx, c.ty + y), &tile[static_cast<std::size_t>(y) * c.w * vs],
                      static_cast<std::size_t>(c.w) * vs),
          0)
          << "row " << y;
    }
    EXPECT_EQ(e.encode(p, tile), EncodeResult::kNoChange);
  }
}

TEST(EncodeTileUpdate, StripThinnerThanTheScaleIsNotSent) {
  TileEncoder e(200, 100, 2);
  // This is a one-row strip on the last row (y 99) of a 100-high frame, with every byte 0xFF.
  Bytes tile(164 * 1 * 2, 0xFF);  // a 1-pixel bottom edge, all changed
  for (int scale : {2, 4}) {
    TileUpdateParams p{0, 99, 164, 1, scale, 16, 0};
    p.w = 164;
    // At scales 2 and 4 a one-row strip gives kNoChange.
    EXPECT_EQ(e.encode(p, tile), EncodeResult::kNoChange) << "scale " << scale;
  }
  TileUpdateParams p{0, 99, 164, 1, 1, 16, 0};
  EXPECT_EQ(e.encode(p, tile), EncodeResult::kSent) << "at scale 1 the strip is sent";
}

// Every encode starts from a cleared frame, so each pixel of the all-253 tile counts as changed.
TEST(EncodeTileUpdate, ScaledTileCarriesReducedPositionAndSize) {
  TileEncoder e(400, 400, 1);
  const Bytes tile(164 * 164, 253);
  for (int scale : {2, 4, 8}) {
    e.frame.clear();
    TileUpdateParams p{164, 164, 164, 164, scale, 8, 0};
    ASSERT_EQ(e.encode(p, tile), EncodeResult::kSent);
    DeskUpdate u;
    ASSERT_EQ(deskScreenFrameParse(e.payload, u), DeskScreenKind::kUpdate);
    EXPECT_EQ(u.header.scale, scale);
    // Position and size are divided by the scale. The side halves once per doubling, 164 to 82, 41
    // and 20 at scale 8, and changedLength is side squared, 400 at scale 8.
    EXPECT_EQ(u.header.x, 164 / scale);
    int side = 164;
    for (int k = scale; k > 1; k /= 2) side /= 2;
    EXPECT_EQ(u.header.w, side);
    EXPECT_EQ(u.header.changedLength, side * side);
    // (327, 327) is the tile's last pixel.
    EXPECT_EQ(e.frame.at(327, 327)[0], 253);  // stored at full resolution
  }
}

TEST(EncodeTileUpdate, RefusesTilesOutsideTheFrameOrOfTheWrongDepth) {
  TileEncoder e(100, 100, 2);
  // This tile is larger than any request below, so only the parameters can cause the refusal.
  Bytes tile(164 * 164 * 2, 1);
  // 90 + 20 exceeds the width of 100, y is negative, depth 8 does not match the frame's 2 bytes
  // per pixel, and depth 24 is also refused.
  const TileUpdateParams bad[] = {
      {90, 0, 20, 10, 1, 16, 0},  // past the right edge
      {0, -1, 10, 10, 1, 16, 0},  // above the top
      {0, 0, 10, 10, 1, 8, 0},    // depth of another frame
      {0, 0, 10, 10, 1, 24, 0},
  };
  for (const TileUpdateParams& p : bad) {
    EXPECT_EQ(e.encode(p, tile), EncodeResult::kFailed);
  }
}

}  // namespace
}  // namespace nuvro
