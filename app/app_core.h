// AppCore: what every part of the application shares: the start-up
// options, the dialogs, the preferences, the window states' revision, the
// work gate and the alert facility. AppState adds the subsystems and the
// drivers; a window or a control that works on one subsystem takes AppCore
// and that subsystem's record, not the whole application.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "app/alerts.h"
#include "app/window_state.h"
#include "app/work_gate.h"
#include "base/prefs.h"
#include "base/shell.h"

namespace nuvro {

class Dialogs;
class Notifier;

// Start-up choices from the command line.
struct AppOptions {
  std::string dataDir;          // where "NuvroAppPrefs.txt" lives; empty: the working directory
  bool headless = false;        // no windows; dialogs go to the log
  std::string exePathOverride;  // for tests of the location check; empty: the real one

  // Host set-up from the command line, applied after the preferences load.
  std::string addAccountName;  // --add-share-account (with --password-file)
  std::string passwordFile;    // the password is read from here, never from argv
  bool listAccounts = false;   // --list-share-accounts
  std::string computerName;    // --computer-name
  std::string port;            // --port, stored as "defaultport"
  std::string deskUpgrades;    // --desk-upgrades on|off, stored as "deskupgrades"
  bool share = false;          // --share: start sharing and keep running

  // The service: --service HOST[:PORT] (stored as "servicehost"; the program
  // then runs as usual, pointed at it), a headless --login NAME (with
  // --password-file), --create-user NAME (with --password-file; set-up
  // only), --yes (a headless run answers Yes).
  std::string service;
  std::string loginName;
  std::string createUserName;
  bool answerYes = false;
  bool showService = false;  // --show-service: print where the service is and exit
  bool console = false;      // --console: commands on standard input, JSON events out

  // Viewing at start-up: --view HOST[:PORT] --user NAME [--password-file FILE]
  // [--transport tcp|udt].
  std::string viewHost;
  int viewPort = 0;
  std::string viewUser;
  std::string viewTransport;  // "tcp", "udt", or empty for both (UDT first)

  // Set-up only: apply, save, say what was saved and exit without running
  // the application. The share host's settings are made for a server's
  // administrator (no display needed); --service alone is how a user points
  // the program at a service, so the program starts with it.
  bool setupOnly() const {
    return !share && loginName.empty() && createUserName.empty() && viewHost.empty() &&
           (!addAccountName.empty() || listAccounts || !computerName.empty() || !port.empty() ||
            !deskUpgrades.empty());
  }
};

struct AppCore {
  AppOptions options;

  // Platform seams, owned by whoever runs the application.
  Dialogs* dialogs = nullptr;
  // Desktop notifications; null where there is no desktop (then Alert
  // Messages says it).
  Notifier* notifier = nullptr;
  // Starts the browser and other desktop programs; tests record instead.
  ProgramRunner programRunner = runProgramDetached;

  PrefsStore prefs;
  UiState ui;  // the application's own windows; `revision` covers every window

  // guiTick, sharePump and the GUI thread's entries into subsystem state
  // exclude each other through this gate.
  WorkGate gate;

  // The thread that created the record runs the GUI and guiTick.
  std::thread::id guiThread = std::this_thread::get_id();
  AppAlertSink alertSink{*this};
  // Alert texts queued by code off the GUI tick; guiTick shows them.
  std::atomic<int> alertPending{0};
  std::mutex alertMutex;
  std::string alertBuffer;

  bool shutdownStarted = false;

  AppCore() = default;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;
};

// Full path of the preferences file for this instance.
std::string appPrefsPath(const AppCore& app);

}  // namespace nuvro
