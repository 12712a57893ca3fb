// The Qt toolkit host: creates the registered windows, runs guiTick from a
// timer on the GUI thread (10 ms, 100 ms while idle: app/idle.h) and mirrors
// the window states after every tick.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/app_host.h"

namespace nuvro {

class MirrorWindow;
class SharingTray;

class QtHost : public AppHost {
 public:
  QtHost();
  ~QtHost() override;

  void createWindows(AppState& app) override;
  void startTickTimer(AppState& app) override;
  int runMessageLoop(AppState& app) override;
  void quit(AppState& app) override;

  // A stop signal (appCatchStopSignals first) ends whatever modal box or
  // menu is open, at start-up too, so that the next tick shuts down in order.
  void watchStopSignals(AppState& app);

  // Brings every widget in line with the window states.
  void sync(AppState& app);

  // The created window of type W, or null.
  template <typename W>
  W* window() const {
    for (const Entry& e : windows_)
      if (auto* w = dynamic_cast<W*>(e.widget.get())) return w;
    return nullptr;
  }

 private:
  struct Entry {
    std::unique_ptr<QWidget> widget;
    MirrorWindow* mirror;
  };
  // The tick's period follows appTickPeriod; these speed it up at once.
  void speedUp(AppState& app);
  void syncWakeNotifiers(AppState& app);

  QTimer timer_;
  std::unique_ptr<QObject> inputWatch_;
  std::unique_ptr<QSocketNotifier> stopWatch_;
  std::map<int, std::unique_ptr<QSocketNotifier>> wakeNotifiers_;
  std::vector<Entry> windows_;
  std::unique_ptr<SharingTray> tray_;
  std::uint64_t syncedRevision_ = ~0ull;
  std::vector<bool> menuEnabled_;  // the menu items' enabled states last mirrored
};

}  // namespace nuvro
