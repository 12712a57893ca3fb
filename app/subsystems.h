// One record per subsystem. Each owns its state and its windows' plain
// state; AppState holds one of each, and its hooks (app/subsystem.h) are
// what the drivers run. A subsystem gets its record here when it has state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/window_state.h"
#include "platform/input.h"
#include "platform/screen.h"
#include "service/login_forms.h"
#include "service/service_client.h"
#include "share/accounts.h"
#include "share/share_form.h"
#include "share/share_host.h"
#include "share/share_options.h"
#include "share/viewers_form.h"
#include "view/profiles.h"
#include "view/remote_desktops.h"
#include "view/view_dialog.h"
#include "view/viewer.h"

namespace nuvro {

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

struct ShareWindows {
  SharingWindowState sharing;
  ShareOptionsWindowState shareOptions;
  ConnectionOptionsWindowState connectionOptions;
  ConnectedViewersWindowState viewers;
};

// A change to what the desktop's notifications say about a viewer, for the
// GUI tick to pass on: a log-in to announce, or one to take back.
struct SharingNotice {
  std::string tag;   // names the viewer's notification
  std::string text;  // the announcement; empty: take it back
};

// The desktop host: the accounts that may view this desktop, the screen it
// shares (declared before the host, so it outlives it), where viewers'
// pointer and keys go, and the viewer slots.
struct ShareSubsystem {
  AccountTable accounts;  // "Advanced Sharing Method" edits them
  // The viewers the tray shows, and the log-ins still to be announced or
  // taken back (declared before the host, whose end may still report to
  // them).
  std::vector<ViewerEntry> trayViewers;
  std::vector<SharingNotice> notices;
  std::unique_ptr<ScreenSource> screen;
  std::unique_ptr<InputSink> input;
  ShareHost host;
  ShareWindows windows;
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

// The direct connect of "Connect" while it runs: a small window above
// "Advanced Viewing Method" says where it goes, and its "Cancel" stops it.
inline constexpr const char* kViewConnectingTitle = "NuvroView";
inline constexpr const char* kViewConnectingCancel = "Cancel";
struct ViewConnectingWindowState {
  WindowState win{kViewConnectingTitle, 300, 90, false, false};
  std::string text;  // "Connecting to HOST:PORT…", HOST as typed
  // A connect started by Connect is running; its end finishes Connect.
  bool active = false;
  // It has ended: Connect is finished after the tick (viewConnectTick), or
  // by the toolkit from an event of its own when it says so, so that the
  // ticks go on while a message box of Connect shows.
  bool ended = false;
  bool toolkitFinishes = false;
  // A reverse connect: when it ends the host is asked to connect back
  // (Start a reverse session), naming the host's service user name.
  bool reverse = false;
  std::string reverseHost;
};

struct ViewWindows {
  ViewDialogWindowState viewDialog;
  ProfilesWindowState profiles;
  RemoteDesktopsWindowState remoteDesktops;
  ViewConnectingWindowState connecting;
};

// The desktop viewer: up to ten remote desktops, and what shows them (set by
// the toolkit host, or a windowless one at start-up).
struct ViewSubsystem {
  std::unique_ptr<ViewerUi> ui;
  ViewerTable table;
  ViewWindows windows;
  // The dialog's "Connection Options..." button: the window belongs to the
  // share host (set by the application).
  std::function<void()> openConnectionOptions;
};

// "NuvroCity Login" / "Remote MP3 Login": carries the menu bar, like the
// friends window.
struct LoginWindowState {
  WindowState win{kLoginInitialTitle, 300, 185, false, false};
};
struct CreateUserWindowState {
  WindowState win{kCreateUserTitle, 360, 160, false, false};
};
struct ChangePasswordWindowState {
  WindowState win{kChangePasswordTitle, 360, 160, false, false};
};
struct ServiceSettingsWindowState {
  WindowState win{kServiceSettingsTitle, 340, 120, false, false};
};

struct ServiceWindows {
  LoginWindowState login;
  CreateUserWindowState createUser;
  ChangePasswordWindowState changePassword;
  ServiceSettingsWindowState settings;
};

// The NuvroCity service client: the connection, login and account (the
// windows' fields are the client's forms), and what tells the windows.
struct ServiceSubsystem {
  ServiceClient client;
  std::unique_ptr<ServiceUi> ui;
  ServiceWindows windows;
  std::uint32_t createDeadline = 0;  // --create-user gives up after this
  ConsoleState console;              // --console
  std::uint64_t shownRevision = 0;   // of the friends list and IM windows, as last synced
  std::uint64_t imOpenSeen = 0;      // the IM windows' openRevision the menus show
};

}  // namespace nuvro
