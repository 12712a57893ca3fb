// What the application's drivers ask of every subsystem. guiTick, sharePump,
// the periodic settings save and appShutdown walk AppState::subsystems in
// order and call these hooks, so a new subsystem adds its record to that
// list instead of a line to each driver. A null hook means nothing to do.
// A subsystem's windows take its record (app/subsystems.h) in their
// constructors; the toolkit's registry hands it to them.
#pragma once

namespace nuvro {

struct AppState;

// When the preferences are about to be written.
enum class SaveWhen {
  Periodic,  // guiTick's save of changed settings: nothing half edited may be committed
  Shutdown,  // the last save: whatever the subsystem keeps outside the preferences goes in
};

struct Subsystem {
  const char* name;
  // guiTick's work, inside the gate.
  void (*tick)(AppState& app) = nullptr;
  // After guiTick has left its exclusive section: work that may open a
  // modal box, so that the ticks go on in the box's loop.
  void (*afterTick)(AppState& app) = nullptr;
  // sharePump's work (its timer thread, inside the gate).
  void (*pump)(AppState& app) = nullptr;
  // Puts the subsystem's settings into app.prefs before they are written.
  void (*save)(AppState& app, SaveWhen when) = nullptr;
  // appShutdown, after the gate closed for good: ends the subsystem's
  // sessions. Every subsystem's shutdown runs before any save.
  void (*shutdown)(AppState& app) = nullptr;
};

// The records of the subsystems, defined by their control modules.
extern const Subsystem kViewSubsystem;     // app/view_control.cpp
extern const Subsystem kServiceSubsystem;  // app/service_control.cpp
extern const Subsystem kShareSubsystem;    // app/share_control.cpp

}  // namespace nuvro
