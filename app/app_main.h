// Start-up of the application.
#pragma once

#include <string>
#include <string_view>

namespace nuvro {

struct AppState;

inline constexpr const char* kMsgMoveOutOfZip =
    "You must move NuvroApp outside of the compressed folder before launching.  We recommened "
    "either copying it to the desktop or to a directory inside your user account.";
inline constexpr const char* kMsgNoAppPath = "Error finding application path";

// True when the executable's path lies inside an unpacked archive or a
// temporary folder (".zip/" or "/Temp/", ignoring case), where it must not run.
bool appLocationRefused(std::string_view exePath);

// Runs start-up in order, then the message loop of app.host. Returns 0 when the
// loop ends, non-zero when start-up refused to go on.
int appMain(AppState& app);

// Start-up without the message loop (what appMain does before it); returns
// false when the process must exit. For tests and for hosts that run their
// own loop.
bool appStart(AppState& app);

}  // namespace nuvro
