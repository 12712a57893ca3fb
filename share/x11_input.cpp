#include "share/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>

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
// answer serves them all. Ticks are 10 ms apart, so each tick asks afresh.
constexpr auto kPointerMaxAge = std::chrono::milliseconds(5);

struct X11Input::Impl {
  Display* display = nullptr;
  bool pointerKnown = false;
  int pointerX = 0, pointerY = 0;
  std::chrono::steady_clock::time_point pointerTime;
};

X11Input::X11Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Input::~X11Input() {
  if (impl_->display != nullptr) XCloseDisplay(impl_->display);
}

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
  if (!m.pointerKnown || now - m.pointerTime >= kPointerMaxAge) {
    Window root = 0, child = 0;
    int winX = 0, winY = 0;
    unsigned mask = 0;
    m.pointerKnown = XQueryPointer(m.display, DefaultRootWindow(m.display), &root, &child,
                                   &m.pointerX, &m.pointerY, &winX, &winY, &mask) == True;
    m.pointerTime = now;
    if (!m.pointerKnown) return false;
  }
  x = m.pointerX;
  y = m.pointerY;
  return true;
}

}  // namespace nuvro
