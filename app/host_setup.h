// Host set-up from the command line: share accounts, computer name and port,
// so that a server without any window can be prepared by a script.
#pragma once

#include <ostream>
#include <string>

namespace nuvro {

struct AppCore;
struct ShareSubsystem;

// Applies the set-up options to the preferences and the account table and
// saves them. Returns 0 on success, 2 when an option cannot be applied (the
// reason goes to `err`). --list-share-accounts prints to `out`.
// The first line of a password file; false (with the reason on err) when it
// cannot be read.
bool appReadPasswordFile(const std::string& file, std::string& out, std::ostream& err);

int appApplyHostSetup(AppCore& app, ShareSubsystem& share, std::ostream& out, std::ostream& err);

// After a set-up run saved the preferences to `file`: one line per setting
// given on the command line, so that a run that opens no window still says
// what it did. Nothing when none was given (a bare --list-share-accounts).
void appPrintSavedSetup(const AppCore& app, const std::string& file, std::ostream& out);

}  // namespace nuvro
