// Forwarding of the view window's mouse and keys to the host, and the two
// automatic scroll modes that mouse movement drives. Coordinates are those of
// the drawing area; the picture's scroll offsets and zoom turn them into host
// pixels. Nothing here knows the toolkit: the window calls these with plain
// values (gui/view_keys.h translates Qt's key events).
#pragma once

#include <cstdint>

namespace nuvro {

struct ViewerSession;
struct ViewerTable;

// Without an answer for this long, the unanswered mouse messages are
// forgotten and movement goes out again.
inline constexpr std::uint32_t kViewMouseAckWaitMs = 2000;
// Width of the scroll zone along each edge in Edge Scroll.
inline constexpr int kViewEdgeZone = 30;

// Sends one pointer message for (x, y) with `buttons`, unless it repeats the
// last one or movement must wait for an answer. True when it went out.
bool viewSendMouse(ViewerTable& t, ViewerSession& s, int x, int y, int buttons);

// Mouse callbacks of the drawing area. buttons: bit 0 left, 1 middle, 2 right.
void viewMouseDown(ViewerTable& t, ViewerSession& s, int buttons, int x, int y);
void viewMouseDrag(ViewerTable& t, ViewerSession& s, int x, int y);
void viewMouseUp(ViewerTable& t, ViewerSession& s, int x, int y);
// Movement without a button; counts only while the view window is active.
void viewMouseMove(ViewerTable& t, ViewerSession& s, int x, int y);

// Moves the picture for a pointer at (x, y) by the session's auto-scroll
// mode; redraws when the offsets changed. True when they did.
bool viewAutoScroll(ViewerTable& t, ViewerSession& s, int x, int y);

// The host processed one pointer message (DESK_INPUT_ACK).
void viewInputAcked(ViewerSession& s);

// The code the host knows for a special key given by its Windows virtual-key
// code (arrows, F1-F10, Page Up/Down, End, Home, Insert, Delete); F11 and
// F12, which have no code of their own, go as their virtual-key codes (122,
// 123), which hosts press as such; 0 for any other key, which is not sent.
int viewSpecialKeyCode(int virtualKey);

// Key callbacks. `modifiers` is the Control/Alt state (kDeskModControl,
// kDeskModAlt; other bits are ignored) at the time of the key.
//
// Key frames end with the modifier field, 0 for plain keys. Sending only 0
// would bring Ctrl+C or Alt+Tab to the host as a plain "c" or Tab, so while
// Control or Alt is held the field carries their bits (the host presses them
// and keeps them held), and releasing them sends a key-code-0 frame with what
// remains, so the host lets go too.
//
// A typed character (Return, 13, goes out as 10). False when nothing was sent.
bool viewKeyCharacter(ViewerTable& t, ViewerSession& s, int character, std::uint16_t modifiers);
// A special key by virtual-key code; keys outside the table are not sent.
bool viewKeySpecial(ViewerTable& t, ViewerSession& s, int virtualKey, std::uint16_t modifiers);
// The Control/Alt state changed without a key (a modifier went down or up,
// the window lost the keyboard). Releasing what the host holds clears it there.
bool viewKeyModifiers(ViewerTable& t, ViewerSession& s, std::uint16_t modifiers);

}  // namespace nuvro
