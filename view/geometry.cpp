/*
 * Size and scroll arithmetic for the view window, with no windowing calls. A new window's first
 * size and cascading position come from the remote screen and this screen. A zoom change sets the
 * displayed picture size in ViewGeometry and picks a window size remembered per zoom. viewLayout
 * then either asks for a smaller outer window or adopts the client area, resetting scroll and
 * recomputing both bars. The scroll functions clamp positions and store them negated in scrollX
 * and scrollY.
 */
#include "view/geometry.h"

#include <algorithm>
#include <cstddef>

namespace nuvro {

ViewSize viewFirstClientSize(int remoteWidth, int remoteHeight, int screenWidth, int screenHeight,
                             int frameExtra, int cx, int cy) {
  // Example: a 1920 x 1080 remote screen on a 1920 x 1080 screen, with frameExtra 16 and cx = cy =
  // 20, wants 1952 x 1112. Both limits apply, giving width 1920 - 20 - 16 = 1884 and height 1080 -
  // 20 - 68 = 992.
  ViewSize s{remoteWidth + 32, remoteHeight + 32};
  if (screenWidth - cx < remoteWidth + 32 + frameExtra) s.width = screenWidth - cx - frameExtra;
  if (screenHeight - cy - 3 < remoteHeight + 68) s.height = screenHeight - cy - 68;
  // A tiny screen must still leave a window that can be grabbed.
  s.width = std::max(s.width, 64);
  s.height = std::max(s.height, 64);
  return s;
}

ViewCascade viewCascadeNext(ViewCascade& c) {
  // The position returned is the one before the step. When the step takes x past 199, the cascade
  // restarts from ViewCascade's default for the next window.
  const ViewCascade here = c;
  c.x += 20;
  c.y += 20;
  if (c.x > 199) c = ViewCascade{};
  return here;
}

bool viewSelectZoom(ViewGeometry& g, int remoteWidth, int remoteHeight, int zoom) {
  // Any other zoom leaves the displayed size unchanged. Sizes truncate, for example 1366 / 4 =
  // 341.
  if (zoom != 1 && zoom != 2 && zoom != 4) return false;
  g.displayedWidth = remoteWidth / zoom;
  g.displayedHeight = remoteHeight / zoom;
  return true;
}

namespace {

int zoomIndex(int zoom) { return zoom == 1 ? 0 : zoom == 2 ? 1 : zoom == 4 ? 2 : -1; }

}  // namespace

ViewSize viewZoomWindowSize(ViewGeometry& g, int from, int to, ViewSize current, ViewSize fit,
                            ViewSize screen) {
  const int was = zoomIndex(from);
  const int now = zoomIndex(to);
  // The size at the zoom being left is stored first, so switching back restores it. A target zoom
  // whose stored size has a side of 0 takes fit, and each positive screen side caps the result.
  if (was >= 0) g.sizeAtZoom[static_cast<std::size_t>(was)] = current;
  ViewSize want = fit;
  if (now >= 0) {
    const ViewSize kept = g.sizeAtZoom[static_cast<std::size_t>(now)];
    if (kept.width > 0 && kept.height > 0) want = kept;
  }
  if (screen.width > 0) want.width = std::min(want.width, screen.width);
  if (screen.height > 0) want.height = std::min(want.height, screen.height);
  return want;
}

ViewScrollBar viewHorizontalBar(const ViewGeometry& g) {
  // scrollX holds the negated offset, so the third value is the offset as a positive number. The
  // first is how far the picture can scroll, 0 when it fits.
  return {std::max(0, g.displayedWidth - g.viewWidth()), std::max(0, g.viewWidth()), -g.scrollX};
}

ViewScrollBar viewVerticalBar(const ViewGeometry& g) {
  return {std::max(0, g.displayedHeight - g.viewHeight()), std::max(0, g.viewHeight()), -g.scrollY};
}

namespace {

// The picture takes the area as it is: scrolled to its start, with the bars
// that fit it.
ViewLayout placeInArea(ViewGeometry& g, int width, int height, ViewLayout out) {
  g.clientWidth = width;
  g.clientHeight = height;
  // Adopting an area always returns to the start, so an offset beyond the new range cannot remain.
  g.scrollX = 0;
  g.scrollY = 0;
  out.horizontal = viewHorizontalBar(g);
  out.vertical = viewVerticalBar(g);
  return out;
}

// Which bars a picture needs in an area: showing one bar takes its strip
// from the other direction, which may then need its bar too.
void fittedBars(ViewGeometry& g, int areaWidth, int areaHeight) {
  bool h = g.displayedWidth > areaWidth;
  bool v = g.displayedHeight > areaHeight;
  // Two passes settle the case where each bar forces the other. Example: picture 800 x 600, area
  // 810 x 590, border 16: v starts true, so h = 800 > 794 becomes true, and v = 600 > 574 stays
  // true.
  for (int pass = 0; pass < 2; ++pass) {
    h = g.displayedWidth > areaWidth - (v ? g.border : 0);
    v = g.displayedHeight > areaHeight - (h ? g.border : 0);
  }
  g.horizontalShown = h;
  g.verticalShown = v;
}

ViewLayout fittedLayout(ViewGeometry& g, int areaWidth, int areaHeight, int frameWidth,
                        int frameHeight, bool mayResize) {
  ViewLayout out;
  fittedBars(g, areaWidth, areaHeight);
  if (mayResize) {
    // Never show more than the picture and the bars it needs.
    const int pictureWidth = g.displayedWidth + (g.verticalShown ? g.border : 0);
    // minWidth applies only when there is a toolbar.
    const int wantWidth = g.toolbarHeight > 0 ? std::max(pictureWidth, g.minWidth) : pictureWidth;
    const int wantHeight = g.displayedHeight + (g.horizontalShown ? g.border : 0);
    // A resize is asked for when the area is larger in either direction. The smaller of area and
    // wanted size is taken on each side, so a side that is not too large keeps its size, and the
    // toolbar rows are added back to the height.
    if (areaWidth > wantWidth || areaHeight > wantHeight) {
      out.resize = true;
      out.outer.width = std::min(areaWidth, wantWidth) + frameWidth;
      out.outer.height = std::min(areaHeight, wantHeight) + g.toolbarHeight + frameHeight;
      return out;
    }
  }
  return placeInArea(g, areaWidth, areaHeight, out);
}

}  // namespace

ViewLayout viewLayout(ViewGeometry& g, int clientWidth, int clientHeight, int frameWidth,
                      int frameHeight, bool mayResize) {
  // The toolbar's rows are not the picture's.
  const int areaHeight = std::max(0, clientHeight - g.toolbarHeight);
  if (g.fitted) return fittedLayout(g, clientWidth, areaHeight, frameWidth, frameHeight, mayResize);
  ViewLayout out;
  const int margin = g.margin();
  const bool narrower = g.displayedWidth + margin < clientWidth;
  // The comparisons are strict: a picture plus margin exactly the area's size needs no resize.
  const bool lower = g.displayedHeight + margin < areaHeight;
  if (mayResize && (narrower || lower)) {
    // Never show more than the picture and its margin.
    out.resize = true;
    out.outer.width = narrower ? g.displayedWidth + margin + frameWidth : clientWidth + frameWidth;
    out.outer.height =
        (lower ? g.displayedHeight + margin : areaHeight) + g.toolbarHeight + frameHeight;
    return out;
  }
  return placeInArea(g, clientWidth, areaHeight, out);
}

ViewSize viewFirstWindowSize(int remoteWidth, int remoteHeight, int screenWidth, int screenHeight,
                             int frameExtra, int cx, int cy, int toolbarHeight) {
  // The toolbar is taken off the screen height before the client size is fitted and added back
  // after, so the picture area is fitted as if there were no toolbar.
  ViewSize s = viewFirstClientSize(remoteWidth, remoteHeight, screenWidth,
                                   screenHeight - toolbarHeight, frameExtra, cx, cy);
  s.height += toolbarHeight;
  return s;
}

namespace {

int scrollTo(int& offset, int displayed, int view, int current, int p, bool nearEdge) {
  // Arrow clicks move a few pixels; near the arrows they step by 30.
  if (nearEdge && p != current && p - current < 30 && current - p < 30)
    p = p > current ? current + 30 : current - 30;
  // When the picture is smaller than the view, the upper bound is 0, so the offset stays at the
  // start.
  p = std::clamp(p, 0, std::max(0, displayed - view));
  offset = -p;
  return p;
}

}  // namespace

int viewScrollHorizontal(ViewGeometry& g, int current, int p, bool cursorNearEdge) {
  return scrollTo(g.scrollX, g.displayedWidth, g.viewWidth(), current, p, cursorNearEdge);
}

int viewScrollVertical(ViewGeometry& g, int current, int p, bool cursorNearEdge) {
  return scrollTo(g.scrollY, g.displayedHeight, g.viewHeight(), current, p, cursorNearEdge);
}

bool viewArrowZoneHorizontal(int x, int windowWidth) { return x < 37 || x > windowWidth - 37; }

// The top zone is 87 pixels deep, against 37 at the bottom and at each side.
bool viewArrowZoneVertical(int y, int windowHeight) { return y < 87 || y > windowHeight - 37; }

}  // namespace nuvro
