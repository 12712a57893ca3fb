// A second start of the windowed program on a data folder in use asks the
// running NuvroApp to bring its window forward, instead of only being
// refused: a user who closed or lost the window starts the program again and
// gets it back.
//
// The running instance listens on an abstract local socket named after the
// folder and the user, so no file is left in the folder and the name is gone
// with the process however it ends. Only the same user's processes are
// answered.
#pragma once

#include <chrono>
#include <string>

namespace nuvro {

struct AppState;

// Listens for the folder `dataDir` ("" is the working folder); called by the
// instance that holds the folder's lock. -1 when it cannot (the program runs
// on; a second start is then only refused).
int instanceLinkListen(const std::string& dataDir);

// Answers every request waiting on `fd`: "show" brings the main window
// forward (the Friends List once logged in, else the login window).
// GUI thread, inside the gate.
void instanceLinkPoll(AppState& app, int fd);

// Asks the instance running on `dataDir` to show its window. True when it
// answered that it did, within `timeout`.
bool instanceLinkAskToShow(const std::string& dataDir, std::chrono::milliseconds timeout);

// Brings the main window forward, showing it when hidden.
void appShowMainWindow(AppState& app);

}  // namespace nuvro
