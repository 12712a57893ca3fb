#include "app/headless.h"

#include <thread>

#include "app/app_state.h"
#include "app/idle.h"
#include "app/shutdown.h"
#include "app/tick.h"

namespace nuvro {

void HeadlessHost::step(AppState& app) {
  guiTick(app);
  const AlertWindowState& a = app.ui.alerts;
  if (a.total() > alertsLogged_) {
    // What was dropped before it could be logged is gone; log the rest.
    const std::size_t from =
        alertsLogged_ > a.dropped ? static_cast<std::size_t>(alertsLogged_ - a.dropped) : 0;
    log_ << "[Alert Messages] " << a.text.substr(from) << std::flush;
    alertsLogged_ = a.total();
  }
}

int HeadlessHost::runMessageLoop(AppState& app) {
  appCatchStopSignals();

  log_ << "NuvroApp running without windows; stop it with SIGTERM or Ctrl+C." << std::endl;
  auto next = std::chrono::steady_clock::now();
  while (!app.quitRequested.load()) {
    if (int sig = appTakeStopSignal()) {
      log_ << "Signal " << sig << ": shutting down." << std::endl;
      appShutdown(app);
      break;
    }
    step(app);
    const auto period = appTickPeriod(app);
    next += period;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // after a long tick, do not try to catch up
    if (period == kTickPeriod) {
      std::this_thread::sleep_until(next);
    } else if (appIdleWait(app, next)) {
      next = std::chrono::steady_clock::now();  // a connection or a command: at once
    }
  }
  return 0;
}

}  // namespace nuvro
