// Plain state of the application's windows. The logic reads and writes these;
// the toolkit layer only mirrors them, so everything here is testable without
// a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "share/share_options.h"
#include "share/share_window.h"
#include "share/viewers_window.h"
#include "view/profiles.h"
#include "view/remote_desktops.h"
#include "view/view_dialog.h"

namespace nuvro {

struct WindowState {
  std::string title;
  int width = 0;
  int height = 0;
  bool visible = false;
  // Set when the window must be brought to the front; the toolkit clears it.
  bool raiseRequested = false;
};

// "Alert Messages": a read-only text area and an "OK" button that hides it.
struct AlertWindowState {
  WindowState win{"Alert Messages", 320, 400, false, false};
  std::string text;
};

// "Friends List": carries the application's menu bar.
struct FriendsWindowState {
  WindowState win{"Friends List", 260, 480, false, false};
};

struct AboutWindowState {
  WindowState win{"About NuvroApp", 320, 180, false, false};
};

// "Advanced Sharing Method": the share accounts and the host's name and port.
struct SharingWindowState {
  WindowState win{kShareWindowTitle, 440, 400, false, false};
  ShareWindowState form;
};

// "Share Options": start-up sharing, auto-detection and the screen back end.
struct ShareOptionsWindowState {
  WindowState win{kShareOptionsTitle, 360, 340, false, false};
  ShareOptionsState form;
  // Set by the application: acts on what a save changed (LAN detection, the
  // screen back end).
  std::function<void(const ShareOptionsSaved&)> onSaved;
};

// "Connection Options": integrity, encryption and pause check boxes.
struct ConnectionOptionsWindowState {
  WindowState win{kConnectionOptionsTitle, 380, 250, false, false};
  ConnectionOptionsState form;
};

// "Connected Viewers": one row per proven viewer.
struct ConnectedViewersWindowState {
  WindowState win{kViewersWindowTitle, kViewersWindowWidth, kViewersWindowHeight, false, false};
  ViewersWindowState form;
};

// "Advanced Viewing Method": where the user names the host to view.
struct ViewDialogWindowState {
  WindowState win{kViewDialogTitle, 328, 343, false, false};
  ViewDialogState form;
};

// The connection profiles chosen from "Advanced Viewing Method".
struct ProfilesWindowState {
  WindowState win{kProfilesTitle, 278, 328, false, false};
  ProfilesState form;
};

// "Remote Desktops": one row per viewed desktop.
struct RemoteDesktopsWindowState {
  WindowState win{kRemoteDesktopsTitle, 758, 350, false, false};
  RemoteDesktopsState form;
};

// An open instant-message window as the IM Windows menus list it.
struct ImWindowRef {
  std::uint32_t id = 0;
  std::string title;
};

inline constexpr std::size_t kMaxImWindows = 400;

// Everything the toolkit mirrors. `revision` grows on every change so the
// toolkit can skip syncing when nothing moved.
struct UiState {
  AboutWindowState about;
  AlertWindowState alerts;
  FriendsWindowState friends;
  SharingWindowState sharing;
  ShareOptionsWindowState shareOptions;
  ConnectionOptionsWindowState connectionOptions;
  ConnectedViewersWindowState viewers;
  ViewDialogWindowState viewDialog;
  ProfilesWindowState profiles;
  RemoteDesktopsWindowState remoteDesktops;
  std::vector<ImWindowRef> imWindows;     // open IM windows, at most 400
  std::vector<std::string> imMenuTitles;  // the IM Windows menu items ("None" alone when empty)
  std::uint64_t imMenuRevision = 0;       // grows each time the IM Windows menus are rebuilt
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
