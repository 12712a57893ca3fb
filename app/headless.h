// Running without any window: the same application, its dialogs and alerts
// written to a log, driven by a plain 10 ms loop until SIGTERM or SIGINT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "app/app_host.h"

namespace nuvro {

class HeadlessHost : public AppHost {
 public:
  explicit HeadlessHost(std::ostream& log) : log_(log) {}
  void createWindows(AppState&) override {}
  void startTickTimer(AppState&) override {}
  int runMessageLoop(AppState& app) override;
  void quit(AppState&) override {}

  // One pass of the loop: a tick, then new alert lines to the log. Public so
  // tests can step the loop.
  void step(AppState& app);

 private:
  std::ostream& log_;
  std::uint64_t alertsLogged_ = 0;  // alert bytes logged so far (AlertWindowState::total)
};

}  // namespace nuvro
