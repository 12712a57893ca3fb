#include "app/share_control.h"

#include "app/app_state.h"
#include "share/share_host.h"
#include "share/share_window.h"
#include "share/x11_input.h"
#include "share/x11_screen.h"

namespace nuvro {

void appShareInit(AppState& app) {
  ShareHost& h = app.shareHost;
  // The X display named by DISPLAY; without one, preparing a viewer record
  // reports the screen as unusable.
  if (!app.screen) app.screen = std::make_unique<X11Screen>(&app.prefs, realClock());
  if (!app.input) app.input = X11Input::open("");  // null without a display or XTest
  h.prefs = &app.prefs;
  h.accounts = &app.accounts;
  h.alerts = &app.alertSink;
  h.dialogs = app.dialogs;
  h.clock = &realClock();
  h.screen = app.screen.get();
  h.input = app.input.get();
  h.viewersChanged = [&app] {
    viewersWindowRefresh(app.ui.viewers.form, shareViewerRows(app.shareHost));
    uiChanged(app.ui);
  };
  app.ui.viewers.form.onDisconnect = [&app](int slot) { shareDisconnect(app.shareHost, slot); };

}

ShareButtonResult appShareButton(AppState& app) {
  ShareWindowState& form = app.ui.sharing.form;
  ShareWindowEnv env{app.accounts, app.prefs, *app.dialogs};
  const ShareButtonResult r = shareWindowShareButton(form, env);
  if (r == ShareButtonResult::StartSharing && shareStart(app.shareHost)) {
    form.listening = true;
    form.address = app.shareHost.addressText;
  }
  uiChanged(app.ui);
  return r;
}

}  // namespace nuvro
