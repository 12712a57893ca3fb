// The screen as the sharing host reads it: its size and pixel format, the
// whole picture for sampling, and rectangles copied out for encoding. The
// window-system code lives above this seam (share/x11_screen.*); tests use an
// in-memory screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/damage_log.h"

namespace nuvro {

// How one channel sits in a pixel: (pixel >> shift) & mask, `bits` one bits.
struct ScreenChannel {
  int shift = 0;
  std::uint32_t mask = 0;
  int bits = 0;
};

struct ScreenFormat {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;   // storage bits of one pixel (32 for a 24-bit colour screen)
  int bytesPerPixel = 0;  // 1 to 4
  int bytesPerRow = 0;    // bytesPerPixel * width: rows of grabbed rectangles are packed
  bool msbFirst = false;  // byte order of multi-byte pixels
  ScreenChannel red, green, blue;
  // One byte per pixel: the pixel is an index into this table of 0x00RRGGBB.
  std::array<std::uint32_t, 256> colormap{};

  // The values whose change means the display mode changed.
  bool sameMode(const ScreenFormat& o) const {
    return width == o.width && height == o.height && bitsPerPixel == o.bitsPerPixel &&
           bytesPerPixel == o.bytesPerPixel && bytesPerRow == o.bytesPerRow;
  }
};

// A read-only view of the whole screen: `rowBytes` apart, the format's layout.
struct ScreenView {
  const std::uint8_t* pixels = nullptr;
  std::size_t rowBytes = 0;
  int width = 0;
  int height = 0;
};

// The copy-time averages of a back end that times its whole-screen copies,
// as the owner stores them: whole microseconds and counts; a zero pair means
// "measure".
struct ScreenLockSeed {
  std::int32_t fastAverage = 0, fastCount = 0;
  std::int32_t slowAverage = 0, slowCount = 0;
};

// What the owner decides for a screen back end. Each is asked when the
// display is opened (or opened again); an unset one takes its default.
struct ScreenSettings {
  std::function<bool()> usingDib;                            // plain copies; default false
  std::function<bool()> useDamage;                           // change tracking; default true
  std::function<ScreenLockSeed()> loadLockStats;             // default: measure
  std::function<void(const ScreenLockSeed&)> saveLockStats;  // default: not kept
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;

  // Opened when the first viewer starts sharing, closed when the last one
  // ends; the source counts its users. False when it cannot be used.
  virtual bool open() = 0;
  virtual void close() = 0;

  // Reads the current size and format. False when unusable.
  virtual bool describe(ScreenFormat& out) = 0;

  // Brackets one update pass. A back end that keeps one snapshot per pass
  // refreshes it lazily inside the pass and lets it go at the end.
  virtual void beginPass() = 0;
  virtual void endPass() = 0;

  // The picture to sample from; pixels is null when nothing can be read.
  virtual ScreenView sampleView() = 0;

  // Copies the rectangle into dst as packed rows of w * bytesPerPixel bytes.
  // False (dst untouched beyond cap) when the rectangle is not on the screen,
  // dst is too small, or reading fails.
  virtual bool grab(int x, int y, int w, int h, std::uint8_t* dst, std::size_t cap) = 0;

  // True once after the display mode changed or reading failed in a way that
  // means the picture can no longer be trusted.
  virtual bool takeDisplayChanged() = 0;

  // Change tracking, where the window system reports what is drawn (X
  // DAMAGE). A source without it keeps these defaults, and passes find
  // changes by sampling instead.
  virtual bool tracksDamage() { return false; }
  // Where a new reader of the damage starts.
  virtual std::uint64_t damageCursor() { return 0; }
  // Appends what was drawn since `cursor` and advances it. False when the
  // reader fell behind: everything counts as changed.
  virtual bool damageSince(std::uint64_t& cursor, std::vector<ScreenRect>& out) {
    cursor = 0;
    out.clear();
    return false;
  }
  // A pass is about to grab this many tiles: a source may take one copy of
  // the whole screen rather than a copy per tile.
  virtual void expectGrabs(int tiles) { (void)tiles; }
};

}  // namespace nuvro
