// Screen update encoding: screen pixels to the viewer's transmission depth and
// colour mode, scale reduction, the two-level difference coding against what
// the viewer already shows, and the DESK_UPDATE payload.
//
// Depth 16 values are RGB565 stored most significant byte first, depth 8
// values are indices of the fixed palette (share/desk_protocol.h). Tiles are
// at most kDeskTileMax by kDeskTileMax pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "desk/desk_protocol.h"
#include "platform/screen.h"
#include "wire/block_codec.h"
#include "wire/buf.h"

namespace nuvro {

// Colour bits 24, 16, 8, 6, 3 or 1, and the grey flag.
struct ColourMode {
  int bits = 16;
  bool grey = false;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// 512 entries indexed by (r >> 5) * 64 + (g >> 5) * 8 + (b >> 5): the
// palette index a colour is sent as.
const std::array<std::uint8_t, 512>& colourTable();
// 256 x 256 entries: the palette index nearest to the mean of two.
const std::uint8_t* blendTable();

// One screen pixel as 8-bit channels. On a screen of one byte per pixel (an
// 8-bit PseudoColor display) the byte is a colormap index: it is looked up in
// the server's colormap and then reduced and packed like any other colour, so
// that a viewer decoding through the fixed palette sees the right colours.
// Channels narrower than 8 bits are widened by bit replication (31 -> 255).
Rgb readScreenPixel(const ScreenFormat& f, const std::uint8_t* px);
Rgb reduceColour(Rgb c, ColourMode mode);
inline std::uint16_t packRgb565(Rgb c) {
  return static_cast<std::uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
}
inline std::uint8_t packPalette(Rgb c) {
  return colourTable()[(c.r >> 5) * 64 + (c.g >> 5) * 8 + (c.b >> 5)];
}

// Screen pixels to values of one depth (8 or 16) in one colour mode.
class PixelConverter {
 public:
  PixelConverter(const ScreenFormat& f, ColourMode mode, int depth);
  int depth() const { return depth_; }
  int screenBytesPerPixel() const { return format_.bytesPerPixel; }
  std::uint16_t value(const std::uint8_t* px) const {
    if (!plain_) return slowValue(px);
    std::uint32_t v;
    std::memcpy(&v, px, 4);
    const Rgb c{static_cast<std::uint8_t>(v >> format_.red.shift),
                static_cast<std::uint8_t>(v >> format_.green.shift),
                static_cast<std::uint8_t>(v >> format_.blue.shift)};
    return depth_ == 16 ? packRgb565(c) : packPalette(c);
  }
  // n screen pixels to n values of depth / 8 bytes each.
  void convertRow(const std::uint8_t* src, int n, std::uint8_t* dst) const;

 private:
  const ScreenFormat& format_;
  ColourMode mode_;
  int depth_;
  bool plain_;  // 4 bytes, 8-bit channels, no reduction: the common fast case

  std::uint16_t slowValue(const std::uint8_t* px) const;
};

// Halves a packed w by h tile in place `times` times (odd last row and
// column dropped); w and h become the reduced size.
void scaleDown16(std::uint8_t* px, int& w, int& h, int times);
void scaleDown8(std::uint8_t* px, int& w, int& h, int times);
// Halvings for a scale of 1, 2, 4 or 8.
int scaleHalvings(int scale);

// Difference coding of n pixels (new against old) into run codes and the
// changed-pixel list. Returns false when an output would not fit. Depth 8
// folds a single unchanged pixel between changed ones into the changed run.
struct DiffOut {
  std::size_t runBytes = 0;
  std::size_t changedBytes = 0;
};
bool diffCode16(const std::uint8_t* fresh, const std::uint8_t* old, std::size_t n,
                std::span<std::uint8_t> runs, std::span<std::uint8_t> changed, DiffOut& out);
bool diffCode8(const std::uint8_t* fresh, const std::uint8_t* old, std::size_t n,
               std::span<std::uint8_t> runs, std::span<std::uint8_t> changed, DiffOut& out);

// Packs a changed-pixel list of `len` bytes. Returns the packed length, or -1
// when `out` is too small.
long packChanged(const std::uint8_t* list, std::size_t len, int depth, std::span<std::uint8_t> out);

// Room the packed stream may need for a list of len bytes.
constexpr std::size_t packedBound(std::size_t len) { return len + len / 2 + 16; }

// What the viewer shows at one depth, one value per pixel of the shared area.
struct StoredFrame {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 2;
  std::vector<std::uint8_t> pixels;

  void create(int w, int h, int bpp);
  void clear();
  std::uint8_t* at(int x, int y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * bytesPerPixel;
  }
  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * bytesPerPixel;
  }
  bool contains(int x, int y, int w, int h) const {
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= width && y + h <= height;
  }
};

// Size of each of the two compressed-output buffers a caller passes in.
inline constexpr std::size_t kUpdateWorkBytes = 200000;

// Stream buffers of one tile, allocated once and reused.
struct EncodeScratch {
  std::vector<std::uint8_t> fresh, old, runs, changed, packed;
  BlockDeepState codec;
  EncodeScratch();
};

struct TileUpdateParams {
  int x = 0, y = 0, w = 0, h = 0;  // host pixels, inside the stored frame
  int scale = 1;
  int depth = 16;
  std::uint32_t sendClock = 0;
  // The streams go stored, not compressed: the link's screen stream
  // compresses them against everything sent before, which it does better
  // from the plain bytes.
  bool stored = false;
};

enum class EncodeResult { kSent, kNoChange, kFailed };

// Encodes `tile` (w by h values of the depth, full resolution) against the
// same rectangle of `frame`; on kSent `payload` holds the DESK_UPDATE and the
// tile has been written into `frame`. runOut and pixelOut receive the
// compressed streams (kUpdateWorkBytes each is always enough).
//
// `handheld`, when given (a PALM viewer), receives on kSent what the handheld
// now shows there: the reduced tile enlarged back by pixel doubling, at full
// resolution. Pixels that the reduction dropped (an odd last column or row)
// keep their previous value, since the handheld never received them.
EncodeResult encodeTileUpdate(const TileUpdateParams& p, const std::uint8_t* tile,
                              StoredFrame& frame, EncodeScratch& s, std::span<std::uint8_t> runOut,
                              std::span<std::uint8_t> pixelOut, ByteVec& payload,
                              StoredFrame* handheld = nullptr);

}  // namespace nuvro
