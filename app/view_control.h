// The application's side of the desktop viewer: the viewer's environment,
// the "Connect" button of "Advanced Viewing Method", and the windows that
// open from the menus.
#pragma once

#include <ostream>
#include <string>

#include "view/viewer.h"

namespace nuvro {

struct AppState;

// Wires the viewer table to the application and prepares the connection
// options and profiles; run once at start-up, after the windows exist.
void appViewerInit(AppState& app);
// Menu "Advanced Viewing Method...": reloads the fields and shows it.
void viewDialogOpen(AppState& app);
// The dialog's "Connect" button (also "Switch" in the profiles window).
// reverse: the host connects back; the transports stay as they are and a
// failed link is not reported.
void viewConnect(AppState& app, bool reverse = false);
// Menus "Desktop Viewing Qualities..." and "Manage Connected Shares...".
void remoteDesktopsOpen(AppState& app);

// What the viewer tells the application, whatever the toolkit.
void appViewerDesktopsChanged(AppState& app);
void appViewerLoginRejected(AppState& app);
// The link ended before the log-in did: the dialog shows again with the
// password as it was typed.
void appViewerConnectFailed(AppState& app);

// The viewer's UI without any window (headless runs): the Remote Desktops
// rows and the dialog still follow the sessions.
class AppViewerUi : public ViewerUi {
 public:
  explicit AppViewerUi(AppState& app) : app_(app) {}
  void desktopsChanged() override { appViewerDesktopsChanged(app_); }
  void loginRejected() override { appViewerLoginRejected(app_); }
  void connectFailed(ViewerSession&) override { appViewerConnectFailed(app_); }

 private:
  AppState& app_;
};

// The --view options: fills in the dialog and connects, or shows the dialog
// asking for the password when no password file was given. 0, or 2 when the
// password file cannot be read.
int appViewAtStartup(AppState& app, std::ostream& err);

// --view HOST[:PORT]: the host and port fields of the command line, or
// false (with `error` set) when they do not parse.
bool viewTargetParse(const std::string& text, std::string& host, int& port, std::string& error);

}  // namespace nuvro
