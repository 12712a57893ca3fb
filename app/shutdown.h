#pragma once

#include <string>

namespace nuvro {

struct AppState;

// Orderly shutdown: stop the timers' work, save what must survive, end the
// message loop. Safe to call more than once; only the first call acts.
void appShutdown(AppState& app);

// Saves the preferences when they changed since the last save, so settings
// survive a crash or power cut and not only a quit; called from guiTick.
void appSaveChangedSettings(AppState& app);

// SIGTERM, SIGINT and SIGHUP (a session logout, Ctrl+C, a closed terminal)
// are caught and taken by the host's loop, which then shuts down in order.
void appCatchStopSignals();
// The signal caught since the last call, or 0.
int appTakeStopSignal();
// Whether a signal is waiting to be taken (it stays waiting).
bool appStopSignalPending();
// Whether a stop signal ever came: the process is on its way out, so nothing
// may wait for the user any more (a box would hold the shutdown up).
bool appStopRequested();
// Readable once a stop signal came (a pipe the handler writes to), so a
// toolkit's loop wakes at once, also inside a modal box; -1 before
// appCatchStopSignals. Read it empty with appDrainStopWake.
int appStopWakeFd();
void appDrainStopWake();

// Closing the main window (the "Friends List", or the login window while
// logged out): quits as "Quit" does, asking first only when viewers or
// remote desktops are connected. Returns true when shutting down (false
// once the shutdown has begun).
bool appConfirmQuit(AppState& app);

// What quitting would cut off (viewers of this desktop, remote desktops), as the question to ask;
// empty when nothing is connected.
std::string appQuitQuestion(const AppState& app);
// "Quit" from the menu (Ctrl+Q): asks first when viewers or remote desktops
// are connected, the same question as closing the window; shuts down unless
// the answer is No. Returns true when shutting down.
bool appQuitFromMenu(AppState& app);

}  // namespace nuvro
