/*
 * Runs the viewer's side of the application: appViewerInit wires the viewer table's dependencies
 * and callbacks, and viewConnect turns the dialog's fields into settings and starts a direct
 * connect. When the connect keeps dialing, the connecting window shows and Connect returns;
 * directConnectEnded later sets connecting.ended, and the afterTick hook (viewConnectTick)
 * finishes it through viewConnectEnded unless the toolkit does. The flags in
 * view.windows.connecting (active, ended, reverse, reverseHost) carry one Connect from start to
 * end or cancel. The rest handles the viewer's reports, a reverse session, the --view start-up and
 * its HOST:PORT parsing.
 */
#include "app/view_control.h"

#include <charconv>
#include <utility>

#include "app/app_state.h"
#include "app/host_setup.h"
#include "app/share_control.h"
#include "app/subsystem.h"
#include "base/pref_keys.h"
#include "platform/dialogs.h"
#include "transport/cm.h"
#include "view/profiles.h"
#include "view/remote_desktops.h"
#include "view/view_dialog.h"

namespace nuvro {

namespace {
void viewTick(AppState& app) { viewerPollAll(app.view.table); }
void viewAfterTick(AppState& app) { viewConnectTick(app, app.view); }
}  // namespace

// Only the name, tick and afterTick are given; pump, save and shutdown stay null, so the drivers
// skip this subsystem there.
const Subsystem kViewSubsystem{"view", &viewTick, &viewAfterTick};

namespace {

// True only when a pending session exists and its link is up; viewDialogLoad gets it as its third
// argument.
bool pendingConnected(const ViewSubsystem& view) {
  const ViewerSession* p = view.table.pending;
  return p && p->conn && p->conn->connected;
}

void dialogReload(AppCore& app, ViewSubsystem& view) {
  viewDialogLoad(view.windows.viewDialog.form, app.prefs, pendingConnected(view));
  uiChanged(app.ui);
}

}  // namespace

void appViewerInit(AppState& app) {
  ViewerDeps& d = app.view.table.deps;
  d.prefs = &app.prefs;
  d.dialogs = app.dialogs;
  d.alerts = &app.alertSink;
  d.clock = &realClock();
  if (!app.view.ui) app.view.ui = std::make_unique<AppViewerUi>(app, app.view);
  d.ui = app.view.ui.get();
  // Does nothing while the share host has no connection manager.
  d.shareStopListening = [&app] {
    if (app.share.host.cm) cmStopListening(*app.share.host.cm);
  };
  // Connect's end may show a message box: it runs after the tick.
  d.directConnectEnded = [&app](ViewerSession&) {
    ViewConnectingWindowState& w = app.view.windows.connecting;
    // Only a connect that Connect started is marked; its end is then finished after the tick,
    // where a message box may open.
    if (!w.active) return;
    w.ended = true;
    uiChanged(app.ui);
  };
  app.view.openConnectionOptions = [&app] { connectionOptionsOpen(app, app.share); };
  viewerOptionsDefaults(app.prefs);
  profilesStartup(app.view.windows.profiles.form, app.view.windows.viewDialog.form, app.prefs);
  remoteDesktopsRefresh(app.view.windows.remoteDesktops.form, app.view.table);
}

void viewDialogOpen(AppCore& app, ViewSubsystem& view) {
  dialogReload(app, view);
  windowShow(app.ui, view.windows.viewDialog.win);
}

void viewConnect(AppCore& app, ViewSubsystem& view, bool reverse) {
  ViewDialogState& d = view.windows.viewDialog.form;
  ViewConnectingWindowState& w = view.windows.connecting;
  // Both the user name and the password are needed.
  if (viewDialogLoginMissing(d)) {
    if (app.dialogs) app.dialogs->messageBox(kMsgEmptyLogin);
    windowShow(app.ui, view.windows.viewDialog.win);
    return;
  }
  // The fields become the current settings and the current profile.
  d.typedPassword = d.password;
  const std::string password = viewDialogStore(d, app.prefs);
  profileSaveCurrent(view.windows.profiles.form, d, app.prefs);
  // Busy while connecting; a reverse connect keeps the transports.
  d.connectBusy = true;
  uiChanged(app.ui);
  if (!reverse) {
    // "tcp" turns UDT off, "udt" turns TCP off, and any other value leaves both on.
    view.table.udtEnabled = app.options.viewTransport != "tcp";
    view.table.tcpEnabled = app.options.viewTransport != "udt";
    w.reverseHost.clear();
  }
  w.reverse = reverse;
  // Only ten desktops can be open at once. A connect still running for an
  // earlier Connect is dropped with its session.
  w.active = false;
  w.ended = false;
  const int made = viewerStartDirect(view.table, password);
  // No session could be made: the connecting window goes, the buttons come back, and a reverse
  // request still listens, taking its host name out of the window state.
  if (made < 0) {
    if (w.win.visible) windowHide(app.ui, w.win);
    d.connectBusy = false;
    uiChanged(app.ui);
    if (app.dialogs) app.dialogs->messageBox(kMsgTenDesktops);
    if (reverse) viewerListenReverse(view.table, std::exchange(w.reverseHost, {}));
    return;
  }
  w.active = true;
  const ViewerSession* p = view.table.pending;
  // Without a pending session that is still dialing, nothing will report an end, so Connect
  // finishes at once; active is already true, so viewConnectEnded does not return early.
  if (p && viewerDialing(view.table)) {
    // The connect goes on in the ticks; its end finishes Connect.
    w.text = "Connecting to " + p->hostLabel + "\u2026";
    windowShow(app.ui, w.win);
    return;
  }
  viewConnectEnded(app, view);  // nothing to wait for (no port, no transport)
}

void viewConnectEnded(AppCore& app, ViewSubsystem& view) {
  ViewDialogState& d = view.windows.viewDialog.form;
  ViewConnectingWindowState& w = view.windows.connecting;
  if (!w.active) return;  // a connect that Connect did not start
  w.active = false;
  w.ended = false;
  // Both reverse values are taken and cleared, so the next Connect starts without them.
  const bool reverse = std::exchange(w.reverse, false);
  const std::string reverseHost = std::exchange(w.reverseHost, {});
  if (w.win.visible) windowHide(app.ui, w.win);
  d.connectBusy = false;
  uiChanged(app.ui);
  // A direct connect that got no link says so; a reverse one asks the host
  // to dial in.
  const ViewerSession* p = view.table.pending;
  // A pending session without a live link is a failure; no pending session, or a connected one,
  // falls through to the reload.
  if (p && !(p->conn && p->conn->connected)) {
    if (reverse) {
      viewerListenReverse(view.table, reverseHost);
    } else if (app.dialogs) {
      app.dialogs->messageBox(kMsgCouldNotConnect);
    }
    return;
  }
  // The mask comes back from the stored settings.
  dialogReload(app, view);
  // A reverse connect that got its link directly needs no call back.
  if (reverse) viewerListenReverse(view.table, reverseHost);
}

void viewConnectTick(AppCore& app, ViewSubsystem& view) {
  const ViewConnectingWindowState& w = view.windows.connecting;
  // When the toolkit has set toolkitFinishes, it calls viewConnectEnded itself from its own event.
  if (w.ended && !w.toolkitFinishes) viewConnectEnded(app, view);
}

void viewConnectCancel(AppCore& app, ViewSubsystem& view) {
  ViewDialogState& d = view.windows.viewDialog.form;
  ViewConnectingWindowState& w = view.windows.connecting;
  // The window is hidden even when no connect is active, so its close box always works.
  if (w.win.visible) windowHide(app.ui, w.win);
  if (!w.active) return;
  w.active = false;
  w.ended = false;
  const bool reverse = std::exchange(w.reverse, false);
  w.reverseHost.clear();
  // The dial is cancelled without the "Could not connect" message of viewConnectEnded.
  viewerCancelDial(view.table);
  if (reverse && view.table.deps.ui) view.table.deps.ui->connectionStatusHide();
  d.connectBusy = false;
  d.password = d.typedPassword;
  windowShow(app.ui, view.windows.viewDialog.win);
}

void viewStartReverse(AppCore& app, ViewSubsystem& view, const std::string& address, int port,
                      const std::string& user, const std::string& password,
                      const std::string& hostServiceName) {
  prefsPutText(app.prefs, pref::kDefaultDesktop, address);
  prefsPutInt(app.prefs, pref::kDefaultPortV, port);
  prefsPutText(app.prefs, pref::kDesktopUserNameV, user);
  prefsPutText(app.prefs, pref::kPasswordV, password);
  // Remember-password is set so that dialogReload fills the password field from the stored value.
  prefsPutInt(app.prefs, pref::kRememberPasswordV, 1);
  dialogReload(app, view);
  // Set before viewConnect, which clears reverseHost only for a connect that is not reverse.
  view.windows.connecting.reverseHost = hostServiceName;
  viewConnect(app, view, true);
}

void remoteDesktopsOpen(AppCore& app, ViewSubsystem& view) {
  remoteDesktopsRefresh(view.windows.remoteDesktops.form, view.table);
  windowShow(app.ui, view.windows.remoteDesktops.win);
}

void appViewerDesktopsChanged(AppCore& app, ViewSubsystem& view) {
  remoteDesktopsRefresh(view.windows.remoteDesktops.form, view.table);
  uiChanged(app.ui);
}

void appViewerLoginRejected(AppCore& app, ViewSubsystem& view) {
  viewDialogLoginRejected(view.windows.viewDialog.form);
  windowShow(app.ui, view.windows.viewDialog.win);
}

void appViewerConnectFailed(AppCore& app, ViewSubsystem& view) {
  ViewDialogState& d = view.windows.viewDialog.form;
  d.password = d.typedPassword;
  d.focusRequest = ViewFocus::Password;
  windowShow(app.ui, view.windows.viewDialog.win);
}

void appViewerViewOpened(AppCore& app, ViewSubsystem& view) {
  WindowState& dialog = view.windows.viewDialog.win;
  if (dialog.visible) windowHide(app.ui, dialog);
}

int appViewAtStartup(AppState& app, std::ostream& err) {
  const AppOptions& o = app.options;
  if (o.viewHost.empty()) return 0;
  std::string password;
  if (!o.passwordFile.empty() && !appReadPasswordFile(o.passwordFile, password, err)) return 2;
  prefsPutText(app.prefs, pref::kDefaultDesktop, o.viewHost);
  prefsPutInt(app.prefs, pref::kDefaultPortV, o.viewPort);
  prefsPutText(app.prefs, pref::kDesktopUserNameV, o.viewUser);
  // The password of the command line is used, not remembered.
  const bool remembered = prefsInt(app.prefs, pref::kRememberPasswordV) != 0;
  // With remember off the stored password is empty; the field still gets it through
  // viewPasswordSetStored below.
  prefsPutText(app.prefs, pref::kPasswordV, remembered ? password : std::string());
  ViewDialogState& d = app.view.windows.viewDialog.form;
  viewDialogLoad(d, app.prefs, false);
  viewPasswordSetStored(d.password, password);
  windowShow(app.ui, app.view.windows.viewDialog.win);
  // No password: the dialog waits for one and nothing connects; the return is still 0.
  if (password.empty()) {
    viewDialogLoginMissing(d);  // puts the focus where the password goes
    uiChanged(app.ui);
    return 0;
  }
  viewConnect(app, app.view);
  return 0;
}

bool viewTargetParse(const std::string& text, std::string& host, int& port, std::string& error) {
  // rfind takes the last colon: "desk:5901" gives host "desk" and port 5901, while "desk" (no
  // colon) keeps the whole text and port 7000.
  const auto colon = text.rfind(':');
  host = text.substr(0, colon);
  port = 7000;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Rejects an empty port ("desk:"), non-digits or trailing text ("desk:59x"), and values
    // outside 1 to 65535 ("desk:0").
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > 65535) {
      error = "--view: the port after ':' must be a number from 1 to 65535";
      return false;
    }
    port = value;
  }
  // A host that is empty (":5901") or holds a space or tab is refused.
  if (host.empty() || host.find_first_of(" \t") != std::string::npos) {
    error = "--view: give the host as HOST or HOST:PORT";
    return false;
  }
  return true;
}

}  // namespace nuvro
