// Every tool window of the application. Each is a Qt widget that mirrors a
// plain window state; adding a window is one line in the registry, after
// which QtHost creates it with the others and syncs it after every tick.
#pragma once

#include <QWidget>
#include <memory>
#include <span>

namespace nuvro {

struct AppState;

// What QtHost asks of every registered window.
class MirrorWindow {
 public:
  virtual ~MirrorWindow() = default;
  // Brings the widget in line with its window state.
  virtual void sync() = 0;
};

struct WindowKind {
  const char* name;
  std::unique_ptr<QWidget> (*make)(AppState& app);  // the widget is also a MirrorWindow
  // A dialog stays above the window it belongs to (named here; created
  // before it); null for a window of its own.
  const char* parent = nullptr;
  // Behaves as a dialog: no minimise or maximise, Esc closes, Enter presses
  // its default button.
  bool dialog = false;
};

// In creation order (the application's fixed order), which is also the
// order they are synced in.
std::span<const WindowKind> windowRegistry();

}  // namespace nuvro
