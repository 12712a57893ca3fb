// Plain state of windows. The logic reads and writes these; the toolkit
// layer only mirrors them, so everything here is testable without a display.
// The application's own windows are here; each subsystem's windows live in
// its record (app/subsystems.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuvro {

struct WindowState {
  std::string title;
  int width = 0;
  int height = 0;
  bool visible = false;
  // Set when the window must be brought to the front; the toolkit clears it.
  bool raiseRequested = false;
};

// The Alert Messages window keeps this many bytes of the newest alerts; the
// oldest lines go first, so that no stream of alerts grows the process.
inline constexpr std::size_t kAlertTextMax = 64 * 1024;

// "Alert Messages": a read-only text area and an "OK" button that hides it.
struct AlertWindowState {
  WindowState win{"Alert Messages", 320, 400, false, false};
  std::string text;           // the newest alerts, at most kAlertTextMax bytes
  std::uint64_t dropped = 0;  // bytes dropped from the front so far

  // Everything ever appended: what a reader that logs or shows the text has
  // seen once it has caught up.
  std::uint64_t total() const { return dropped + text.size(); }
};

// Appends `text`, then drops whole lines from the front while the text is
// over `max` bytes (a single line longer than that keeps its last bytes).
void alertTextAppend(AlertWindowState& a, std::string_view text, std::size_t max = kAlertTextMax);

// "Friends List": carries the application's menu bar.
struct FriendsWindowState {
  WindowState win{"Friends List", 260, 480, false, false};
};

struct AboutWindowState {
  WindowState win{"About NuvroApp", 320, 180, false, false};
};

// An open instant-message window as the IM Windows menus list it.
struct ImWindowRef {
  std::uint32_t id = 0;
  std::string title;
};

inline constexpr std::size_t kMaxImWindows = 400;

// The tray entry shown while anyone views this desktop: its tooltip and the
// viewers its menu lists (each can be disconnected), and "Stop Sharing".
struct SharingTrayViewer {
  int slot = -1;
  std::string label;  // "ann (198.51.100.7)"
};
struct SharingTrayState {
  bool visible = false;
  std::string tooltip;
  std::vector<SharingTrayViewer> viewers;
};

// The application's own windows and the IM Windows menus. `revision` grows on
// every change of any window state (the subsystems' too) so the toolkit can
// skip syncing when nothing moved.
struct UiState {
  AboutWindowState about;
  AlertWindowState alerts;
  FriendsWindowState friends;
  std::vector<ImWindowRef> imWindows;     // open IM windows, at most 400
  std::vector<std::string> imMenuTitles;  // the IM Windows menu items ("None" alone when empty)
  std::uint64_t imMenuRevision = 0;       // grows each time the IM Windows menus are rebuilt
  SharingTrayState tray;
  std::uint64_t revision = 0;
};

inline void uiChanged(UiState& ui) { ++ui.revision; }

inline void windowShow(UiState& ui, WindowState& w, bool raise = true) {
  w.visible = true;
  if (raise) w.raiseRequested = true;
  uiChanged(ui);
}

inline void windowHide(UiState& ui, WindowState& w) {
  w.visible = false;
  uiChanged(ui);
}

}  // namespace nuvro
