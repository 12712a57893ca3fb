#include "app/share_control.h"

#include "app/app_state.h"
#include "app/idle.h"
#include "app/sharing_watch.h"
#include "app/subsystem.h"
#include "app/tick.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_screen.h"
#include "share/accounts.h"
#include "share/share_form.h"
#include "share/share_host.h"
#include "share/share_options.h"

namespace nuvro {

namespace {

void shareTick(AppState& app) {
  shareHostTick(app.share.host);
  // A link came up since the pump rested: it runs again within a tick.
  if (app.pump && appSharePumpPeriod(app) == kTickPeriod) app.pump->hurry();
}

void sharePumpWork(AppState& app) { shareHostPump(app.share.host); }

void shareSave(AppState& app, SaveWhen when) {
  // Storing the table drops an account still being made, so it waits for
  // the last save. Only a table that was loaded is stored, so an unread
  // table never wipes the saved one.
  if (when == SaveWhen::Shutdown && app.share.accounts.loaded)
    accountsSave(app.share.accounts, app.prefs);
}

void shareShutdown(AppState& app) { shareStopAll(app.share.host); }

}  // namespace

const Subsystem kShareSubsystem{"share",        &shareTick, nullptr,
                                &sharePumpWork, &shareSave, &shareShutdown};

void appShareInit(AppState& app) {
  ShareHost& h = app.share.host;
  // The X display named by DISPLAY; without one, preparing a viewer record
  // reports the screen as unusable.
  if (!app.share.screen)
    app.share.screen = std::make_unique<X11Screen>(shareScreenSettings(app.prefs), realClock());
  if (!app.share.input) app.share.input = X11Input::open("");  // null without a display or XTest
  h.deps.prefs = &app.prefs;
  h.deps.accounts = &app.share.accounts;
  h.deps.alerts = &app.alertSink;
  h.deps.clock = &realClock();
  h.deps.screen = app.share.screen.get();
  h.dialogs = app.dialogs;
  h.input = app.share.input.get();
  h.viewersChanged = [&app] {
    viewersWindowRefresh(app.share.windows.viewers.form, shareViewerRows(app.share.host));
    appSharingViewersChanged(app, app.share);
  };
  app.share.windows.viewers.form.onDisconnect = [&app](int slot) {
    const WorkGate::GuiHold hold(app.gate);
    shareDisconnect(app.share.host, slot);
  };
  app.share.windows.shareOptions.onSaved = [&app](const ShareOptionsSaved& s) {
    // LAN auto-detection is started or stopped here once it exists.
    if (s.usingDibChanged) appScreenBackEndChanged(app, app.share);
  };
}

void appScreenBackEndChanged(AppCore& app, ShareSubsystem& share) {
  auto* x11 = dynamic_cast<X11Screen*>(share.screen.get());
  if (x11 == nullptr || x11->users() == 0) return;  // the next open reads "usingdib"
  // No pump pass may see the display connection change.
  const WorkGate::GuiHold hold(app.gate);
  x11->reopen();  // a failure shows up as a display change and ends the viewers
}

ShareButtonResult appShareButton(AppCore& app, ShareSubsystem& share) {
  const WorkGate::GuiHold hold(app.gate);
  ShareWindowState& form = share.windows.sharing.form;
  ShareWindowEnv env{share.accounts, app.prefs, *app.dialogs};
  const ShareButtonResult r = shareWindowShareButton(form, env);
  if (r == ShareButtonResult::StartSharing && shareStart(share.host)) {
    form.listening = true;
    form.address = share.host.addressText;
  }
  uiChanged(app.ui);
  return r;
}

void appShareOptionsOk(AppCore& app, ShareSubsystem& share) {
  const WorkGate::GuiHold hold(app.gate);
  auto& w = share.windows.shareOptions;
  const ShareOptionsSaved saved = shareOptionsSave(w.form, app.prefs);
  if (w.onSaved) w.onSaved(saved);
  windowHide(app.ui, w.win);
}

void appConnectionOptionsOk(AppCore& app, ShareSubsystem& share) {
  const WorkGate::GuiHold hold(app.gate);
  connectionOptionsSave(share.windows.connectionOptions.form, app.prefs);
  windowHide(app.ui, share.windows.connectionOptions.win);
}

int appViewerDisconnect(ShareSubsystem& share, int row) {
  if (row < 0) return -1;
  return viewersWindowDisconnect(share.windows.viewers.form, static_cast<std::size_t>(row));
}

void shareOptionsOpen(AppCore& app, ShareSubsystem& share) {
  shareOptionsLoad(share.windows.shareOptions.form, app.prefs);
  windowShow(app.ui, share.windows.shareOptions.win);
}

void connectionOptionsOpen(AppCore& app, ShareSubsystem& share) {
  connectionOptionsPrepare(app.prefs);
  connectionOptionsLoad(share.windows.connectionOptions.form, app.prefs);
  windowShow(app.ui, share.windows.connectionOptions.win);
}

void viewersWindowOpen(AppCore& app, ShareSubsystem& share) {
  windowShow(app.ui, share.windows.viewers.win);
}

}  // namespace nuvro
