#include "app/shutdown.h"

#include <thread>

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

  // 1. Hold guiTickBusy for good so no further pump run does work, then let a
  //    run under way finish before anything is torn down.
  app.guiTickBusy.store(1);
  while (app.pumpBusy.load()) std::this_thread::yield();
  if (app.pump) app.pump->stop();

  // 2. End every viewer's session.
  shareStopAll(app.shareHost);

  // 4. Store the share accounts, then save the preferences. Only a table that
  //    was loaded is stored, so an unread table never wipes the saved one.
  if (app.accounts.loaded) accountsSave(app.accounts, app.prefs);
  prefsSave(app.prefs, appPrefsPath(app));

  // 5. End the message loop.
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
