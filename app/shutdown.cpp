#include "app/shutdown.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/app_host.h"
#include "app/app_state.h"
#include "app/sharing_watch.h"
#include "app/subsystem.h"
#include "app/tick.h"
#include "platform/dialogs.h"
#include "share/share_host.h"
#include "view/viewer.h"

namespace nuvro {

namespace {
std::atomic<int> g_stopSignal{0};
std::atomic<bool> g_stopRequested{false};
// The handler's wake-up: a byte in this pipe makes its read end readable, which
// a toolkit loop sees at once, a nested loop (a modal box) included.
int g_wakeRead = -1;
int g_wakeWrite = -1;

extern "C" void onStopSignal(int sig) {
  const int savedErrno = errno;
  g_stopSignal.store(sig);
  g_stopRequested.store(true);
  if (g_wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wakeWrite, &byte, 1);  // full: already woken
  }
  errno = savedErrno;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

void appCatchStopSignals() {
  int fds[2];
  if (g_wakeRead < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_wakeRead = fds[0];
    g_wakeWrite = fds[1];
  }
  struct sigaction sa = {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int appTakeStopSignal() {
  appDrainStopWake();
  return g_stopSignal.exchange(0);
}

bool appStopSignalPending() { return g_stopSignal.load() != 0; }

bool appStopRequested() { return g_stopRequested.load(); }

int appStopWakeFd() { return g_wakeRead; }

void appDrainStopWake() {
  char buf[64];
  if (g_wakeRead >= 0)
    while (::read(g_wakeRead, buf, sizeof buf) > 0) {
    }
}

void appSaveChangedSettings(AppState& app) {
  // Only the instance that holds the data folder writes into it.
  if (!app.dataLock || app.shutdownStarted) return;
  for (const Subsystem* s : app.subsystems)
    if (s->save) s->save(app, SaveWhen::Periodic);
  if (!prefsUnsaved(app.prefs) || app.prefs.saveFrozen) return;
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::now();
  const auto wait = app.prefs.lastSaveError.empty() ? 1s : 30s;
  if (now - app.settingsSavedAt < wait) return;
  app.settingsSavedAt = now;
  prefsSave(app.prefs, appPrefsPath(app));
}

void appShutdown(AppState& app) {
  if (app.shutdownStarted) return;
  app.shutdownStarted = true;

  // No further pump run may do work, and a run under way finishes before
  // anything is torn down.
  app.gate.closeForGood();
  if (app.pump) app.pump->stop();

  // Every session ends before anything is saved.
  for (const Subsystem* s : app.subsystems)
    if (s->shutdown) s->shutdown(app);
  for (const Subsystem* s : app.subsystems)
    if (s->save) s->save(app, SaveWhen::Shutdown);
  prefsSave(app.prefs, appPrefsPath(app));
  app.dataLock.reset();  // saved: another NuvroApp may have the folder now
  // A start from now on is a fresh one, not a request to this one.
  if (app.instanceLinkFd >= 0) ::close(app.instanceLinkFd);
  app.instanceLinkFd = -1;

  app.quitRequested.store(true);
  if (app.host) app.host->quit(app);
}

bool appConfirmQuit(AppState& app) {
  // Exactly what Quit does: closing the main window is how most people end a
  // program, and nothing may stay behind logged in without a window.
  if (app.shutdownStarted) return false;
  return appQuitFromMenu(app);
}

std::string appQuitQuestion(const AppState& app) {
  const std::size_t viewers = shareViewerRows(app.share.host).size();
  const auto desktops = static_cast<std::size_t>(std::max(0, viewerSessionCount(app.view.table)));
  if (viewers == 0 && desktops == 0) return {};
  std::string what;
  if (viewers > 0)
    what = plural(viewers, "viewer is", "viewers are") + " connected to this desktop";
  if (desktops > 0) {
    if (!what.empty()) what += " and ";
    what += plural(desktops, "remote desktop is", "remote desktops are") + " open";
  }
  return "Are you sure you want to quit?  " + what + "; quitting disconnects " +
         (viewers + desktops == 1 ? "it." : "them.");
}

bool appQuitFromMenu(AppState& app) {
  const std::string question = appQuitQuestion(app);
  if (!question.empty() && app.dialogs && app.dialogs->questionBox(question) != kAnswerYes)
    return false;
  appShutdown(app);
  return true;
}

}  // namespace nuvro
