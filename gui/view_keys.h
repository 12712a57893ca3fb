// Qt key events of a view window turned into the viewer's key calls
// (view/input.h): the special keys by their Windows virtual-key codes, typed
// text by its character code, and the Control/Alt state as modifier bits.
// Shift is never a bit of its own: the character already carries it.
#pragma once

#include <cstdint>

class QKeyEvent;

namespace nuvro {

struct ViewerSession;
struct ViewerTable;

struct ViewKey {
  enum class Kind {
    None,       // nothing the host can be sent
    Character,  // code: the character (1..255)
    Special,    // code: the Windows virtual-key code
    Modifiers,  // only the Control/Alt state may have changed
  };
  Kind kind = Kind::None;
  int code = 0;
  std::uint16_t modifiers = 0;  // kDeskModControl / kDeskModAlt after the event
};

// The Windows virtual-key code of a Qt key the host knows as special
// (arrows, F1-F10, Page Up/Down, End, Home, Insert, Delete); 0 otherwise.
int viewVirtualKey(int qtKey);

// What a key press or release means for the host.
ViewKey viewKeyTranslate(const QKeyEvent& e);

// Translates `e` and makes the matching call for session `s`. True when a
// frame went out.
bool viewKeyForward(ViewerTable& t, ViewerSession& s, const QKeyEvent& e);

}  // namespace nuvro
