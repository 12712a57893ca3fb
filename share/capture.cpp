/*
 * Cuts the shared area into tiles and decides which tile to examine next and whether it changed.
 * nextTile walks a priority list (the last refresh rectangle) ahead of the full list, and sample
 * phases held in each list move on after every walk. tileChanged compares one pixel per 4 by 4
 * block of the live screen against the stored frame at those phases. roundRefreshRect prepares a
 * refresh rectangle for the priority list.
 */
#include "share/capture.h"

namespace nuvro {

void tileRect(TileList& list, int x, int y, int w, int h, int tw, int th) {
  if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return;
  int b = y;
  // Full rows first, each closed by a narrower tile where the width runs out; for example, w 400
  // with tw 164 gives tiles at 0 and 164 and one 72 wide at 328. A shorter strip below takes the
  // leftover height.
  for (; b + th <= y + h; b += th) {
    int c = x;
    for (; c + tw <= x + w; c += tw) list.tiles.push_back({c, b, tw, th});
    if (x + w - c > 0) list.tiles.push_back({c, b, x + w - c, th});
  }
  const int s = y + h - b;
  if (s > 0) {
    int c = x;
    for (; c + tw < x + w; c += tw) list.tiles.push_back({c, b, tw, s});
    if (x + w - c > 0) list.tiles.push_back({c, b, x + w - c, s});
  }
}

void scanReset(ScanState& s) {
  for (TileList* l : {&s.full, &s.priority}) {
    l->finished = false;
    l->rowPhase = 0;
    l->colPhase = 0;
  }
  // Starting at 1 keeps the first finished priority walk after a reset from counting as quiet.
  s.activity = 1;
  s.current = ScanState::Current::kNone;
}

NextTile nextTile(ScanState& s, bool sent) {
  using Current = ScanState::Current;
  if (s.current == Current::kNone) {
    s.current = s.priority.tiles.empty() ? Current::kFull : Current::kPriority;
    (s.current == Current::kFull ? s.full : s.priority).startOver();
  }
  if (s.current == Current::kPriority) {
    if (sent) ++s.activity;
    if (s.priority.finished) {
      // A quiet scan of the priority list lets one tile of the full list in.
      if (s.activity == 0) s.current = Current::kFull;
      s.activity = 0;
    }
  } else if (!s.priority.tiles.empty()) {
    s.current = Current::kPriority;
  }
  TileList& l = s.current == Current::kFull ? s.full : s.priority;
  // A list that ended its walk on the previous call starts again from its first tile, keeping the
  // phases it moved to.
  if (l.finished) {
    l.startOver();
    l.finished = false;
  }
  if (l.next >= l.tiles.size()) {
    // One more walk done: move the sample positions on, so that sixteen
    // walks visit every pixel of each 4 by 4 block once.
    l.finished = true;
    if (++l.rowPhase > 3) {
      l.rowPhase = 0;
      if (++l.colPhase > 3) l.colPhase = 0;
    }
    return NextTile{nullptr, l.rowPhase, l.colPhase};
  }
  return NextTile{&l.tiles[l.next++], l.rowPhase, l.colPhase};
}

bool tileChanged(const ScreenView& screen, const PixelConverter& conv, const StoredFrame& frame,
                 const Tile& t, int rowPhase, int colPhase) {
  // Any tile outside the screen or frame, or a frame of another depth, is reported unchanged
  // rather than read.
  if (screen.pixels == nullptr || t.w <= 0 || t.h <= 0 || t.x < 0 || t.y < 0 ||
      t.x + t.w > screen.width || t.y + t.h > screen.height ||
      !frame.contains(t.x, t.y, t.w, t.h) || frame.bytesPerPixel != conv.depth() / 8) {
    return false;
  }
  const int bpp = conv.screenBytesPerPixel();
  const bool wide = conv.depth() == 16;
  // Every row of 4 is sampled, down to the tile's last rows, so that no
  // strip of the screen escapes detection.
  for (int k = 0; rowPhase + 4 * k < t.h; ++k) {
    const int row = t.y + rowPhase + 4 * k;
    // The sampled column moves one step per sampled row; rowPhase 1 and colPhase 2 on a tile at x
    // 0 read row 1 from column 2, row 5 from column 3, then row 9 from column 0.
    const int first = t.x + (colPhase + k) % 4;
    const std::uint8_t* live = screen.pixels + static_cast<std::size_t>(row) * screen.rowBytes;
    const std::uint8_t* shown = frame.at(0, row);
    for (int col = first; col < t.x + t.w; col += 4) {
      const std::uint16_t v = conv.value(live + static_cast<std::size_t>(col) * bpp);
      const std::uint16_t s =
          wide ? static_cast<std::uint16_t>(shown[col * 2] << 8 | shown[col * 2 + 1]) : shown[col];
      if (v != s) return true;
    }
  }
  return false;
}

Tile roundRefreshRect(int x, int y, int w, int h, int sharedWidth, int sharedHeight) {
  const auto round = [](int& pos, int& len) {
    // Rounds down even for negative positions: -3 becomes -4, the length grows by 4, and the
    // position is then clamped to 0.
    const int down = pos - (((pos % 4) + 4) % 4);
    if (down != pos) len += 4;
    pos = down < 0 ? 0 : down;
  };
  round(x, w);
  round(y, h);
  if (x + w > sharedWidth) w = sharedWidth - x;
  if (y + h > sharedHeight) h = sharedHeight - y;
  if (w <= 0 || h <= 0) return Tile{x, y, 0, 0};
  return Tile{x, y, w, h};
}

}  // namespace nuvro
