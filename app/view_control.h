// The application's side of the desktop viewer: the viewer's environment,
// the "Connect" button of "Advanced Viewing Method", and the windows that
// open from the menus.
#pragma once

#include <ostream>
#include <string>

#include "view/viewer.h"

namespace nuvro {

struct AppCore;
struct AppState;
struct ViewSubsystem;

// Wires the viewer table to the application and prepares the connection
// options and profiles; run once at start-up, after the windows exist.
void appViewerInit(AppState& app);
// Menu "Advanced Viewing Method...": reloads the fields and shows it.
void viewDialogOpen(AppCore& app, ViewSubsystem& view);
// The dialog's "Connect" button (also "Switch" in the profiles window).
// Returns once the connect has started: while it runs the "Connecting to
// HOST:PORT…" window shows (app.view.windows.connecting) and the dialog's
// "Cancel" and "Connect" are disabled; the rest of Connect (its messages, the
// buttons, the reloaded dialog) happens when it ends, in a later tick.
// reverse: the host connects back; the transports stay as they are and a
// failed link is not reported.
void viewConnect(AppCore& app, ViewSubsystem& view, bool reverse = false);
// "Start a reverse session": the host offered to connect back. Stores its
// address, port, user name and password as the current settings, runs Connect
// with the reverse flag, and once that connect has failed listens on
// "reverseport" and asks the service to have the host (its service user name
// `hostServiceName`) dial it.
void viewStartReverse(AppCore& app, ViewSubsystem& view, const std::string& address, int port,
                      const std::string& user, const std::string& password,
                      const std::string& hostServiceName);
// The connecting window's "Cancel" (and its close box): the connect stops,
// its session goes without a message, and the dialog comes back with the
// password as typed.
void viewConnectCancel(AppCore& app, ViewSubsystem& view);
// The connect of Connect ended: Connect's remaining steps (the re-enabled
// buttons, "Could not connect..." or the reloaded dialog, a reverse
// connect's listening). Once the viewer has said the connect ended
// (directConnectEnded sets app.view.windows.connecting.ended), guiTick runs
// them after its tick, or the toolkit does from an event of its own when it
// has set toolkitFinishes (a modal box opened inside the tick's timer event
// would stop the ticks until it closes).
void viewConnectEnded(AppCore& app, ViewSubsystem& view);
// guiTick's end: finishes Connect when its connect has ended.
void viewConnectTick(AppCore& app, ViewSubsystem& view);
// Menus "Desktop Viewing Qualities..." and "Manage Connected Shares...".
void remoteDesktopsOpen(AppCore& app, ViewSubsystem& view);

// What the viewer tells the application, whatever the toolkit.
void appViewerDesktopsChanged(AppCore& app, ViewSubsystem& view);
void appViewerLoginRejected(AppCore& app, ViewSubsystem& view);
// The link ended before the log-in did: the dialog shows again with the
// password as it was typed.
void appViewerConnectFailed(AppCore& app, ViewSubsystem& view);
// A session's view window opened: "Advanced Viewing Method" has done its
// part and gets out of the way (it reloads when opened again).
void appViewerViewOpened(AppCore& app, ViewSubsystem& view);

// The viewer's UI without any window (headless runs): the Remote Desktops
// rows and the dialog still follow the sessions.
class AppViewerUi : public ViewerUi {
 public:
  AppViewerUi(AppCore& app, ViewSubsystem& view) : app_(app), view_(view) {}
  void desktopsChanged() override { appViewerDesktopsChanged(app_, view_); }
  void loginRejected() override { appViewerLoginRejected(app_, view_); }
  void connectFailed(ViewerSession&) override { appViewerConnectFailed(app_, view_); }
  void viewOpen(ViewerSession&) override { appViewerViewOpened(app_, view_); }
  void viewControlsChanged(ViewerSession&) override { appViewerDesktopsChanged(app_, view_); }

 private:
  AppCore& app_;
  ViewSubsystem& view_;
};

// The --view options: fills in the dialog and connects, or shows the dialog
// asking for the password when no password file was given. 0, or 2 when the
// password file cannot be read.
int appViewAtStartup(AppState& app, std::ostream& err);

// --view HOST[:PORT]: the host and port fields of the command line, or
// false (with `error` set) when they do not parse.
bool viewTargetParse(const std::string& text, std::string& host, int& port, std::string& error);

}  // namespace nuvro
