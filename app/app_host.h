// What the application needs from its toolkit: create the windows, a 10 ms
// timer on the GUI thread that calls guiTick, the message loop, and its end.
#pragma once

namespace nuvro {

struct AppState;

class AppHost {
 public:
  virtual ~AppHost() = default;
  virtual void createWindows(AppState& app) = 0;
  virtual void startTickTimer(AppState& app) = 0;
  // Runs until quit is called; returns 0.
  virtual int runMessageLoop(AppState& app) = 0;
  // Ends the message loop (called by appShutdown).
  virtual void quit(AppState& app) = 0;
};

}  // namespace nuvro
