#include "share/encode.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace nuvro {

namespace {

std::array<std::uint8_t, 512> makeColourTable() {
  std::array<std::uint8_t, 512> t{};
  for (int i = 0; i < 512; ++i) {
    const int r = ((i >> 6) & 7) * 32, g = ((i >> 3) & 7) * 32, b = (i & 7) * 32;
    if (r == g && g == b) {
      t[i] = static_cast<std::uint8_t>(r == 0 ? 0 : r / 32 + 246);
    } else {
      t[i] = static_cast<std::uint8_t>(((r + 21) / 42) * 35 + ((g + 21) / 42) * 5 + (b + 32) / 63);
    }
  }
  return t;
}

// Static storage rather than the heap: building it cannot fail.
std::array<std::uint8_t, 256 * 256> makeBlendTable() {
  std::array<std::uint8_t, 256 * 256> t{};
  const DeskPalette& pal = deskPalette();
  const auto& colours = colourTable();
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t pa = pal[a], pb = pal[b];
      const auto mix = [&](int shift) {
        return ((((pa >> shift) & 255) + ((pb >> shift) & 255)) >> 6) & 7;
      };
      t[a * 256 + b] = colours[mix(16) * 64 + mix(8) * 8 + mix(0)];
    }
  }
  return t;
}

// A channel of `bits` bits widened (or narrowed) to 8 bits by replication.
inline std::uint8_t widen(std::uint32_t v, int bits) {
  if (bits == 8) return static_cast<std::uint8_t>(v);
  if (bits > 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  if (bits <= 0) return 0;
  std::uint32_t w = v << (8 - bits);
  for (int have = bits; have < 8; have *= 2) w |= w >> have;
  return static_cast<std::uint8_t>(w);
}

inline std::uint32_t loadPixel(const std::uint8_t* p, int bytes, bool msb) {
  std::uint32_t v = 0;
  if (msb) {
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  } else {
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  }
  return v;
}

inline Rgb fromWord(std::uint32_t rgb) {
  return Rgb{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
             static_cast<std::uint8_t>(rgb)};
}

inline void putValue(std::uint8_t* dst, std::uint16_t v, int depth) {
  if (depth == 16) {
    dst[0] = static_cast<std::uint8_t>(v >> 8);
    dst[1] = static_cast<std::uint8_t>(v);
  } else {
    dst[0] = static_cast<std::uint8_t>(v);
  }
}

// Appends one run code; fails when the output is full.
inline bool putRun(std::span<std::uint8_t> out, std::size_t& pos, std::size_t count, bool kind) {
  return deskRunWrite(out.data(), out.size(), pos, static_cast<unsigned>(count), kind);
}

}  // namespace

const std::array<std::uint8_t, 512>& colourTable() {
  static const std::array<std::uint8_t, 512> table = makeColourTable();
  return table;
}

const std::uint8_t* blendTable() {
  static const std::array<std::uint8_t, 256 * 256> table = makeBlendTable();
  return table.data();
}

Rgb readScreenPixel(const ScreenFormat& f, const std::uint8_t* px) {
  if (f.bytesPerPixel == 1) return fromWord(f.colormap[px[0]]);
  const std::uint32_t v = loadPixel(px, f.bytesPerPixel, f.msbFirst);
  return Rgb{widen((v >> f.red.shift) & f.red.mask, f.red.bits),
             widen((v >> f.green.shift) & f.green.mask, f.green.bits),
             widen((v >> f.blue.shift) & f.blue.mask, f.blue.bits)};
}

Rgb reduceColour(Rgb c, ColourMode mode) {
  if (mode.grey) {
    int v = (c.r + c.g + c.b) / 3;
    if (mode.bits == 1) v = v >= 128 ? 255 : 0;
    c.r = c.g = c.b = static_cast<std::uint8_t>(v);
  }
  if (mode.bits == 6) {
    c.r = static_cast<std::uint8_t>(c.r / 64 * 85);
    c.g = static_cast<std::uint8_t>(c.g / 64 * 85);
    c.b = static_cast<std::uint8_t>(c.b / 64 * 85);
  } else if (mode.bits == 3) {
    c.r = c.r >= 128 ? 255 : 0;
    c.g = c.g >= 128 ? 255 : 0;
    c.b = c.b >= 128 ? 255 : 0;
  }
  return c;
}

PixelConverter::PixelConverter(const ScreenFormat& f, ColourMode mode, int depth)
    : format_(f), mode_(mode), depth_(depth) {
  plain_ = std::endian::native == std::endian::little && f.bytesPerPixel == 4 && !f.msbFirst &&
           f.red.bits == 8 && f.green.bits == 8 && f.blue.bits == 8 && !mode.grey &&
           mode.bits != 6 && mode.bits != 3;
}

std::uint16_t PixelConverter::slowValue(const std::uint8_t* px) const {
  const Rgb c = reduceColour(readScreenPixel(format_, px), mode_);
  return depth_ == 16 ? packRgb565(c) : packPalette(c);
}

namespace {

// The usual X screen (0x00RRGGBB) at depth 16: a loop the compiler
// vectorises, equal to packRgb565 pixel by pixel. It converts every tile a
// pass looks at, so it is also built for AVX2, chosen at the first call (not
// through an ifunc, whose resolver runs before the sanitizers' runtimes).
inline __attribute__((always_inline)) void xrgbLoop(const std::uint8_t* __restrict src, int n,
                                                    std::uint8_t* __restrict dst) {
  for (int i = 0; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);
    const std::uint32_t p = ((v >> 8) & 0xF800u) | ((v >> 5) & 0x07E0u) | ((v >> 3) & 0x001Fu);
    dst[2 * i] = static_cast<std::uint8_t>(p >> 8);
    dst[2 * i + 1] = static_cast<std::uint8_t>(p);
  }
}

void xrgbToRgb565Plain(const std::uint8_t* src, int n, std::uint8_t* dst) { xrgbLoop(src, n, dst); }

using RowConverter = void (*)(const std::uint8_t*, int, std::uint8_t*);

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void xrgbToRgb565Avx2(const std::uint8_t* src, int n,
                                                      std::uint8_t* dst) {
  xrgbLoop(src, n, dst);
}

RowConverter pickXrgbToRgb565() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? xrgbToRgb565Avx2 : xrgbToRgb565Plain;
}
#else
RowConverter pickXrgbToRgb565() { return xrgbToRgb565Plain; }
#endif

void xrgbToRgb565(const std::uint8_t* src, int n, std::uint8_t* dst) {
  static const RowConverter convert = pickXrgbToRgb565();
  convert(src, n, dst);
}

}  // namespace

void PixelConverter::convertRow(const std::uint8_t* src, int n, std::uint8_t* dst) const {
  if (plain_ && depth_ == 16 && format_.red.shift == 16 && format_.green.shift == 8 &&
      format_.blue.shift == 0) {
    xrgbToRgb565(src, n, dst);
    return;
  }
  const int step = format_.bytesPerPixel, out = depth_ / 8;
  for (int i = 0; i < n; ++i, src += step, dst += out) putValue(dst, value(src), depth_);
}

int scaleHalvings(int scale) { return scale >= 8 ? 3 : scale >= 4 ? 2 : scale >= 2 ? 1 : 0; }

void scaleDown16(std::uint8_t* px, int& w, int& h, int times) {
  for (; times > 0 && w >= 2 && h >= 2; --times) {
    const int ow = w / 2, oh = h / 2;
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        const std::uint8_t* a = px + ((2 * y) * w + 2 * x) * 2;
        const std::uint8_t* b = a + w * 2;
        const unsigned q[4] = {unsigned(a[0] << 8 | a[1]), unsigned(a[2] << 8 | a[3]),
                               unsigned(b[0] << 8 | b[1]), unsigned(b[2] << 8 | b[3])};
        unsigned r = 0, g = 0, bl = 0;
        for (unsigned v : q) {
          r += v >> 11;
          g += (v >> 5) & 63;
          bl += v & 31;
        }
        // The output lies at or before the 2x2 block it reads, so in-place is safe.
        putValue(px + (y * ow + x) * 2,
                 static_cast<std::uint16_t>((r >> 2) << 11 | (g >> 2) << 5 | (bl >> 2)), 16);
      }
    }
    w = ow;
    h = oh;
  }
}

void scaleDown8(std::uint8_t* px, int& w, int& h, int times) {
  const std::uint8_t* blend = blendTable();
  for (; times > 0 && w >= 2 && h >= 2; --times) {
    const int ow = w / 2, oh = h / 2;
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        const std::uint8_t* a = px + (2 * y) * w + 2 * x;
        const std::uint8_t* b = a + w;
        px[y * ow + x] = blend[blend[a[0] * 256 + a[1]] * 256 + blend[b[0] * 256 + b[1]]];
      }
    }
    w = ow;
    h = oh;
  }
}

bool diffCode16(const std::uint8_t* fresh, const std::uint8_t* old, std::size_t n,
                std::span<std::uint8_t> runs, std::span<std::uint8_t> changed, DiffOut& out) {
  if (changed.size() < n * 2) return false;
  const auto same = [&](std::size_t i) {
    return fresh[2 * i] == old[2 * i] && fresh[2 * i + 1] == old[2 * i + 1];
  };
  // Runs longer than a code can say are cut into full codes and the rest.
  std::size_t rp = 0, cp = 0;
  const auto putRuns = [&](std::size_t count, bool kind) {
    for (; count > kDeskRunCountMax; count -= kDeskRunCountMax)
      if (!putRun(runs, rp, kDeskRunCountMax, kind)) return false;
    return putRun(runs, rp, count, kind);
  };
  std::size_t i = 0;
  while (i < n) {
    // Unchanged pixels, four at a time while they last.
    std::size_t j = i;
    while (j + 4 <= n && std::memcmp(fresh + 2 * j, old + 2 * j, 8) == 0) j += 4;
    while (j < n && same(j)) ++j;
    if (j > i) {
      if (!putRuns(j - i, false)) return false;
      i = j;
      continue;
    }
    while (j < n && !same(j)) ++j;
    if (!putRuns(j - i, true)) return false;
    std::memcpy(changed.data() + cp, fresh + 2 * i, 2 * (j - i));
    cp += 2 * (j - i);
    i = j;
  }
  out = DiffOut{rp, cp};
  return true;
}

bool diffCode8(const std::uint8_t* fresh, const std::uint8_t* old, std::size_t n,
               std::span<std::uint8_t> runs, std::span<std::uint8_t> changed, DiffOut& out) {
  // `diff` is the open changed run; `same` counts equal pixels since the last
  // change. One equal pixel after a change is held back: if a change follows
  // it joins the changed run, if another equal pixel follows the run closes.
  std::size_t rp = 0, cp = 0, same = 0, diff = 0;
  if (changed.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (fresh[i] == old[i]) {
      if (diff > 0 && same == 1) {
        if (!putRun(runs, rp, diff, true)) return false;
        diff = 0;
      }
      if (diff == 0 && same == kDeskRunCountMax) {
        if (!putRun(runs, rp, same, false)) return false;
        same = 0;
      }
      ++same;
      continue;
    }
    if (diff > 0 && same == 1 && diff < kDeskRunCountMax) {
      changed[cp++] = fresh[i - 1];  // absorb the single equal pixel
      ++diff;
    } else if (same > 0) {
      if (diff > 0 && !putRun(runs, rp, diff, true)) return false;
      diff = 0;
      if (!putRun(runs, rp, same, false)) return false;
    }
    same = 0;
    if (diff == kDeskRunCountMax) {
      if (!putRun(runs, rp, diff, true)) return false;
      diff = 0;
    }
    ++diff;
    changed[cp++] = fresh[i];
  }
  if (diff > 0 && !putRun(runs, rp, diff, true)) return false;
  if (same > 0 && !putRun(runs, rp, same, false)) return false;
  out = DiffOut{rp, cp};
  return true;
}

namespace {

// packChanged for one value size, so that comparing two values is a load
// rather than a call.
template <std::size_t vs>
long packValues(const std::uint8_t* list, std::size_t len, std::span<std::uint8_t> out) {
  const std::size_t n = len / vs, minRun = vs == 2 ? 2 : 3;
  std::size_t pos = 0, litStart = 0, lits = 0;
  const auto same = [&](std::size_t a, std::size_t b) {
    if constexpr (vs == 2) {
      return list[2 * a] == list[2 * b] && list[2 * a + 1] == list[2 * b + 1];
    } else {
      return list[a] == list[b];
    }
  };
  const auto flush = [&]() {
    if (lits == 0) return true;
    if (!putRun(out, pos, lits, false) || out.size() - pos < lits * vs) return false;
    std::memcpy(out.data() + pos, list + litStart * vs, lits * vs);
    pos += lits * vs;
    lits = 0;
    return true;
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < kDeskRunCountMax && same(i, i + run)) ++run;
    if (run >= minRun) {
      if (!flush() || !putRun(out, pos, run, true) || out.size() - pos < vs) {
        return -1;
      }
      std::memcpy(out.data() + pos, list + i * vs, vs);
      pos += vs;
    } else {
      if (lits + run > kDeskRunCountMax && !flush()) return -1;
      if (lits == 0) litStart = i;
      lits += run;
    }
    i += run;
  }
  if (!flush()) return -1;
  return static_cast<long>(pos);
}

}  // namespace

long packChanged(const std::uint8_t* list, std::size_t len, int depth,
                 std::span<std::uint8_t> out) {
  return depth == 16 ? packValues<2>(list, len, out) : packValues<1>(list, len, out);
}

void StoredFrame::create(int w, int h, int bpp) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  bytesPerPixel = bpp;
  pixels.assign(static_cast<std::size_t>(width) * height * bytesPerPixel, 0);
}

void StoredFrame::clear() { std::fill(pixels.begin(), pixels.end(), 0); }

EncodeScratch::EncodeScratch()
    : fresh(kDeskTilePixelsMax * 2),
      old(kDeskTilePixelsMax * 2),
      runs(kDeskTilePixelsMax * kDeskRunCodeMax + 16),
      changed(kDeskTilePixelsMax * 2),
      packed(packedBound(kDeskTilePixelsMax * 2)),
      codec{} {}

namespace {

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The first pixel in [0, n) where rows a and b differ, or n. Compared eight
// bytes at a time: this runs over every row of every changed tile.
int firstDiff(const std::uint8_t* a, const std::uint8_t* b, int n, int vs) {
  const std::size_t bytes = static_cast<std::size_t>(n) * vs;
  std::size_t i = 0;
  while (i + 8 <= bytes && load64(a + i) == load64(b + i)) i += 8;
  while (i < bytes && a[i] == b[i]) ++i;
  return static_cast<int>(i / vs);
}

// The last pixel in [from, n) where rows a and b differ, or from - 1.
int lastDiff(const std::uint8_t* a, const std::uint8_t* b, int from, int n, int vs) {
  const std::size_t low = static_cast<std::size_t>(from) * vs;
  std::size_t i = static_cast<std::size_t>(n) * vs;
  while (i >= low + 8 && load64(a + i - 8) == load64(b + i - 8)) i -= 8;
  while (i > low && a[i - 1] == b[i - 1]) --i;
  return i == low ? from - 1 : static_cast<int>((i - 1) / vs);
}

// Writes a reduced w by h tile, each pixel enlarged to a `factor` square,
// into the maxW by maxH rectangle of `frame` at (x, y), which the caller has
// checked; whatever would fall outside it is cut off.
void writeEnlarged(StoredFrame& frame, int x, int y, int maxW, int maxH,
                   const std::uint8_t* reduced, int w, int h, int factor) {
  const std::size_t vs = static_cast<std::size_t>(frame.bytesPerPixel);
  const int outW = std::min(w * factor, maxW), outH = std::min(h * factor, maxH);
  for (int oy = 0; oy < outH; ++oy) {
    const std::uint8_t* src = reduced + static_cast<std::size_t>(oy / factor) * w * vs;
    std::uint8_t* dst = frame.at(x, y + oy);
    for (int ox = 0; ox < outW; ++ox) {
      std::memcpy(dst + ox * vs, src + static_cast<std::size_t>(ox / factor) * vs, vs);
    }
  }
}

}  // namespace

EncodeResult encodeTileUpdate(const TileUpdateParams& p, const std::uint8_t* tile,
                              StoredFrame& frame, EncodeScratch& s, std::span<std::uint8_t> runOut,
                              std::span<std::uint8_t> pixelOut, ByteVec& payload,
                              StoredFrame* handheld) {
  const int vs = p.depth / 8;
  if ((p.depth != 8 && p.depth != 16) || frame.bytesPerPixel != vs ||
      !frame.contains(p.x, p.y, p.w, p.h) || p.w > kDeskTileMax || p.h > kDeskTileMax) {
    return EncodeResult::kFailed;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(p.w) * vs;
  const auto rowEqual = [&](int row) {
    return std::memcmp(tile + row * rowBytes, frame.at(p.x, p.y + row), rowBytes) == 0;
  };
  // Most tiles that something drew on are unchanged where it counts (a
  // redraw of the same text): find out before any copying.
  int top = 0;
  while (top < p.h && rowEqual(top)) ++top;
  if (top == p.h) return EncodeResult::kNoChange;
  const int halvings = scaleHalvings(p.scale);
  // A strip thinner than the scale (a 1-pixel bottom edge at scale 2) has no
  // pixel of its own in the viewer's grid. Sending it unreduced under a scaled
  // position would draw it in the wrong place, so it is not sent.
  if ((p.w >> halvings) == 0 || (p.h >> halvings) == 0) return EncodeResult::kNoChange;

  // At full scale only the rectangle around the changed pixels goes out: a
  // blinking cursor or a typed letter costs its own size, not the tile's.
  int cx = 0, cy = 0, cw = p.w, ch = p.h;
  if (halvings == 0) {
    int bottom = p.h - 1;
    while (bottom > top && rowEqual(bottom)) --bottom;
    int left = p.w, right = -1;
    for (int row = top; row <= bottom; ++row) {
      const std::uint8_t* a = tile + row * rowBytes;
      const std::uint8_t* b = frame.at(p.x, p.y + row);
      left = std::min(left, firstDiff(a, b, left, vs));
      right = std::max(right, lastDiff(a, b, right + 1, p.w, vs));
    }
    cx = left;
    cy = top;
    cw = right - left + 1;
    ch = bottom - top + 1;
  }
  const std::size_t cropBytes = static_cast<std::size_t>(cw) * vs;
  for (int row = 0; row < ch; ++row) {
    std::memcpy(s.fresh.data() + row * cropBytes, tile + (cy + row) * rowBytes + cx * vs,
                cropBytes);
    std::memcpy(s.old.data() + row * cropBytes, frame.at(p.x + cx, p.y + cy + row), cropBytes);
  }
  int w = cw, h = ch;
  if (halvings > 0) {
    int ow = p.w, oh = p.h;
    if (p.depth == 16) {
      scaleDown16(s.fresh.data(), w, h, halvings);
      scaleDown16(s.old.data(), ow, oh, halvings);
    } else {
      scaleDown8(s.fresh.data(), w, h, halvings);
      scaleDown8(s.old.data(), ow, oh, halvings);
    }
  }
  const std::size_t n = static_cast<std::size_t>(w) * h;
  DiffOut d;
  const bool coded = p.depth == 16
                         ? diffCode16(s.fresh.data(), s.old.data(), n, s.runs, s.changed, d)
                         : diffCode8(s.fresh.data(), s.old.data(), n, s.runs, s.changed, d);
  if (!coded) return EncodeResult::kFailed;
  if (d.changedBytes == 0) return EncodeResult::kNoChange;
  const long packed = packChanged(s.changed.data(), d.changedBytes, p.depth, s.packed);
  if (packed < 0) return EncodeResult::kFailed;

  const auto compress = [&](const std::uint8_t* src, std::size_t len, std::span<std::uint8_t> out) {
    if (!p.stored) return blockCompressDeep(s.codec, src, out.data(), len, out.size());
    if (len + 1 > out.size()) return -1;
    out[0] = kBlockStored;
    std::memcpy(out.data() + 1, src, len);
    return static_cast<int>(len + 1);
  };
  const int runC = compress(s.runs.data(), d.runBytes, runOut);
  const int pixC = compress(s.packed.data(), static_cast<std::size_t>(packed), pixelOut);
  if (runC < 0 || pixC < 0 || d.runBytes > 0xFFFF || packed > 0xFFFF || d.changedBytes > 0xFFFF) {
    return EncodeResult::kFailed;
  }
  DeskUpdateHeader hdr;
  hdr.x = static_cast<std::int16_t>((p.x + cx) >> halvings);
  hdr.y = static_cast<std::int16_t>((p.y + cy) >> halvings);
  hdr.w = static_cast<std::int16_t>(w);
  hdr.h = static_cast<std::int16_t>(h);
  hdr.scale = static_cast<std::uint8_t>(1 << halvings);
  hdr.depth = static_cast<std::uint8_t>(p.depth);
  hdr.runLength = static_cast<std::uint16_t>(d.runBytes);
  hdr.pixelLength = static_cast<std::uint16_t>(packed);
  hdr.changedLength = static_cast<std::uint16_t>(d.changedBytes);
  payload.clear();
  if (!deskUpdateBuild(payload, hdr, runOut.first(static_cast<std::size_t>(runC)),
                       pixelOut.first(static_cast<std::size_t>(pixC)), p.sendClock)) {
    return EncodeResult::kFailed;
  }
  // Outside the changed rectangle the stored frame already holds the tile.
  for (int row = cy; row < cy + ch; ++row) {
    std::memcpy(frame.at(p.x + cx, p.y + row), tile + row * rowBytes + cx * vs, cropBytes);
  }
  // s.fresh still holds the reduced new tile: the handheld's picture of it.
  if (handheld != nullptr && handheld->bytesPerPixel == vs &&
      handheld->contains(p.x, p.y, p.w, p.h)) {
    writeEnlarged(*handheld, p.x + cx, p.y + cy, cw, ch, s.fresh.data(), w, h, 1 << halvings);
  }
  return EncodeResult::kSent;
}

}  // namespace nuvro
