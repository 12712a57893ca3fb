// A mapped window with the keyboard focus, for tests that check what input
// an X server delivers. Include after the C++ headers (Xlib's macros).
#pragma once

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace nuvro::test {

// Creates an override-redirect window at the top left of `width` by
// `height` receiving `eventMask` (StructureNotifyMask is added), waits until
// it is mapped and gives it the focus.
inline Window openFocusedWindow(Display* dpy, int width, int height, long eventMask) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.event_mask = eventMask | StructureNotifyMask;
  const Window w =
      XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, width, height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
  XMapRaised(dpy, w);
  XEvent e;
  do {
    XNextEvent(dpy, &e);
  } while (e.type != MapNotify);
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);
  return w;
}

// The key a test presses through its input sink after the input it checks.
// The server handles one connection's requests in order, so once the focused
// window has this press, everything sent before it has arrived and taken
// effect: no quiet spell is needed to know the input is complete, and extra
// events show as well. Pause: on every layout the tests load, typed by none.
inline constexpr unsigned kEndMarkerKeycode = 127;

// Hands every event that arrives on `dpy` to `onEvent` until the end
// marker's press, which is not handed on (nor its release, if it is read
// first); false when the marker has not come in 30 seconds.
template <typename OnEvent>
bool readUntilEndMarker(Display* dpy, OnEvent&& onEvent) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      const bool marker =
          (e.type == KeyPress || e.type == KeyRelease) && e.xkey.keycode == kEndMarkerKeycode;
      if (marker && e.type == KeyPress) return true;
      if (!marker) onEvent(e);
    }
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, 100);
  }
  return false;
}

}  // namespace nuvro::test
