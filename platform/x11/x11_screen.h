// The X11 screen source. The format comes from the root window's visual and
// pixmap format; two back ends, chosen by the owner's `usingDib` setting when
// the first user opens the source (the application hands in "usingdib"):
//
//  0 (default): MIT-SHM. The first sample of a pass copies the whole root
//    window into a shared segment (XShmGetImage); the copy serves the rest of
//    the pass, like a locked frame buffer, and is let go at the pass end.
//  1: plain XGetImage into a screen-sized buffer, refreshed when older than
//    500 ms for sampling and 1000 ms for grabbing tiles.
// A server without MIT-SHM (a remote display) gets the plain back end.
//
// Fast and slow copies. Each whole-screen copy of the shared-memory back end
// is timed and classified: below the running average of slow copies it is
// fast, otherwise slow, and the matching average is updated (a = a - a/n +
// d/n, n + 1). After a fast copy the server answers quickly, so a changed
// tile is fetched fresh from the server (its own small XShmGetImage) and is
// as current as possible; after a slow copy the server is busy and the tile
// is copied out of the pass's snapshot instead, saving a round trip per
// tile. The averages are seeded from the owner's `loadLockStats` (the
// application keeps them in four preferences; microseconds); a missing or
// zero pair is measured as the mean of 100 whole-screen copies with a count
// of 100. They go back through `saveLockStats` when the last user closes the
// source.
//
// Change tracking (X DAMAGE, with the shared-memory back end, unless the
// owner's `useDamage` says no): what the server reports as drawn goes into
// a log that each viewer's pass reads, so that passes examine only tiles
// that something drew on, and compare them whole. The whole-screen snapshot
// then stays valid until the next drawing, shared by all viewers' passes.
//
// Display changes: a RandR screen-change event, a failed copy, or a visual
// or depth different from the one opened.
//
// Xlib is used from whichever thread runs a pass; passes never overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/screen.h"

namespace nuvro {

class X11Screen : public ScreenSource {
 public:
  // `display` empty: $DISPLAY.
  X11Screen(ScreenSettings settings, Clock& clock, std::string display = {});
  ~X11Screen() override;
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  bool open() override;
  void close() override;
  bool describe(ScreenFormat& out) override;
  void beginPass() override;
  void endPass() override;
  ScreenView sampleView() override;
  bool grab(int x, int y, int w, int h, std::uint8_t* dst, std::size_t cap) override;
  bool takeDisplayChanged() override;
  bool tracksDamage() override;
  std::uint64_t damageCursor() override;
  bool damageSince(std::uint64_t& cursor, std::vector<ScreenRect>& out) override;
  void expectGrabs(int tiles) override;

  // Switches to the back end `usingDib` now names while users hold the
  // source: the display connection is closed and opened again, the user count
  // is kept. The picture is unchanged, so viewers need no resend. Call it
  // between passes. False when the display cannot be opened again; that is
  // reported as a display change. Without users it does nothing (the next
  // open() asks the setting).
  bool reopen();

  int users() const { return users_; }
  bool usingSharedMemory() const;

  struct LockStats {
    double fastAverage = 0, slowAverage = 0;  // microseconds
    double fastCount = 0, slowCount = 0;
    bool lastWasFast = false;
  };
  const LockStats& lockStats() const { return stats_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ScreenSettings settings_;
  Clock& clock_;
  std::string display_;
  int users_ = 0;
  LockStats stats_;
  DamageLog damage_;  // kept across reopen(): readers' cursors stay valid

  bool openDisplay();
  void closeDisplay();
  bool refreshShared();
  bool refreshPlain();
  void seedStats();
  void saveStats();
  void classify(double micros);
};

}  // namespace nuvro
