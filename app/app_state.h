// AppState: the one application record. appMain creates it; start-up, the
// drivers, the menus and the main windows receive all of it, every other
// module only what it works on (AppCore and its subsystem's record), so that
// tests can run several instances in one process.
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

#include "app/app_core.h"
#include "app/subsystem.h"
#include "app/subsystems.h"
#include "base/folder_lock.h"

namespace nuvro {

class NotingDialogs;
class AppHost;
class PumpTimer;

struct AppState : AppCore {
  // Start-up puts `notedDialogs` in front of the dialogs it was given.
  std::unique_ptr<NotingDialogs> notedDialogs;
  AppHost* host = nullptr;

  // Held from start-up to shutdown: no second NuvroApp uses the same folder.
  std::unique_ptr<FolderLock> dataLock;
  // Where a second windowed start on the folder asks this one to show its
  // window (app/instance_link.h); -1 when not listening.
  int instanceLinkFd = -1;
  // When guiTick last saved changed preferences (it saves at most once a
  // second, and after a failed save every 30 s).
  std::chrono::steady_clock::time_point settingsSavedAt{};

  // Start-up choices read from the preferences.
  bool autoShare = false;             // "autoshare", absent: off
  bool autoDetectLan = true;          // "autodetectlan", absent: on
  bool loginStartsInMp3Mode = false;  // "loginFormShowSetting" == 2

  ShareSubsystem share;
  ViewSubsystem view;
  ServiceSubsystem service;
  // What guiTick, sharePump, the settings save and appShutdown run, in this
  // order: the viewer's poll, the service client, the share host.
  std::vector<const Subsystem*> subsystems{&kViewSubsystem, &kServiceSubsystem, &kShareSubsystem};

  std::atomic<int> imMenuDirty{0};
  bool tickInProgress = false;  // GUI thread only: re-entry through a modal dialog

  std::unique_ptr<PumpTimer> pump;
  // Until when the ticks run at 10 ms (steady_clock ticks; app/idle.h), and
  // the UI revision appTickPeriod saw last.
  std::atomic<long long> busyUntil{0};
  std::uint64_t idleSeenRevision = 0;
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

}  // namespace nuvro
