// An in-memory screen and a recording connection for capture tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/screen.h"
#include "share/capture.h"

namespace nuvro::test {

// A screen of 4 bytes per pixel (0x00RRGGBB, little-endian) or 2 (RGB565).
class MemoryScreen : public ScreenSource {
 public:
  // Sets up a packed screen: rows have no padding, so a 1024-wide 4-byte screen has 4096-byte
  // rows. The colour triples follow the 0x00RRGGBB or RGB565 layout named above. Every pixel
  // starts at zero.
  MemoryScreen(int w, int h, int bytesPerPixel = 4) {
    f.width = w;
    f.height = h;
    f.bytesPerPixel = bytesPerPixel;
    f.bitsPerPixel = bytesPerPixel * 8;
    f.bytesPerRow = w * bytesPerPixel;
    if (bytesPerPixel == 4) {
      f.red = {16, 255, 8};
      f.green = {8, 255, 8};
      f.blue = {0, 255, 8};
    } else {
      f.red = {11, 31, 5};
      f.green = {5, 63, 6};
      f.blue = {0, 31, 5};
    }
    pixels.assign(static_cast<std::size_t>(f.bytesPerRow) * h, 0);
  }

  // Copies the first bytesPerPixel bytes of v as they sit in memory. On a little-endian host, a
  // 2-byte screen therefore keeps v's low 16 bits.
  void set(int x, int y, std::uint32_t v) {
    std::memcpy(&pixels[static_cast<std::size_t>(y) * f.bytesPerRow + x * f.bytesPerPixel], &v,
                f.bytesPerPixel);
    if (damage) drawn.push_back({x, y, 1, 1});
  }
  void fill(int x, int y, int w, int h, std::uint32_t v) {
    // Damage is switched off while set runs, so the whole area is recorded as one rectangle:
    // fill(0, 0, 8, 2) adds {0, 0, 8, 2} rather than 16 single pixels. The caller's setting is
    // then restored.
    const bool was = damage;
    damage = false;
    for (int row = y; row < y + h; ++row)
      for (int col = x; col < x + w; ++col) set(col, row, v);
    damage = was;
    if (damage) drawn.push_back({x, y, w, h});
  }

  // Counts users; opening from 0 gives 1 and returns true.
  bool open() override { return ++users > 0; }
  void close() override { --users; }
  bool describe(ScreenFormat& out) override {
    out = f;
    return true;
  }
  void beginPass() override { ++passes; }
  void endPass() override {}
  ScreenView sampleView() override {
    return ScreenView{pixels.data(), static_cast<std::size_t>(f.bytesPerRow), f.width, f.height};
  }
  // Checks that the rectangle lies inside the screen and that dst holds w * bytesPerPixel * h
  // bytes; a 10-wide grab on a 4-byte screen needs 40 bytes per row. Rows go out packed, and only
  // a successful grab is counted and recorded.
  bool grab(int x, int y, int w, int h, std::uint8_t* dst, std::size_t cap) override {
    const std::size_t row = static_cast<std::size_t>(w) * f.bytesPerPixel;
    if (x < 0 || y < 0 || x + w > f.width || y + h > f.height || row * h > cap) return false;
    for (int r = 0; r < h; ++r) {
      std::memcpy(dst + r * row, &pixels[(y + r) * f.bytesPerRow + x * f.bytesPerPixel], row);
    }
    ++grabs;
    grabbed.push_back({x, y, w, h});
    return true;
  }
  // Change tracking, when `damage` is set: what set and fill drew.
  bool tracksDamage() override { return damage; }
  std::uint64_t damageCursor() override { return drawn.size(); }
  // Returns the rectangles drawn since cursor and moves cursor to the end: with cursor 2 and 5
  // drawn, it returns the last 3. A cursor past the end yields none.
  bool damageSince(std::uint64_t& cursor, std::vector<ScreenRect>& out) override {
    if (!damage) return ScreenSource::damageSince(cursor, out);
    out.assign(drawn.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, drawn.size())),
               drawn.end());
    cursor = drawn.size();
    return true;
  }
  // Reports a display change once, then clears it.
  bool takeDisplayChanged() override {
    const bool was = changed;
    changed = false;
    return was;
  }

  ScreenFormat f;
  std::vector<std::uint8_t> pixels;
  int users = 0;
  int passes = 0;
  int grabs = 0;
  bool changed = false;
  bool damage = false;
  std::vector<ScreenRect> drawn;    // with `damage`
  std::vector<ScreenRect> grabbed;  // every rectangle grab copied
};

// Records what a pass sends; every limit is open unless a test closes it.
class RecordingLink : public UpdateLink {
 public:
  // Each override reads or bumps a public field, so a test steers or checks a pass by setting or
  // reading that field.
  bool canSendScreen() override { return canSend; }
  bool windowExceeded() override { return windowFull; }
  // onPoll lets a test change these fields in the middle of a pass.
  void poll() override {
    if (onPoll) onPoll();
  }
  bool closing() override { return closed; }
  void pollPointer() override {}
  void sendUpdate(std::span<const std::uint8_t> payload) override {
    updates.emplace_back(payload.begin(), payload.end());
  }
  void sendIdle() override { ++idles; }
  // Also marks the link closed, so closing() is true afterwards.
  void sendMonitorChangedAndClose() override {
    ++monitorChanged;
    closed = true;
  }
  bool hostForeground() override { return foreground; }
  int occupiedSlots() override { return slots; }

  bool canSend = true;
  bool windowFull = false;
  bool closed = false;
  bool foreground = false;
  int slots = 1;
  int idles = 0;
  int monitorChanged = 0;
  std::vector<std::vector<std::uint8_t>> updates;
  std::function<void()> onPoll;
};

}  // namespace nuvro::test
