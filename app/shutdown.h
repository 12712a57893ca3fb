#pragma once

namespace nuvro {

struct AppState;

// Orderly shutdown: stop the timers' work, save what must survive, end the
// message loop. Safe to call more than once; only the first call acts.
void appShutdown(AppState& app);

// Closing the "Friends List" window: asks "Are you sure you want to quit?"
// and shuts down on Yes. Returns true when shutting down.
bool appConfirmQuit(AppState& app);

}  // namespace nuvro
