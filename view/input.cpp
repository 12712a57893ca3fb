#include "view/input.h"

#include <algorithm>
#include <limits>

#include "desk/desk_protocol.h"
#include "desk/keys.h"
#include "platform/clock.h"
#include "transport/cm.h"
#include "view/viewer.h"

namespace nuvro {

namespace {

constexpr std::uint16_t kSentModifiers = kDeskModControl | kDeskModAlt;

Clock& clockOf(const ViewerTable& t) { return t.deps.clock ? *t.deps.clock : realClock(); }

void redraw(ViewerTable& t, ViewerSession& s) {
  if (t.deps.ui) t.deps.ui->viewRedrawAll(s);
}

// Host pixels fit an int16; a pointer far outside the window must not wrap
// round to the other side of the host's screen.
std::int16_t hostPixel(int window, int scroll, int zoom) {
  const long v = (static_cast<long>(window) - scroll) * zoom;
  return static_cast<std::int16_t>(std::clamp<long>(v, std::numeric_limits<std::int16_t>::min(),
                                                    std::numeric_limits<std::int16_t>::max()));
}

bool sendKey(ViewerSession& s, DeskKey k) {
  if (s.conn == nullptr) return false;
  ByteVec out;
  deskKeyBuild(out, k);
  return cmSend(s.conn, kDeskFrameKey, out.data(), out.size()) == 0;
}

// Every key frame ends with the modifier field: 0 for a plain key (which
// also lets go of anything the host still holds from a release we never
// saw), the Control/Alt bits while they are held.
bool sendKeyWithModifiers(ViewerSession& s, DeskKey k, std::uint16_t modifiers) {
  modifiers &= kSentModifiers;
  k.hasModifiers = true;
  k.modifiers = modifiers;
  if (!sendKey(s, k)) return false;
  s.heldModifiers = modifiers;
  return true;
}

// Scale Scroll: the picture follows the pointer in proportion.
bool scaleScroll(ViewGeometry& g, int x, int y) {
  const int vw = g.viewWidth();
  const int vh = g.viewHeight();
  if (vw <= 0 || vh <= 0) return false;
  if (x < 0 || x > vw || y < 0 || y > vh) return false;
  // A picture smaller than the area stays at its origin.
  const int h = static_cast<int>(static_cast<double>(x) / vw * std::max(0, g.displayedWidth - vw));
  const int v = static_cast<int>(static_cast<double>(y) / vh * std::max(0, g.displayedHeight - vh));
  if (h == -g.scrollX && v == -g.scrollY) return false;
  g.scrollX = -h;
  g.scrollY = -v;
  return true;
}

// Edge Scroll along one axis: the step is the pointer's depth into the zone.
bool edgeStep(int& scroll, int pos, int view, int displayed) {
  int d = 0;
  if (pos < kViewEdgeZone) {
    d = pos - kViewEdgeZone;
  } else if (pos > view - kViewEdgeZone) {
    d = pos - (view - kViewEdgeZone);
  }
  const int low = std::min(0, view - displayed);  // the far edge in view
  if (d == 0 || (d < 0 && scroll >= 0) || (d > 0 && scroll <= low)) return false;
  const int next = std::clamp(scroll - d, low, 0);
  if (next == scroll) return false;
  scroll = next;
  return true;
}

}  // namespace

bool viewSendMouse(ViewerTable& t, ViewerSession& s, int x, int y, int buttons) {
  if (s.conn == nullptr) return false;
  if (s.mouseEverSent && x == s.lastSentX && y == s.lastSentY && buttons == s.lastSentButtons)
    return false;
  const std::uint32_t now = clockOf(t).nowMs();
  if (s.mouseEverSent && msSince(now, s.lastMouseSendMs) > kViewMouseAckWaitMs) s.unackedMouse = 0;
  // Movement waits for the host's answer; a change of buttons never does.
  if (s.unackedMouse >= 1 && buttons == s.lastSentButtons) return false;

  DeskPointer p;
  p.kind = 0;
  p.x = hostPixel(x, s.geo.scrollX, s.zoom);
  p.y = hostPixel(y, s.geo.scrollY, s.zoom);
  p.buttons = static_cast<std::uint8_t>(buttons);
  ByteVec out;
  deskPointerBuild(out, p);
  // A message that did not go out is not remembered: it gets no answer, and
  // the same event must be able to go out again.
  if (cmSend(s.conn, kDeskFramePointer, out.data(), out.size()) != 0) return false;
  s.lastSentX = x;
  s.lastSentY = y;
  s.lastSentButtons = buttons;
  ++s.unackedMouse;
  s.lastMouseSendMs = now;
  s.mouseEverSent = true;
  return true;
}

void viewMouseDown(ViewerTable& t, ViewerSession& s, int buttons, int x, int y) {
  s.currentButtons = buttons;
  viewSendMouse(t, s, x, y, s.currentButtons);
}

void viewMouseDrag(ViewerTable& t, ViewerSession& s, int x, int y) {
  viewSendMouse(t, s, x, y, s.currentButtons);
  viewAutoScroll(t, s, x, y);
}

void viewMouseUp(ViewerTable& t, ViewerSession& s, int x, int y) {
  s.currentButtons = 0;
  viewSendMouse(t, s, x, y, 0);
}

void viewMouseMove(ViewerTable& t, ViewerSession& s, int x, int y) {
  if (t.deps.ui != nullptr && !t.deps.ui->viewActive(s)) return;
  viewSendMouse(t, s, x, y, s.currentButtons);
  viewAutoScroll(t, s, x, y);
}

bool viewAutoScroll(ViewerTable& t, ViewerSession& s, int x, int y) {
  ViewGeometry& g = s.geo;
  bool changed = false;
  switch (s.autoScroll) {
    case ViewAutoScroll::Scale:
      changed = scaleScroll(g, x, y);
      break;
    case ViewAutoScroll::Edge: {
      const bool h = edgeStep(g.scrollX, x, g.viewWidth(), g.displayedWidth);
      const bool v = edgeStep(g.scrollY, y, g.viewHeight(), g.displayedHeight);
      changed = h || v;
      break;
    }
    case ViewAutoScroll::None:
      break;
  }
  if (changed) redraw(t, s);
  return changed;
}

void viewInputAcked(ViewerSession& s) {
  if (s.unackedMouse > 0) --s.unackedMouse;
}

int viewSpecialKeyCode(int virtualKey) {
  constexpr int kVkF11 = 122, kVkF12 = 123;
  if (virtualKey == kVkF11 || virtualKey == kVkF12) return virtualKey;
  return deskSpecialKeyCode(virtualKey);
}

bool viewKeyCharacter(ViewerTable&, ViewerSession& s, int character, std::uint16_t modifiers) {
  if (character == 13) character = 10;
  if (character <= 0 || character > 0xFFFF) return false;
  DeskKey k;
  k.character = static_cast<std::uint16_t>(character);
  return sendKeyWithModifiers(s, k, modifiers);
}

bool viewKeySpecial(ViewerTable&, ViewerSession& s, int virtualKey, std::uint16_t modifiers) {
  const int code = viewSpecialKeyCode(virtualKey);
  if (code == 0) return false;
  DeskKey k;
  k.keyCode = static_cast<std::uint16_t>(code);
  return sendKeyWithModifiers(s, k, modifiers);
}

bool viewKeyModifiers(ViewerTable&, ViewerSession& s, std::uint16_t modifiers) {
  modifiers &= kSentModifiers;
  // A newly held modifier travels with the next key; only letting go of what
  // the host holds needs a frame of its own.
  if ((s.heldModifiers & ~modifiers) == 0) return false;
  DeskKey k;
  k.keyCode = 0;
  k.modifiers = modifiers;
  k.hasModifiers = true;
  if (!sendKey(s, k)) return false;
  s.heldModifiers = modifiers;
  return true;
}

}  // namespace nuvro
