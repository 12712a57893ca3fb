// A mapped window with the keyboard focus, for tests that check what input
// an X server delivers. Include after the C++ headers (Xlib's macros).
#pragma once

#include <X11/Xlib.h>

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

}  // namespace nuvro::test
