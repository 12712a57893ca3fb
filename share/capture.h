// Change detection for one viewer: the shared area cut into tiles, the order
// in which tiles are examined, the cheap one-in-sixteen sample test against
// what the viewer already shows, and the update pass that grabs, encodes and
// sends the tiles that changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/screen.h"
#include "share/encode.h"

namespace nuvro {

inline constexpr int kTileSize = 164;
inline constexpr int kHandheldTileHeight = 41;

struct Tile {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Tile&, const Tile&) = default;
};

struct TileList {
  std::vector<Tile> tiles;
  std::size_t next = 0;
  bool finished = false;
  int rowPhase = 0;  // 0..3
  int colPhase = 0;  // 0..3

  void empty() {
    tiles.clear();
    next = 0;
  }
  void startOver() { next = 0; }
};

// Appends tiles of at most tw by th covering (x, y, w, h), row by row.
void tileRect(TileList& list, int x, int y, int w, int h, int tw, int th);

struct ScanState {
  enum class Current { kNone, kFull, kPriority };
  TileList full;
  TileList priority;  // the last refresh rectangle, examined first
  Current current = Current::kNone;
  int activity = 0;  // updates sent during the current priority scan
};

struct NextTile {
  const Tile* tile = nullptr;  // null: the current list has been walked to its end
  int rowPhase = 0;
  int colPhase = 0;
};

void scanReset(ScanState& s);
// One call per tile examined; `sent` tells whether the previous tile
// produced an update.
NextTile nextTile(ScanState& s, bool sent);

// True when any sample of the tile differs between the live screen and the
// stored frame. Samples lie one in each 4 by 4 block, at a position set by
// the phases, and never outside the tile, the screen or the frame.
bool tileChanged(const ScreenView& screen, const PixelConverter& conv, const StoredFrame& frame,
                 const Tile& t, int rowPhase, int colPhase);

// A refresh rectangle widened to multiples of 4 and cut to the shared area.
// Empty (w or h 0) when nothing of it lies inside.
Tile roundRefreshRect(int x, int y, int w, int h, int sharedWidth, int sharedHeight);

// What an update pass needs from the viewer's connection and the host.
class UpdateLink {
 public:
  virtual ~UpdateLink() = default;
  virtual bool canSendScreen() = 0;   // the screen lane may take a frame now
  virtual bool windowExceeded() = 0;  // the byte window is full
  virtual void poll() = 0;            // let the connection send what is queued
  virtual bool closing() = 0;
  virtual void pollPointer() = 0;  // pointer tracking, once per pass
  virtual void sendUpdate(std::span<const std::uint8_t> payload) = 0;
  virtual void sendIdle() = 0;
  virtual void sendMonitorChangedAndClose() = 0;
  virtual bool hostForeground() = 0;  // the host's own window has the focus
  virtual int occupiedSlots() = 0;    // viewers connected to this host
};

// Attempted passes per depth, shared by all viewers (the foreground rule).
struct PassCounters {
  int depth8 = 0;
  int depth16 = 0;
};

// Per-viewer capture state, from the start of sharing to the end of the
// connection.
struct CaptureState {
  int sharedWidth = 0;
  int sharedHeight = 0;
  int tileWidth = kTileSize;
  int tileHeight = kTileSize;
  ScreenFormat format;  // the previous reading
  StoredFrame frame8;   // palette indices the viewer shows
  StoredFrame frame16;  // RGB565 values the viewer shows
  // A PALM viewer's own picture, at full resolution: where a tile went out
  // at a scale above 1 it holds the reduced tile enlarged again, without the
  // detail the reduction lost. Allocated at the start when `palm` is set.
  bool palm = false;
  StoredFrame handheld8;
  StoredFrame handheld16;
  ScanState scan;

  int depth = 16;
  int scale = 1;
  ColourMode mode;
  bool storedStreams = false;  // see TileUpdateParams::stored

  bool displayChanged = false;
  bool inPass = false;
  bool idleSent = false;

  // With a screen that reports what is drawn: one flag per tile of the full
  // list (set: something drew there since the tile was last compared), the
  // reader's place in the screen's damage log, and where the next pass
  // starts so that a pass cut short does not favour the top of the screen.
  bool tracking = false;
  std::vector<std::uint8_t> dirty;
  int tileColumns = 0;
  std::uint64_t damageCursor = 0;
  std::vector<ScreenRect> damageRects;
  std::size_t damageNext = 0;
  // Per tile: how many pixels were drawn on it since it was last compared
  // (0: not known, as after a reset). A pass looks at tiles with little
  // drawn on them first, so a click or a typed letter does not wait behind a
  // picture that fills the screen.
  std::vector<std::uint32_t> dirtyArea;
  // Per tile: the box around what was drawn on it since it was last
  // compared (the whole tile when not known; empty when nothing).
  std::vector<Tile> dirtyRect;
  // Per tile: when the pass that last compared it began (see runDamaged).
  std::vector<std::optional<std::uint32_t>> comparedAt;

  std::vector<std::uint8_t> grabBuffer;  // one tile at up to four bytes per pixel
  std::vector<std::uint8_t> tileBuffer;  // the grabbed tile at the transmission depth
  std::vector<std::uint8_t> runOut, pixelOut;
  EncodeScratch scratch;
  ByteVec payload;
};

// Starts sharing: reads the screen, cuts the shared area to maxWidth and
// maxHeight when they are above 0 and smaller, allocates the records (the
// handheld frames too when `palm` is set), builds the full list and resets
// the scan. False when the screen cannot be read.
bool captureStart(CaptureState& c, ScreenSource& screen, int maxWidth, int maxHeight,
                  int tileHeight);
// Ends sharing: frees the records and lets go of the screen.
void captureStop(CaptureState& c, ScreenSource& screen);
// Forgets what the viewer shows (all frames black); the caller sends
// DESK_RESET.
void captureClearRecord(CaptureState& c);
// DESK_SET_SCALE as the pass sees it. When a PALM viewer moves to a smaller
// factor (a larger picture), the stored frames become the handheld frames,
// so that every tile whose detail the handheld has not seen counts as
// changed. Other viewers get a cleared record and DESK_RESET instead (the
// session asks for it).
void captureSetScale(CaptureState& c, int scale);
// DESK_REFRESH: the priority list becomes the tiles of the rounded rectangle
// and scanning restarts (with change tracking: those tiles are compared again).
void captureRefresh(CaptureState& c, int x, int y, int w, int h);

enum class PassEnd {
  kSkipped,       // already in a pass, foreground rule, depth not served, no screen
  kBlocked,       // the connection may not take a screen frame now
  kScanned,       // the current list was walked to its end
  kStopped,       // a stop rule after an update, or the pass used its time
  kClosed,        // the connection is closing (or was closed for a display change)
  kDepthChanged,  // the depth changed during the pass
};

struct PassResult {
  PassEnd end = PassEnd::kSkipped;
  int updates = 0;
};

// Marks the tiles that (x, y, w, h) touches for comparing (change tracking).
void captureMarkDirty(CaptureState& c, int x, int y, int w, int h);
// Marks every tile for comparing whole.
void captureMarkAll(CaptureState& c);

PassResult captureUpdatePass(CaptureState& c, ScreenSource& screen, UpdateLink& link,
                             PassCounters& counters, Clock& clock);

}  // namespace nuvro
