#include "app/app_main.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_host.h"
#include "app/app_state.h"
#include "app/console.h"
#include "app/host_setup.h"
#include "app/instance_link.h"
#include "app/service_control.h"
#include "app/share_control.h"
#include "app/tick.h"
#include "app/view_control.h"
#include "base/pref_keys.h"
#include "base/text_util.h"
#include "platform/dialogs.h"
#include "service/login.h"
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

// How long a second start waits for the running instance to answer: it
// answers from its next tick, unless a box of its own holds the ticks up.
constexpr std::chrono::milliseconds kAskToShowWait{5000};

// A start that only opens the windows: nothing on the command line that the
// running instance would not carry out (settings to save, a desktop to view,
// sharing to start), so showing its window does what was asked.
bool plainWindowedStart(const AppOptions& o) {
  return !o.headless && !o.setupOnly() && !o.share && o.service.empty() && o.viewHost.empty() &&
         o.loginName.empty() && o.createUserName.empty();
}

}  // namespace

bool appLocationRefused(std::string_view exePath) {
  return strFindNoCase(exePath, ".zip/") || strFindNoCase(exePath, "/Temp/");
}

bool appStart(AppState& app) {
  // Every dialog goes through a note keeper, so start-up can say why it
  // stopped.
  if (app.dialogs && !app.notedDialogs) {
    app.notedDialogs = std::make_unique<NotingDialogs>(app.dialogs);
    app.dialogs = app.notedDialogs.get();
  }
  // A program run from inside an archive or a temporary folder loses its
  // settings on the next clean-up: refuse, and say where to move it.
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

  // The data folder is made on first use, so a fresh --data-dir just works.
  if (!app.options.dataDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(app.options.dataDir, ec);
    if (ec) {
      show(app, "Cannot create the data folder " + app.options.dataDir + ": " + ec.message());
      app.exitCode = 2;
      return false;
    }
  }

  // One NuvroApp per data folder, or the one that quits last overwrites the
  // other's settings. Only reading where the service is needs no lock.
  if (!app.options.showService) {
    std::string why;
    app.dataLock = FolderLock::take(app.options.dataDir, why);
    if (!app.dataLock) {
      // Started again from the desktop with nothing to do but run: the
      // running one's window is what the user is after.
      if (plainWindowedStart(app.options) &&
          instanceLinkAskToShow(app.options.dataDir, kAskToShowWait)) {
        std::cerr << "nuvroapp: NuvroApp is already running with this data folder; its window "
                     "was brought forward."
                  << std::endl;
        app.exitCode = 0;
        return false;
      }
      show(app, why);
      app.exitCode = 2;
      return false;
    }
    if (!app.options.headless) app.instanceLinkFd = instanceLinkListen(app.options.dataDir);
  }

  // Preferences; a missing file means defaults.
  app.prefs.dialogs = app.dialogs;
  prefsLoad(app.prefs, appPrefsPath(app));
  // The instance that holds the folder keeps a damaged file at once: a run
  // that stops before it saves (a refused --share) must not leave it unkept.
  if (app.dataLock) prefsKeepDamaged(app.prefs);
  accountsEnsureLoaded(app.share.accounts, app.prefs);

  // Where the service is, for scripts (scripts/run starts a local one).
  if (app.options.showService) {
    // The service given beside it is the one this run would use (not saved:
    // showing takes no lock).
    if (!app.options.service.empty())
      prefsPutText(app.prefs, pref::kServiceHost, app.options.service);
    appServiceInit(app);
    std::cout << app.service.client.host << " " << app.service.client.port << std::endl;
    app.exitCode = 0;
    return false;
  }

  // Set-up from the command line; set-up alone ends here.
  if (int rc = appApplyHostSetup(app, app.share, std::cout, std::cerr); rc != 0) {
    app.exitCode = rc;
    return false;
  }
  if (app.options.setupOnly()) {
    const bool saved = prefsSave(app.prefs, appPrefsPath(app));
    if (saved) appPrintSavedSetup(app, appPrefsPath(app), std::cout);
    app.exitCode = saved ? 0 : 2;
    return false;
  }

  // The connection options get their defaults written when first prepared.
  connectionOptionsPrepare(app.prefs);

  // Windows, hidden, in their fixed order.
  if (app.host) app.host->createWindows(app);

  // The login window opens in remote-MP3 mode when the user left it so.
  app.loginStartsInMp3Mode = prefsInt(app.prefs, pref::kLoginFormShowSetting) == 2;

  appShareInit(app);
  appViewerInit(app);
  appServiceInit(app);

  // Share at launch as if "Share" were pressed.
  app.autoShare = prefsInt(app.prefs, pref::kAutoShare) != 0;
  if (app.autoShare || app.options.share) {
    const ShareWindowState& form = app.share.windows.sharing.form;
    shareWindowLoad(app.share.windows.sharing.form, app.share.accounts, app.prefs);
    const std::size_t mark = app.notedDialogs ? app.notedDialogs->mark() : 0;
    appShareButton(app, app.share);
    const std::vector<std::string> why =
        app.notedDialogs ? app.notedDialogs->since(mark) : std::vector<std::string>{};
    if (app.options.headless && form.listening)
      std::cout << "Sharing at " << form.address << ", port "
                << prefsText(app.prefs, pref::kDefaultPort) << std::endl;
    // --share was asked for by name, usually by a script or a service
    // manager: running on without sharing would look like success to it.
    // The "autoshare" choice of a windowed run leaves its messages to the
    // user instead.
    if (app.options.share && !form.listening) {
      std::cerr << "nuvroapp: --share: sharing did not start on port "
                << prefsText(app.prefs, pref::kDefaultPort) << ":";
      if (why.empty()) std::cerr << " (no reason was given)";
      for (const auto& text : why) std::cerr << " " << text;
      std::cerr << std::endl;
      app.exitCode = 2;
      return false;
    }
  }
  // Viewing from the command line.
  if (int rc = appViewAtStartup(app, std::cerr); rc != 0) {
    app.exitCode = rc;
    return false;
  }

  // LAN discovery starts or not as the user chose.
  app.autoDetectLan = prefsInt(app.prefs, pref::kAutoDetectLan) != 0;

  // The login window is where the user starts: it carries the menu bar, and
  // the friends window replaces it once logged in. A headless login or
  // account creation starts here too.
  if (app.options.console) consoleStart(app, STDIN_FILENO, std::cout);
  if (int rc = appServiceAtStartup(app, std::cerr); rc != 0) {
    app.exitCode = rc;
    return false;
  }
  if (!serviceConnected(app.service.client)) {
    loginWindowPrepare(app.service.client, app.service.client.mode);
    app.service.windows.login.win.title = app.service.client.forms.login.title;
    windowShow(app.ui, app.service.windows.login.win);
  }

  // The GUI tick and the share pump drive all periodic work from here on.
  if (app.host) app.host->startTickTimer(app);
  pumpStart(app);
  return true;
}

int appMain(AppState& app) {
  if (!appStart(app)) {
    app.dataLock.reset();  // a set-up run is done with the folder
    return app.exitCode;
  }
  const int rc = app.host ? app.host->runMessageLoop(app) : 0;
  return rc != 0 ? rc : app.runExitCode;
}

}  // namespace nuvro
