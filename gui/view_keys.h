// Qt key events of a view window turned into the viewer's key calls
// (view/input.h): the special keys by their Windows virtual-key codes, typed
// text by its character code, and the Control/Alt state as modifier bits.
// Shift is never a bit of its own: the character already carries it.
#pragma once

#include <cstdint>
#include <vector>

class QKeyEvent;
class QString;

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
// (arrows, F1-F12, Page Up/Down, End, Home, Insert, Delete); 0 otherwise.
int viewVirtualKey(int qtKey);

// What a key press or release means for the host.
ViewKey viewKeyTranslate(const QKeyEvent& e);

// Ctrl+Alt+Return (either Return key): the view window's full-screen
// toggle, which is kept from the host. F11 would be the usual key, but the
// host's programs need theirs.
bool viewIsFullScreenKey(const QKeyEvent& e);

// Translates `e` and makes the matching call for session `s`. True when a
// frame went out.
bool viewKeyForward(ViewerTable& t, ViewerSession& s, const QKeyEvent& e);

// The character codes of text that arrives whole rather than as one key
// press (a dead key and a letter composed by the input method): one code
// per character the host's single-byte characters can name, in order; the
// others are left out. Return (13) stays 13; the key call turns it into 10.
std::vector<int> viewTextCharacters(const QString& text);

// Sends each of viewTextCharacters(text) as a typed character, with
// `modifiers` as for keys. The number of frames that went out.
int viewTextForward(ViewerTable& t, ViewerSession& s, const QString& text, std::uint16_t modifiers);

}  // namespace nuvro
