#include "app/app_main.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app_host.h"
#include "app/app_state.h"
#include "app/text_util.h"
#include "app/tick.h"
#include "platform/dialogs.h"
#include "share/accounts.h"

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

  // 4. Work buffers of the update encoder.
  app.workSource.assign(kWorkBufferSize, 0);
  app.workTarget.assign(kWorkBufferSize, 0);

  // 6. Preferences; a missing file means defaults.
  app.prefs.dialogs = app.dialogs;
  prefsLoad(app.prefs, appPrefsPath(app));
  accountsEnsureLoaded(app.accounts, app.prefs);

  // 8. Windows, hidden, in their fixed order.
  if (app.host) app.host->createWindows(app);

  // 9. Login window mode.
  app.loginStartsInMp3Mode = prefsIntOr(app.prefs, "loginFormShowSetting", 0) == 2;

  // 10., 11. Start-up choices of the share host and LAN discovery.
  app.autoShare = prefsIntOr(app.prefs, "autoshare", 0) != 0;
  app.autoDetectLan = prefsIntOr(app.prefs, "autodetectlan", 1) != 0;

  // Until the service login exists, the friends window is where the user
  // starts: it carries the menu bar.
  windowShow(app.ui, app.ui.friends.win);

  // 14., 15. Timers.
  if (app.host) app.host->startTickTimer(app);
  pumpStart(app);
  return true;
}

int appMain(AppState& app) {
  if (!appStart(app)) return 1;
  // 16. Message loop.
  return app.host ? app.host->runMessageLoop(app) : 0;
}

}  // namespace nuvro
