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

// Identifies a window class W in the registry: the address of
// windowTag<W>, so an entry names its parent by type and a misspelt parent
// does not compile.
using WindowTag = const void*;
template <typename W>
inline constexpr char windowTagOf = 0;
template <typename W>
constexpr WindowTag windowTag() {
  return &windowTagOf<W>;
}

struct WindowKind {
  const char* name;  // how the table names it, for the reader
  WindowTag tag;
  // Creates the widget (also a MirrorWindow), handing it what its
  // constructor asks for: its subsystem's record, AppCore, or all of AppState.
  std::unique_ptr<QWidget> (*make)(AppState& app);
  // A dialog stays above the window it belongs to (created before it; the
  // registry checks that at compile time); null for a window of its own.
  WindowTag parent = nullptr;
  // Behaves as a dialog: no minimise or maximise, Esc closes, Enter presses
  // its default button.
  bool dialog = false;
};

// In creation order (the application's fixed order), which is also the
// order they are synced in.
std::span<const WindowKind> windowRegistry();

}  // namespace nuvro
