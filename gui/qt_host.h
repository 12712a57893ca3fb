// The Qt toolkit host: creates the registered windows, runs guiTick from a
// 10 ms timer on the GUI thread and mirrors the window states after every
// tick.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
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
  QTimer timer_;
  std::vector<Entry> windows_;
  std::unique_ptr<SharingTray> tray_;
  std::uint64_t syncedRevision_ = ~0ull;
};

}  // namespace nuvro
