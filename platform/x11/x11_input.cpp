#include "platform/x11/x11_input.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <cstdlib>

namespace nuvro {

namespace {

// The keysym a single-byte character means: Latin-1 printable characters
// are their own keysyms; the control characters that have a key get it.
KeySym characterKeysym(std::uint8_t ch) {
  if ((ch >= 0x20 && ch <= 0x7E) || ch >= 0xA0) return ch;
  switch (ch) {
    case 8:
    case 127:
      return XK_BackSpace;
    case 9:
      return XK_Tab;
    case 10:
    case 13:
      return XK_Return;
    case 27:
      return XK_Escape;
    default:
      return NoSymbol;
  }
}

}  // namespace

// Every viewer's pass in one tick asks where the pointer is, some twice; one
// answer serves them all. Ticks are 10 ms apart, so each tick looks afresh.
constexpr auto kPointerMaxAge = std::chrono::milliseconds(5);
// Callers that went quiet for longer than this (no viewer, a stalled loop)
// would otherwise get an answer from before the pause, and a newcomer would
// take the jump to the real position for the local user moving.
constexpr auto kPointerStale = std::chrono::milliseconds(50);

// Pointer queries go over a connection of their own, without waiting: each
// look collects the reply to the previous look's request and sends the next,
// so an idle host never sleeps on a round trip. The answer trails by a tick.
// Only when no answer is at hand does a look wait, and then on the Xlib
// connection, which orders the query after the XTest events sent there.
struct X11Input::Impl {
  Display* display = nullptr;
  xcb_connection_t* xcb = nullptr;  // null: every query is a blocking Xlib one
  bool queryPending = false;
  unsigned querySequence = 0;
  bool pointerKnown = false;
  int pointerX = 0, pointerY = 0;
  std::chrono::steady_clock::time_point lookedAt;

  ~Impl() {
    if (xcb != nullptr) xcb_disconnect(xcb);
    if (display != nullptr) XCloseDisplay(display);
  }

  void dropPendingQuery() {
    if (!queryPending) return;
    queryPending = false;
    if (xcb != nullptr) xcb_discard_reply(xcb, querySequence);
  }

  // Takes the reply to the pending query if it has come. A failed query, or
  // a pointer on another screen (as XQueryPointer fails then), leaves the
  // position unknown.
  void collectQuery() {
    // Reading events is what reads the socket without blocking (older libxcb
    // does not read in xcb_poll_for_reply); no events are selected here, but
    // those sent to every client must not pile up either.
    while (xcb_generic_event_t* e = xcb_poll_for_event(xcb)) std::free(e);
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(xcb, querySequence, &reply, &error) == 0) return;
    queryPending = false;
    std::free(error);
    const auto* r = static_cast<const xcb_query_pointer_reply_t*>(reply);
    if (r == nullptr || r->same_screen == 0) {
      pointerKnown = false;
    } else {
      pointerX = r->root_x;
      pointerY = r->root_y;
    }
    std::free(reply);
  }

  void sendQuery() {
    const xcb_query_pointer_cookie_t c =
        xcb_query_pointer(xcb, static_cast<xcb_window_t>(DefaultRootWindow(display)));
    xcb_flush(xcb);
    querySequence = c.sequence;
    queryPending = true;
  }
};

X11Input::X11Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Input::~X11Input() = default;

std::unique_ptr<X11Input> X11Input::open(const std::string& displayName) {
  Display* d = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (d == nullptr) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = d;
  // The name Xlib settled on, so that both connections reach one server.
  xcb_connection_t* c = xcb_connect(DisplayString(d), nullptr);
  if (xcb_connection_has_error(c) == 0) {
    impl->xcb = c;
  } else {
    xcb_disconnect(c);
  }
  return std::unique_ptr<X11Input>(new X11Input(std::move(impl)));
}

void X11Input::movePointer(int x, int y) {
  XTestFakeMotionEvent(impl_->display, DefaultScreen(impl_->display), x, y, CurrentTime);
  XFlush(impl_->display);
  impl_->pointerKnown = false;  // the server places it; ask again
}

void X11Input::button(PointerButton b, bool down) {
  const unsigned number = b == PointerButton::kLeft ? 1 : b == PointerButton::kMiddle ? 2 : 3;
  XTestFakeButtonEvent(impl_->display, number, down ? True : False, CurrentTime);
  XFlush(impl_->display);
}

bool X11Input::keysym(std::uint32_t sym, bool down) {
  const KeyCode code = XKeysymToKeycode(impl_->display, sym);
  if (code == 0) return false;
  keyCode(code, down);
  return true;
}

void X11Input::keyCode(std::uint32_t code, bool down) {
  XTestFakeKeyEvent(impl_->display, code, down ? True : False, CurrentTime);
  XFlush(impl_->display);
}

bool X11Input::characterKey(std::uint8_t ch, KeyStroke& out) {
  const KeySym sym = characterKeysym(ch);
  if (sym == NoSymbol) return false;
  const KeyCode code = XKeysymToKeycode(impl_->display, sym);
  if (code == 0) return false;
  // Only the plain and the shifted level count: a character that needs
  // another modifier (AltGr) has no stroke of its own here.
  if (XkbKeycodeToKeysym(impl_->display, code, 0, 0) == sym) {
    out = {code, false};
    return true;
  }
  if (XkbKeycodeToKeysym(impl_->display, code, 0, 1) == sym) {
    out = {code, true};
    return true;
  }
  return false;
}

bool X11Input::pointerPosition(int& x, int& y) {
  Impl& m = *impl_;
  const auto now = std::chrono::steady_clock::now();
  if (m.xcb != nullptr && xcb_connection_has_error(m.xcb) != 0) {
    m.queryPending = false;
    xcb_disconnect(m.xcb);
    m.xcb = nullptr;
  }
  if (m.pointerKnown && now - m.lookedAt > kPointerStale) m.pointerKnown = false;
  if (m.pointerKnown && now - m.lookedAt < kPointerMaxAge) {
    x = m.pointerX;
    y = m.pointerY;
    return true;
  }
  if (m.pointerKnown && m.xcb != nullptr) {
    m.lookedAt = now;
    if (m.queryPending) m.collectQuery();
    if (m.pointerKnown) {
      if (!m.queryPending) m.sendQuery();
      x = m.pointerX;
      y = m.pointerY;
      return true;
    }
  }
  // A query still out was asked before whatever made the position unknown
  // (a move of ours, a pause); its answer must not come in after this one.
  m.dropPendingQuery();
  Window root = 0, child = 0;
  int winX = 0, winY = 0;
  unsigned mask = 0;
  m.pointerKnown = XQueryPointer(m.display, DefaultRootWindow(m.display), &root, &child,
                                 &m.pointerX, &m.pointerY, &winX, &winY, &mask) == True;
  m.lookedAt = now;
  if (!m.pointerKnown) return false;
  x = m.pointerX;
  y = m.pointerY;
  return true;
}

}  // namespace nuvro
