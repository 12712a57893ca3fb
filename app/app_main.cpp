#include "app/app_main.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "app/app_host.h"
#include "app/app_state.h"
#include "app/host_setup.h"
#include "app/share_control.h"
#include "app/tick.h"
#include "app/view_control.h"
#include "base/pref_keys.h"
#include "base/text_util.h"
#include "platform/dialogs.h"
#include "share/accounts.h"
#include "share/share_form.h"
#include "share/share_options.h"

namespace nuvro {

namespace {

// The executable's full path, or empty with errno set.
std::string executablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void show(AppState& app, const std::string& text) {
  if (app.dialogs) app.dialogs->messageBox(text);
}

}  // namespace

bool appLocationRefused(std::string_view exePath) {
  return strFindNoCase(exePath, ".zip/") || strFindNoCase(exePath, "/Temp/");
}

bool appStart(AppState& app) {
  // 1. Location check.
  std::string exe = app.options.exePathOverride;
  if (exe.empty()) {
    exe = executablePath();
    if (exe.empty()) {
      show(app, std::strerror(errno));
      show(app, kMsgNoAppPath);
    }
  }
  if (appLocationRefused(exe)) {
    show(app, kMsgMoveOutOfZip);
    return false;
  }

  // 6. Preferences; a missing file means defaults.
  app.prefs.dialogs = app.dialogs;
  prefsLoad(app.prefs, appPrefsPath(app));
  accountsEnsureLoaded(app.share.accounts, app.prefs);

  // Set-up from the command line; set-up alone ends here.
  if (int rc = appApplyHostSetup(app, std::cout, std::cerr); rc != 0) {
    app.exitCode = rc;
    return false;
  }
  if (app.options.setupOnly()) {
    app.exitCode = prefsSave(app.prefs, appPrefsPath(app)) ? 0 : 2;
    return false;
  }

  // The connection options get their defaults written when first prepared.
  connectionOptionsPrepare(app.prefs);

  // 8. Windows, hidden, in their fixed order.
  if (app.host) app.host->createWindows(app);

  // 9. Login window mode.
  app.loginStartsInMp3Mode = prefsInt(app.prefs, pref::kLoginFormShowSetting) == 2;

  appShareInit(app);
  appViewerInit(app);

  // 10. Share at launch as if "Share" were pressed.
  app.autoShare = prefsInt(app.prefs, pref::kAutoShare) != 0;
  if (app.autoShare || app.options.share) {
    shareWindowLoad(app.share.windows.sharing.form, app.share.accounts, app.prefs);
    appShareButton(app);
    if (app.options.headless && app.share.windows.sharing.form.listening)
      std::cout << "Sharing at " << app.share.windows.sharing.form.address << ", port "
                << prefsText(app.prefs, pref::kDefaultPort) << std::endl;
  }
  // Viewing from the command line.
  if (int rc = appViewAtStartup(app, std::cerr); rc != 0) {
    app.exitCode = rc;
    return false;
  }

  // 11. LAN discovery.
  app.autoDetectLan = prefsInt(app.prefs, pref::kAutoDetectLan) != 0;

  // Until the service login exists, the friends window is where the user
  // starts: it carries the menu bar.
  windowShow(app.ui, app.ui.friends.win);

  // 14., 15. Timers.
  if (app.host) app.host->startTickTimer(app);
  pumpStart(app);
  return true;
}

int appMain(AppState& app) {
  if (!appStart(app)) return app.exitCode;
  // 16. Message loop.
  return app.host ? app.host->runMessageLoop(app) : 0;
}

}  // namespace nuvro
