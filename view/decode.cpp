/*
 * Decodes screen-update payloads into per-zoom frame buffers. deskDecodeUpdate parses a payload,
 * blacks every level on a reset, and otherwise picks (making it if needed) the picture for the
 * update's zoom and hands it to deskDecodeInto. That copies the tile's visible part of the picture
 * into the decoder's scratch. It then rebuilds the tile there, either from two run-coded streams
 * (depth 8 or 16) or from three XOR planes (depth 24). Only when every step succeeds are the
 * clipped rows copied back, so a rejected frame leaves the picture as it was. The DeskDecoder's
 * buffers are sized once and reused by every later call.
 */
#include "view/decode.h"

#include <algorithm>
#include <cstring>

#include "wire/block_codec.h"

namespace nuvro {

namespace {

// Each depth-24 plane holds one byte per pixel of a tile, with a little room.
constexpr std::size_t kPlaneMax = 27000;

using Bytes = std::span<const std::uint8_t>;

void ensureBuffers(DeskDecoder& dec) {
  // The mask doubles as the allocated flag: all buffers are sized together on the first call, so a
  // non-empty mask means every buffer is ready.
  if (!dec.mask.empty()) return;
  dec.mask.resize(kDeskStreamMax);
  dec.values.resize(kDeskStreamMax);
  // Room for as many values as 80,000 bytes of one-byte values hold.
  dec.decoded.resize(kDeskStreamMax);
  dec.scratch.resize(kDeskTilePixelsMax);
  for (auto& p : dec.planes) p.resize(kPlaneMax);
}

// Expanded length, or -1. An empty stream expands to nothing.
int expand(std::uint8_t method, Bytes src, std::vector<std::uint8_t>& dst) {
  if (src.empty()) return 0;
  if (method == kDeskMethodBlock)
    return blockExpand(src.data(), dst.data(), src.size(), dst.size());
  if (method == kDeskMethodRun) return runExpand(src.data(), dst.data(), src.size(), dst.size());
  // Any method byte other than the two known codecs fails the whole frame.
  return -1;
}

std::uint32_t valueColour(const std::uint8_t* p, int bytesPerValue) {
  // One-byte values index the palette; two-byte values are RGB565 with the high byte first.
  if (bytesPerValue == 1) return deskPalette()[*p];
  return deskRgb565ToRgb(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
}

// Packed pixel stream -> changed-pixel list as colours. Returns the number of
// values, or -1 when a run is cut short or the list would overflow.
long decodeValues(DeskDecoder& dec, std::size_t len, int bytesPerValue) {
  const std::uint8_t* v = dec.values.data();
  // n never passes cap, so cap - n in the run check cannot wrap, and decoded is never written past
  // kDeskStreamMax entries.
  const std::size_t cap = kDeskStreamMax / static_cast<std::size_t>(bytesPerValue);
  const auto bpv = static_cast<std::size_t>(bytesPerValue);
  std::size_t pos = 0;
  std::size_t n = 0;
  while (pos < len) {
    DeskRun run;
    if (!deskRunRead(v, len, pos, run) || run.count > cap - n) return -1;
    // Kind 0 is a literal run of count values; kind 1 repeats one value. For example, with two
    // bytes per value, a kind-1 run of 5 reads 2 bytes and writes 5 colours.
    if (!run.kind) {
      // The test divides rather than multiplying count by bpv, so a huge count cannot overflow.
      if ((len - pos) / bpv < run.count) return -1;
      for (unsigned i = 0; i < run.count; ++i, pos += bpv) {
        dec.decoded[n++] = valueColour(v + pos, bytesPerValue);
      }
    } else {
      if (len - pos < bpv) return -1;
      const std::uint32_t c = valueColour(v + pos, bytesPerValue);
      pos += bpv;
      std::fill_n(dec.decoded.begin() + static_cast<std::ptrdiff_t>(n), run.count, c);
      n += run.count;
    }
  }
  return static_cast<long>(n);
}

// Run-code stream over the scratch: kind 0 keeps pixels, kind 1 takes the
// next values. False when the runs pass the tile or the values.
bool applyMask(DeskDecoder& dec, std::size_t len, std::size_t pixels, std::size_t values) {
  std::size_t pos = 0;
  std::size_t pix = 0;
  std::size_t used = 0;
  while (pos < len) {
    DeskRun run;
    // pix never passes pixels, so the subtraction cannot wrap. Runs that end before the tile does
    // leave the remaining pixels as they were, and unused values are ignored.
    if (!deskRunRead(dec.mask.data(), len, pos, run) || run.count > pixels - pix) return false;
    // Kind-0 runs only advance pix: the scratch already holds the picture's current pixels there.
    if (run.kind) {
      if (run.count > values - used) return false;
      std::copy_n(dec.decoded.begin() + static_cast<std::ptrdiff_t>(used), run.count,
                  dec.scratch.begin() + static_cast<std::ptrdiff_t>(pix));
      used += run.count;
    }
    pix += run.count;
  }
  return true;
}

bool decodeIndexed(DeskDecoder& dec, const DeskUpdate& u, std::size_t pixels, int bytesPerValue) {
  // Both streams use the header's single method, and bytesPerValue is depth / 8, so 1 for depth 8
  // and 2 for depth 16.
  const int maskLen = expand(u.header.method, u.runStream, dec.mask);
  const int valueLen = expand(u.header.method, u.pixelStream, dec.values);
  if (maskLen < 0 || valueLen < 0) return false;
  const long values = decodeValues(dec, static_cast<std::size_t>(valueLen), bytesPerValue);
  if (values < 0) return false;
  return applyMask(dec, static_cast<std::size_t>(maskLen), pixels,
                   static_cast<std::size_t>(values));
}

// Three planes (red, green, blue), each a 16-bit length and its compressed
// bytes, holding the difference to the previous picture. Every plane must
// cover the whole tile: a short one would leave stale bytes in play.
bool decodePlanes(DeskDecoder& dec, const DeskUpdate& u, std::size_t pixels) {
  BufReader r = bufReader(u.body);
  for (auto& plane : dec.planes) {
    const std::uint16_t len = bufGetInt16(r);
    const Bytes src = bufGetSpan(r, len);
    // The reader's ok flag is tested after both reads and before the span is expanded.
    if (!r.ok) return false;
    const int n = expand(u.header.method, src, plane);
    if (n < 0 || static_cast<std::size_t>(n) < pixels) return false;
  }
  const auto& [red, green, blue] = dec.planes;
  // The XOR relies on the scratch holding the current picture: each plane byte flips one channel.
  // For example, a red byte 0x10 over 0x00203040 gives 0x00303040.
  for (std::size_t i = 0; i < pixels; ++i) {
    dec.scratch[i] ^= std::uint32_t{red[i]} << 16 | std::uint32_t{green[i]} << 8 | blue[i];
  }
  return true;
}

DeskRect intersect(const DeskRect& a, const DeskRect& b) {
  const int x0 = std::max(a.x, b.x);
  const int y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.w, b.x + b.w);
  const int y1 = std::min(a.y + a.h, b.y + b.h);
  // Disjoint or merely touching rectangles give the empty default. For example, tile {-10, 0, 20,
  // 5} against a 100 x 100 frame gives {0, 0, 10, 5}.
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

int zoomIndex(int zoom) {
  // The index follows kDeskZooms, the same order as DeskViewFrames::levels.
  const auto* it = std::find(kDeskZooms.begin(), kDeskZooms.end(), zoom);
  return it == kDeskZooms.end() ? -1 : static_cast<int>(it - kDeskZooms.begin());
}

}  // namespace

void deskFrameBufferCreate(DeskFrameBuffer& fb, int width, int height) {
  fb.width = std::max(width, 0);
  fb.height = std::max(height, 0);
  fb.pixels.assign(static_cast<std::size_t>(fb.width) * static_cast<std::size_t>(fb.height), 0);
}

void deskFrameBufferClear(DeskFrameBuffer& fb) {
  std::fill(fb.pixels.begin(), fb.pixels.end(), 0u);
}

bool deskScreenSizeAllowed(int width, int height) {
  // The product is taken in 64 bits so two allowed sides cannot overflow int: 16384 x 4096 =
  // 67,108,864 passes, but 16384 x 8192 does not.
  return width > 0 && height > 0 && width <= kDeskScreenSideMax && height <= kDeskScreenSideMax &&
         std::int64_t{width} * height <= kDeskScreenPixelsMax;
}

void deskViewFramesCreate(DeskViewFrames& frames, int remoteWidth, int remoteHeight) {
  frames.remoteWidth = std::max(remoteWidth, 0);
  frames.remoteHeight = std::max(remoteHeight, 0);
  // A picture no one looks at would only take memory: the levels are made
  // when they are first needed.
  for (DeskFrameBuffer& fb : frames.levels) fb = DeskFrameBuffer{};
}

DeskFrameBuffer* deskViewFrame(DeskViewFrames& frames, int zoom) {
  const int i = zoomIndex(zoom);
  if (i < 0) return nullptr;
  DeskFrameBuffer& fb = frames.levels[static_cast<std::size_t>(i)];
  // A level is built only while it has no pixels, so a size that divides down to zero width or
  // height stays empty and is built again on each call.
  if (fb.pixels.empty())
    deskFrameBufferCreate(fb, frames.remoteWidth / zoom, frames.remoteHeight / zoom);
  return &fb;
}

const DeskFrameBuffer* deskViewFrame(const DeskViewFrames& frames, int zoom) {
  const int i = zoomIndex(zoom);
  return i < 0 ? nullptr : &frames.levels[static_cast<std::size_t>(i)];
}

DeskDecodeResult deskDecodeInto(DeskDecoder& dec, DeskFrameBuffer& fb, const DeskUpdate& update) {
  const DeskUpdateHeader& h = update.header;
  DeskDecodeResult res;
  res.zoom = h.scale;
  // None of the checks before the scratch copy touches the picture.
  if (h.pixelLength == 0) {
    res.status = DeskDecodeStatus::kNoPixels;
    return res;
  }
  if (h.depth != 8 && h.depth != 16 && h.depth != 24) {
    res.status = DeskDecodeStatus::kUnsupportedDepth;
    return res;
  }
  const DeskRect tile{h.x, h.y, h.w, h.h};
  const DeskRect clip = intersect(tile, {0, 0, fb.width, fb.height});
  const std::size_t pixels = static_cast<std::size_t>(std::max(0, tile.w * tile.h));
  // The pixel cap bounds the scratch, so an oversized tile is refused before anything is written.
  if (tile.empty() || pixels > kDeskTilePixelsMax || clip.empty()) {
    res.status = DeskDecodeStatus::kBadRect;
    return res;
  }

  ensureBuffers(dec);
  // The scratch is the tile, row-major; parts past the frame edge start black
  // and are thrown away afterwards.
  const auto tw = static_cast<std::size_t>(tile.w);
  const auto cx = static_cast<std::size_t>(clip.x - tile.x);
  const auto cw = static_cast<std::size_t>(clip.w);
  // Copying the picture in first is what lets kind-0 runs keep pixels and lets depth-24 planes XOR
  // against the previous picture. Example: tile x = -2 and w = 10 on a frame 100 wide gives clip x
  // 0, cw 8 and cx 2, so each row fills scratch columns 2 to 9.
  std::fill_n(dec.scratch.begin(), pixels, 0u);
  for (int y = clip.y; y < clip.y + clip.h; ++y) {
    std::memcpy(&dec.scratch[static_cast<std::size_t>(y - tile.y) * tw + cx], fb.row(y) + clip.x,
                cw * sizeof(std::uint32_t));
  }

  const bool ok = h.depth == 24 ? decodePlanes(dec, update, pixels)
                                : decodeIndexed(dec, update, pixels, h.depth / 8);
  // Nothing has been written to fb yet, so a bad stream changes no pixel.
  if (!ok) {
    res.status = DeskDecodeStatus::kBadStream;
    return res;
  }
  // Only the clipped part goes back; scratch columns outside the frame are discarded.
  for (int y = clip.y; y < clip.y + clip.h; ++y) {
    std::memcpy(fb.row(y) + clip.x, &dec.scratch[static_cast<std::size_t>(y - tile.y) * tw + cx],
                cw * sizeof(std::uint32_t));
  }
  res.status = DeskDecodeStatus::kApplied;
  res.changed = clip;
  return res;
}

DeskDecodeResult deskDecodeUpdate(DeskDecoder& dec, DeskViewFrames& frames,
                                  std::span<const std::uint8_t> payload) {
  DeskUpdate update;
  DeskDecodeResult res;
  switch (deskScreenFrameParse(payload, update)) {
    case DeskScreenKind::kMalformed:
      res.status = DeskDecodeStatus::kMalformed;
      return res;
    case DeskScreenKind::kReset:
      // Levels not made yet have no pixels, so they are left alone and will start black anyway.
      for (auto& fb : frames.levels) deskFrameBufferClear(fb);
      res.status = DeskDecodeStatus::kReset;
      return res;
    case DeskScreenKind::kUpdate:
      break;
  }
  // The level is made before the pixel length is looked at, so even an empty update creates its
  // picture. An unknown zoom reports kBadZoom even when the length is also 0.
  DeskFrameBuffer* fb = deskViewFrame(frames, update.header.scale);
  if (update.header.pixelLength == 0 || !fb) {
    res.status = fb ? DeskDecodeStatus::kNoPixels : DeskDecodeStatus::kBadZoom;
    res.zoom = update.header.scale;
  } else {
    res = deskDecodeInto(dec, *fb, update);
  }
  // Every parsed update is acknowledged, including ones rejected for zoom, depth, rectangle or
  // stream; these three fields are set after deskDecodeInto's result is taken over.
  res.ack = true;
  res.sendClock = update.sendClock;
  res.reserved = update.reserved;
  return res;
}

}  // namespace nuvro
