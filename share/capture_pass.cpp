// The update pass of one viewer and the start of sharing.
#include <algorithm>
#include <optional>

#include "share/capture.h"

namespace nuvro {

bool captureStart(CaptureState& c, ScreenSource& screen, int maxWidth, int maxHeight,
                  int tileHeight) {
  if (!screen.open()) return false;
  if (!screen.describe(c.format)) {
    screen.close();
    return false;
  }
  c.sharedWidth = c.format.width;
  c.sharedHeight = c.format.height;
  if (maxWidth > 0 && maxWidth < c.sharedWidth) c.sharedWidth = maxWidth;
  if (maxHeight > 0 && maxHeight < c.sharedHeight) c.sharedHeight = maxHeight;
  c.tileWidth = kTileSize;
  c.tileHeight = tileHeight == kHandheldTileHeight ? kHandheldTileHeight : kTileSize;
  c.frame8.create(c.sharedWidth, c.sharedHeight, 1);
  c.frame16.create(c.sharedWidth, c.sharedHeight, 2);
  c.handheld8 = StoredFrame{};
  c.handheld16 = StoredFrame{};
  if (c.palm) {
    c.handheld8.create(c.sharedWidth, c.sharedHeight, 1);
    c.handheld16.create(c.sharedWidth, c.sharedHeight, 2);
  }
  c.scan.full.empty();
  c.scan.priority.empty();
  c.scan.full.tiles.reserve(400);
  tileRect(c.scan.full, 0, 0, c.sharedWidth, c.sharedHeight, c.tileWidth, c.tileHeight);
  scanReset(c.scan);
  c.grabBuffer.assign(static_cast<std::size_t>(kTileSize) * kTileSize * 4, 0);
  c.tileBuffer.assign(static_cast<std::size_t>(kTileSize) * kTileSize * 2, 0);
  c.runOut.assign(kUpdateWorkBytes, 0);
  c.pixelOut.assign(kUpdateWorkBytes, 0);
  c.displayChanged = false;
  c.inPass = false;
  c.idleSent = false;
  c.tracking = screen.tracksDamage();
  c.tileColumns = (c.sharedWidth + c.tileWidth - 1) / c.tileWidth;
  c.damageCursor = c.tracking ? screen.damageCursor() : 0;
  c.damageNext = 0;
  c.comparedAt.assign(c.scan.full.tiles.size(), std::nullopt);
  captureMarkAll(c);  // the viewer has seen nothing yet
  return true;
}

void captureMarkAll(CaptureState& c) {
  const std::size_t n = c.scan.full.tiles.size();
  c.dirty.assign(n, 1);
  c.dirtyArea.assign(n, 0);
  c.dirtyRect = c.scan.full.tiles;
}

void captureMarkDirty(CaptureState& c, int x, int y, int w, int h) {
  if (c.dirty.empty() || c.tileWidth <= 0 || c.tileHeight <= 0) return;
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + w, c.sharedWidth), y1 = std::min(y + h, c.sharedHeight);
  if (x0 >= x1 || y0 >= y1) return;
  const bool areas = c.dirtyArea.size() == c.dirty.size() && c.dirtyRect.size() == c.dirty.size();
  for (int row = y0 / c.tileHeight; row <= (y1 - 1) / c.tileHeight; ++row) {
    for (int col = x0 / c.tileWidth; col <= (x1 - 1) / c.tileWidth; ++col) {
      const std::size_t i = static_cast<std::size_t>(row) * c.tileColumns + col;
      if (i >= c.dirty.size()) continue;
      c.dirty[i] = 1;
      if (!areas) continue;
      const int tx = col * c.tileWidth, ty = row * c.tileHeight;
      const int dw = std::min(x1, tx + c.tileWidth) - std::max(x0, tx);
      const int dh = std::min(y1, ty + c.tileHeight) - std::max(y0, ty);
      // Overlapping rectangles may count a pixel twice: an estimate, capped.
      const std::uint64_t sum = std::uint64_t{c.dirtyArea[i]} + static_cast<std::uint64_t>(dw) * dh;
      c.dirtyArea[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
      const Tile piece{std::max(x0, tx), std::max(y0, ty), dw, dh};
      Tile& box = c.dirtyRect[i];
      if (box.w == 0 || box.h == 0) {
        box = piece;
      } else {
        const int bx1 = std::max(box.x + box.w, piece.x + piece.w);
        const int by1 = std::max(box.y + box.h, piece.y + piece.h);
        box.x = std::min(box.x, piece.x);
        box.y = std::min(box.y, piece.y);
        box.w = bx1 - box.x;
        box.h = by1 - box.y;
      }
    }
  }
}

void captureStop(CaptureState& c, ScreenSource& screen) {
  c.frame8 = StoredFrame{};
  c.frame16 = StoredFrame{};
  c.handheld8 = StoredFrame{};
  c.handheld16 = StoredFrame{};
  c.scan = ScanState{};
  c.dirty.clear();
  c.dirtyArea.clear();
  c.dirtyRect.clear();
  c.comparedAt.clear();
  c.tracking = false;
  for (auto* v : {&c.grabBuffer, &c.tileBuffer, &c.runOut, &c.pixelOut}) {
    v->clear();
    v->shrink_to_fit();
  }
  screen.close();
}

void captureClearRecord(CaptureState& c) {
  captureMarkAll(c);
  c.frame8.clear();
  c.frame16.clear();
  c.handheld8.clear();
  c.handheld16.clear();
}

void captureSetScale(CaptureState& c, int scale) {
  if (scale == c.scale) return;
  captureMarkAll(c);  // every tile goes out at the new scale
  const bool larger = scale < c.scale;
  c.scale = scale;
  if (!larger || !c.palm) return;
  // Only frames kept since the start have the stored frames' size.
  if (c.handheld8.pixels.size() == c.frame8.pixels.size()) c.frame8.pixels = c.handheld8.pixels;
  if (c.handheld16.pixels.size() == c.frame16.pixels.size()) {
    c.frame16.pixels = c.handheld16.pixels;
  }
}

void captureRefresh(CaptureState& c, int x, int y, int w, int h) {
  const Tile r = roundRefreshRect(x, y, w, h, c.sharedWidth, c.sharedHeight);
  c.scan.priority.empty();
  tileRect(c.scan.priority, r.x, r.y, r.w, r.h, c.tileWidth, c.tileHeight);
  scanReset(c.scan);
  captureMarkDirty(c, r.x, r.y, r.w, r.h);
}

namespace {

// Grabs the tile, converts it and sends the update. True when one was sent.
bool sendTile(CaptureState& c, ScreenSource& screen, UpdateLink& link, Clock& clock,
              const PixelConverter& conv, StoredFrame& frame, StoredFrame* handheld,
              const Tile& t) {
  if (!screen.grab(t.x, t.y, t.w, t.h, c.grabBuffer.data(), c.grabBuffer.size())) return false;
  const int depth = conv.depth();
  const std::size_t inRow = static_cast<std::size_t>(t.w) * c.format.bytesPerPixel;
  const std::size_t outRow = static_cast<std::size_t>(t.w) * (depth / 8);
  for (int row = 0; row < t.h; ++row) {
    conv.convertRow(c.grabBuffer.data() + row * inRow, t.w, c.tileBuffer.data() + row * outRow);
  }
  const TileUpdateParams p{t.x, t.y, t.w, t.h, c.scale, depth, clock.nowMs(), c.storedStreams};
  if (encodeTileUpdate(p, c.tileBuffer.data(), frame, c.scratch, c.runOut, c.pixelOut, c.payload,
                       handheld) != EncodeResult::kSent) {
    return false;
  }
  link.sendUpdate(c.payload);
  return true;
}

// Before each tile: the connection gets its turn, and the pass ends if the
// display changed, the connection is closing or the depth moved.
std::optional<PassEnd> beforeTile(CaptureState& c, UpdateLink& link, int depth) {
  link.poll();
  if (c.displayChanged) {
    c.displayChanged = false;
    link.sendMonitorChangedAndClose();
    return PassEnd::kClosed;
  }
  if (link.closing()) return PassEnd::kClosed;
  if (c.depth != depth) return PassEnd::kDepthChanged;
  return std::nullopt;
}

// After an update: the stop rules.
bool mustStop(UpdateLink& link) {
  return !link.canSendScreen() || link.windowExceeded() || link.hostForeground();
}

PassEnd runTiles(CaptureState& c, ScreenSource& screen, UpdateLink& link, Clock& clock, int depth,
                 int& updates) {
  StoredFrame& frame = depth == 8 ? c.frame8 : c.frame16;
  StoredFrame* handheld = c.palm ? (depth == 8 ? &c.handheld8 : &c.handheld16) : nullptr;
  bool sent = false;
  for (;;) {
    const NextTile next = nextTile(c.scan, sent);
    sent = false;
    if (next.tile == nullptr) {
      if (!c.idleSent) {
        c.idleSent = true;
        link.sendIdle();
      }
      return PassEnd::kScanned;
    }
    if (const auto end = beforeTile(c, link, depth)) return *end;
    // The colour mode may have changed while the connection was polled.
    const PixelConverter conv(c.format, c.mode, depth);
    if (!tileChanged(screen.sampleView(), conv, frame, *next.tile, next.rowPhase, next.colPhase)) {
      continue;
    }
    if (!sendTile(c, screen, link, clock, conv, frame, handheld, *next.tile)) continue;
    sent = true;
    ++updates;
    if (mustStop(link)) return PassEnd::kStopped;
  }
}

// A change covering less than this share of its tile (1/4) counts as small.
constexpr std::uint64_t kSmallChangeShare = 4;
// What one pass may spend on updates before it leaves the rest to the next.
constexpr std::uint32_t kPassBudgetMs = 8;
// A tile with much drawn on it is compared at most once in this time (30 a
// second): a window that scrolls or moves redraws the same tiles faster than
// that, and most of those redraws show nothing new by the time they are read.
constexpr std::uint32_t kRecompareMs = 33;

// With change tracking: only the tiles something drew on are looked at, and
// at full scale only where something drew on it (the box around what was
// drawn since it was last compared; the whole tile when that is not known),
// so a typed letter costs the reading of a letter, and a change the size of
// a text cursor goes out on the next pass.
PassEnd runDamaged(CaptureState& c, ScreenSource& screen, UpdateLink& link, Clock& clock, int depth,
                   int& updates) {
  c.damageRects.clear();
  if (screen.damageSince(c.damageCursor, c.damageRects)) {
    for (const ScreenRect& r : c.damageRects) captureMarkDirty(c, r.x, r.y, r.w, r.h);
  } else {
    captureMarkAll(c);
  }
  StoredFrame& frame = depth == 8 ? c.frame8 : c.frame16;
  StoredFrame* handheld = c.palm ? (depth == 8 ? &c.handheld8 : &c.handheld16) : nullptr;
  const std::vector<Tile>& tiles = c.scan.full.tiles;
  if (!tiles.empty() && c.dirtyArea.size() == tiles.size() && c.dirtyRect.size() == tiles.size() &&
      c.comparedAt.size() == tiles.size()) {
    const auto isSmall = [&](std::size_t i) {
      const std::uint32_t area = c.dirtyArea[i];
      return area > 0 && c.dirtyRect[i] != tiles[i] &&
             std::uint64_t{area} * kSmallChangeShare <
                 static_cast<std::uint64_t>(tiles[i].w) * tiles[i].h;
    };
    // What to compare of a tile: scaled updates need whole tiles (their
    // positions are halved), and an empty box means not known.
    const auto compared = [&](std::size_t i) {
      const Tile& box = c.dirtyRect[i];
      return c.scale == 1 && box.w > 0 && box.h > 0 ? box : tiles[i];
    };
    const std::uint32_t started = clock.nowMs();
    // Held back: a large change on a tile compared less than kRecompareMs
    // ago. It waits, still marked, for a later pass; small changes never do.
    const auto held = [&](std::size_t i) {
      return c.comparedAt[i].has_value() && started - *c.comparedAt[i] < kRecompareMs;
    };
    int grabs = 0;
    bool anyHeld = false;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      if (!c.dirty[i]) continue;
      if (!isSmall(i) && held(i)) {
        anyHeld = true;
      } else {
        ++grabs;
      }
    }
    screen.expectGrabs(grabs);
    // Small changes first, from the top; then the rest, from where the last
    // pass cut short stopped. A pass ends once it has used its time, so that
    // what is drawn meanwhile is looked at soon.
    for (const bool small : {true, false}) {
      const std::size_t start = small ? 0 : c.damageNext;
      for (std::size_t k = 0; k < tiles.size(); ++k) {
        const std::size_t i = (start + k) % tiles.size();
        if (!c.dirty[i]) continue;
        if (small ? !isSmall(i) : held(i)) continue;
        if (const auto end = beforeTile(c, link, depth)) return *end;
        const PixelConverter conv(c.format, c.mode, depth);
        const Tile part = compared(i);
        c.dirty[i] = 0;
        c.dirtyArea[i] = 0;
        c.dirtyRect[i] = Tile{};
        c.comparedAt[i] = started;
        if (!sendTile(c, screen, link, clock, conv, frame, handheld, part)) continue;
        ++updates;
        if (mustStop(link) || clock.nowMs() - started >= kPassBudgetMs) {
          if (!small) c.damageNext = i + 1;
          return PassEnd::kStopped;
        }
      }
    }
    if (anyHeld) return PassEnd::kStopped;
  }
  c.damageNext = 0;
  if (!c.idleSent) {
    c.idleSent = true;
    link.sendIdle();
  }
  return PassEnd::kScanned;
}

}  // namespace

PassResult captureUpdatePass(CaptureState& c, ScreenSource& screen, UpdateLink& link,
                             PassCounters& counters, Clock& clock) {
  PassResult res;
  ScreenFormat now;
  if (screen.describe(now)) {
    if (!now.sameMode(c.format)) c.displayChanged = true;
    c.format = now;
  }
  if (screen.takeDisplayChanged()) c.displayChanged = true;
  link.pollPointer();

  if (c.inPass) return res;
  const int depth = c.depth;
  if (depth != 8 && depth != 16) return res;  // no pass serves depth 24
  int& counter = depth == 8 ? counters.depth8 : counters.depth16;
  ++counter;
  if (link.hostForeground() && c.idleSent && counter < link.occupiedSlots()) return res;
  counter = 0;

  if (c.displayChanged) {
    c.displayChanged = false;
    link.sendMonitorChangedAndClose();
    res.end = PassEnd::kClosed;
    return res;
  }
  if (!link.canSendScreen() || link.windowExceeded()) {
    res.end = PassEnd::kBlocked;
    return res;
  }
  c.inPass = true;
  screen.beginPass();
  res.end = c.tracking && c.dirty.size() == c.scan.full.tiles.size()
                ? runDamaged(c, screen, link, clock, depth, res.updates)
                : runTiles(c, screen, link, clock, depth, res.updates);
  screen.endPass();
  c.inPass = false;
  return res;
}

}  // namespace nuvro
