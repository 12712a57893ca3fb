// Where a remote picture sits in its view window: the margin, the client
// area, the displayed size at the current zoom and the scroll offsets. Pure
// arithmetic, so the window rules are tested without a display.
#pragma once

#include <algorithm>
#include <array>

namespace nuvro {

struct ViewSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ViewSize&, const ViewSize&) = default;
};

struct ViewGeometry {
  int border = 16;        // margin around the picture, also the scroll bars' thickness
  int clientWidth = 660;  // the picture's part of the window, below any toolbar
  int clientHeight = 640;
  int displayedWidth = 0;  // remote size / zoom
  int displayedHeight = 0;
  int scrollX = 0;  // 0 or negative: the picture's offset in the drawing area
  int scrollY = 0;

  // Fitted: no margin; a scroll bar only where the picture does not fit,
  // its strip otherwise given to the picture; a picture smaller than the
  // area sits in its middle. Otherwise the classic look: a border-wide
  // margin on every side with both bars in it, needed or not.
  bool fitted = false;
  bool fullScreen = false;  // the window keeps the screen's size
  int toolbarHeight = 0;    // above the picture's client area
  // Fitted: a window with its toolbar is never made narrower than this (the
  // toolbar's width), so that no control hides behind an overflow arrow; a
  // narrower picture sits in the middle.
  int minWidth = 0;
  bool horizontalShown = true;  // fitted: set by viewLayout
  bool verticalShown = true;

  int margin() const { return 2 * border; }
  // The drawing area: (viewX, viewY, viewWidth × viewHeight) in the client area.
  int viewWidth() const {
    return fitted ? std::min(displayedWidth, areaWidth()) : clientWidth - margin();
  }
  int viewHeight() const {
    return fitted ? std::min(displayedHeight, areaHeight()) : clientHeight - margin();
  }
  int viewX() const { return fitted ? std::max(0, (areaWidth() - displayedWidth) / 2) : border; }
  int viewY() const { return fitted ? std::max(0, (areaHeight() - displayedHeight) / 2) : border; }
  // Fitted: the client area less the strips of the bars on show.
  int areaWidth() const { return clientWidth - (verticalShown ? border : 0); }
  int areaHeight() const { return clientHeight - (horizontalShown ? border : 0); }

  // The window's size when it last left each zoom (1, 2, 4), so that coming
  // back to a zoom gives the window back; {0, 0} until it has left it.
  std::array<ViewSize, 3> sizeAtZoom{};
};

// The first client size of a view window: the picture plus its margin,
// cut to what fits between the cascade position (cx, cy) and the screen's
// far edges. frameExtra is what the frame adds to the width.
ViewSize viewFirstClientSize(int remoteWidth, int remoteHeight, int screenWidth, int screenHeight,
                             int frameExtra, int cx, int cy);

// Next cascade position: starts at (3, 3), grows by 20, wraps past 199.
struct ViewCascade {
  int x = 3;
  int y = 3;
};
// Returns the position for the window being made and advances the cascade.
ViewCascade viewCascadeNext(ViewCascade& c);

// Selects zoom 1, 2 or 4: the displayed size follows; false (nothing
// changes) for any other zoom.
bool viewSelectZoom(ViewGeometry& g, int remoteWidth, int remoteHeight, int zoom);

// The zoom changes from `from` to `to` in a normal window of `current`
// outer size: keeps `current` as the size at `from` and returns the size the
// window takes at `to`: the one it had there before, or `fit` (the picture's
// own size) at a zoom it has not left yet. Never larger than `screen`.
ViewSize viewZoomWindowSize(ViewGeometry& g, int from, int to, ViewSize current, ViewSize fit,
                            ViewSize screen);

// Scroll-bar settings: range 0..max, page size.
struct ViewScrollBar {
  int max = 0;
  int page = 0;
  int value = 0;
};

struct ViewLayout {
  // Set when the window must first be resized to this outer size (it never
  // shows more than the picture and its margin, or in the fitted look the
  // picture and the bars it needs); lay out again afterwards.
  bool resize = false;
  ViewSize outer;
  ViewScrollBar horizontal;
  ViewScrollBar vertical;
};

// Lays out for a client area of clientWidth × clientHeight, the toolbar's
// rows included. frameWidth and frameHeight are what the window frame adds
// around the client area. mayResize false: the window keeps its size (full
// screen, or a window system that refused the smaller size).
ViewLayout viewLayout(ViewGeometry& g, int clientWidth, int clientHeight, int frameWidth,
                      int frameHeight, bool mayResize = true);

// The first client size of a view window with a toolbar of toolbarHeight
// above the picture: the picture's client area is the one of
// viewFirstClientSize on a screen that lost the toolbar's rows.
ViewSize viewFirstWindowSize(int remoteWidth, int remoteHeight, int screenWidth, int screenHeight,
                             int frameExtra, int cx, int cy, int toolbarHeight);

// A scroll bar moved to p. cursorNearEdge: the mouse is in the bar's arrow
// zone (see viewArrowZone), where steps under 30 become 30. Returns the
// position the bar must show; the scroll offset follows.
int viewScrollHorizontal(ViewGeometry& g, int current, int p, bool cursorNearEdge);
int viewScrollVertical(ViewGeometry& g, int current, int p, bool cursorNearEdge);

// Whether a cursor at (x, y) in window coordinates of a window of the given
// outer size is in the arrow zone of the horizontal or vertical bar.
bool viewArrowZoneHorizontal(int x, int windowWidth);
bool viewArrowZoneVertical(int y, int windowHeight);

// The bars' positions that show the current offsets.
ViewScrollBar viewHorizontalBar(const ViewGeometry& g);
ViewScrollBar viewVerticalBar(const ViewGeometry& g);

}  // namespace nuvro
