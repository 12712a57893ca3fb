// When nothing needs the 10 ms tick, the ticks and the share pump stretch to
// 100 ms, so a NuvroApp that only waits (sharing with no viewer, logged in
// and quiet, sitting in the tray) costs next to nothing.
//
// The ticks stay at 10 ms while any of these holds, and for two seconds
// after the last of them:
// - a link to the share host exists (a viewer, or one still logging in);
// - a remote desktop session exists, or its connect runs;
// - the service connection is opening or logging in, or it carried a
//   message either way within the last two seconds;
// - the user did something (a GUI-thread entry through the gate), a window
//   opened or changed, an alert or a console command is waiting.
// What wakes an idle wait at once: a connection on a listening TCP socket
// or a datagram for the UDT listener (the share host's, a reverse
// session's), console input and a second start asking for the window
// (appWakeFds),
// a signal, and in the windowed program any input or window event.
#pragma once

#include <chrono>
#include <vector>

namespace nuvro {

struct AppState;

inline constexpr std::chrono::milliseconds kIdleTickPeriod{100};
inline constexpr std::chrono::milliseconds kBusyLinger{2000};

// kIdleTickPeriod when the application is idle as described above, else
// kTickPeriod. GUI thread, or inside the gate.
std::chrono::milliseconds appTickPeriod(AppState& app);
// Work was queued: the ticks run at kTickPeriod for at least kBusyLinger.
// Any thread.
void appWake(AppState& app);
// Descriptors whose readiness ends an idle wait.
std::vector<int> appWakeFds(const AppState& app);
// kTickPeriod while the share host has a link (the pump runs), else
// kIdleTickPeriod (the pump rests until guiTick sees a link). Inside the gate.
std::chrono::milliseconds appSharePumpPeriod(const AppState& app);
// Waits until `deadline` or until one of appWakeFds is ready (then wakes the
// application and returns true). A signal ends the wait early too.
bool appIdleWait(AppState& app, std::chrono::steady_clock::time_point deadline);

}  // namespace nuvro
