#include "app/shutdown.h"

#include "app/app_host.h"
#include "app/app_state.h"
#include "app/tick.h"
#include "platform/dialogs.h"
#include "share/accounts.h"
#include "share/share_host.h"

namespace nuvro {

void appShutdown(AppState& app) {
  if (app.shutdownStarted) return;
  app.shutdownStarted = true;

  // No further pump run may do work, and a run under way finishes before
  // anything is torn down.
  app.gate.closeForGood();
  if (app.pump) app.pump->stop();

  shareStopAll(app.share.host);

  // Only a table that was loaded is stored, so an unread table never wipes
  // the saved one.
  if (app.share.accounts.loaded) accountsSave(app.share.accounts, app.prefs);
  prefsSave(app.prefs, appPrefsPath(app));

  app.quitRequested.store(true);
  if (app.host) app.host->quit(app);
}

bool appConfirmQuit(AppState& app) {
  if (!app.dialogs || app.dialogs->questionBox("Are you sure you want to quit?") != kAnswerYes)
    return false;
  appShutdown(app);
  return true;
}

}  // namespace nuvro
