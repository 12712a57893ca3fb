// AppState: the one application record. appMain creates it and every module
// receives it (or the part it owns) explicitly, so that tests can run several
// instances in one process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/alerts.h"
#include "app/subsystem.h"
#include "app/subsystems.h"
#include "app/window_state.h"
#include "app/work_gate.h"
#include "base/folder_lock.h"
#include "base/prefs.h"
#include "base/shell.h"

namespace nuvro {

class Dialogs;
class Notifier;
class NotingDialogs;
class AppHost;
class PumpTimer;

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

  // The service: --service HOST[:PORT] (stored as "servicehost"), a headless
  // --login NAME (with --password-file), --create-user NAME (with
  // --password-file; set-up only), --yes (a headless run answers Yes).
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

  // Set-up only: apply, save and exit without running the application.
  bool setupOnly() const {
    return !share && loginName.empty() && createUserName.empty() &&
           (!addAccountName.empty() || listAccounts || !computerName.empty() || !port.empty() ||
            !service.empty() || !deskUpgrades.empty());
  }
};

struct AppState {
  AppOptions options;

  // Platform seams, owned by whoever runs the application. Start-up puts
  // `notedDialogs` in front of the dialogs it was given.
  Dialogs* dialogs = nullptr;
  std::unique_ptr<NotingDialogs> notedDialogs;
  AppHost* host = nullptr;

  PrefsStore prefs;
  // Held from start-up to shutdown: no second NuvroApp uses the same folder.
  std::unique_ptr<FolderLock> dataLock;
  // When guiTick last saved changed preferences (it saves at most once a
  // second, and after a failed save every 30 s).
  std::chrono::steady_clock::time_point settingsSavedAt{};
  // Desktop notifications; null where there is no desktop (then Alert
  // Messages says it).
  Notifier* notifier = nullptr;
  // The viewers the tray shows, and the log-ins still to be announced.
  std::vector<ViewerEntry> sharingViewers;
  std::vector<std::string> sharingNotices;
  // Starts the browser and other desktop programs; tests record instead.
  ProgramRunner programRunner = runProgramDetached;

  // Start-up choices read from the preferences.
  bool autoShare = false;             // "autoshare", absent: off
  bool autoDetectLan = true;          // "autodetectlan", absent: on
  bool loginStartsInMp3Mode = false;  // "loginFormShowSetting" == 2

  UiState ui;  // the application's own windows

  ShareSubsystem share;
  ViewSubsystem view;
  ServiceSubsystem service;
  // What guiTick, sharePump, the settings save and appShutdown run, in this
  // order: the viewer's poll, the service client, the share host.
  std::vector<const Subsystem*> subsystems{&kViewSubsystem, &kServiceSubsystem, &kShareSubsystem};

  // guiTick, sharePump and the GUI thread's entries into subsystem state
  // exclude each other through this gate.
  WorkGate gate;
  std::atomic<int> imMenuDirty{0};
  bool tickInProgress = false;  // GUI thread only: re-entry through a modal dialog

  // The thread that created the record runs the GUI and guiTick.
  std::thread::id guiThread = std::this_thread::get_id();
  AppAlertSink alertSink{*this};

  // Alert texts queued by code off the GUI tick; guiTick shows them.
  std::atomic<int> alertPending{0};
  std::mutex alertMutex;
  std::string alertBuffer;

  std::unique_ptr<PumpTimer> pump;
  // Until when the ticks run at 10 ms (steady_clock ticks; app/idle.h), and
  // the UI revision appTickPeriod saw last.
  std::atomic<long long> busyUntil{0};
  std::uint64_t idleSeenRevision = 0;
  bool shutdownStarted = false;
  int exitCode = 1;     // what appMain returns when start-up does not go on
  int runExitCode = 0;  // what it returns after a run that ended (a --create-user verdict)
  std::atomic<bool> quitRequested{false};  // the message loop ends

  // Instrumentation for tests: extra work run inside guiTick's and
  // sharePump's exclusive sections.
  std::function<void(AppState&)> tickWorkHook;
  std::function<void(AppState&)> pumpWorkHook;

  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
};

// Full path of the preferences file for this instance.
std::string appPrefsPath(const AppState& app);

}  // namespace nuvro
