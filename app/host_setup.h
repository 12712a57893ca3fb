// Host set-up from the command line: share accounts, computer name and port,
// so that a server without any window can be prepared by a script.
#pragma once

#include <ostream>

namespace nuvro {

struct AppState;

// Applies the set-up options to the preferences and the account table and
// saves them. Returns 0 on success, 2 when an option cannot be applied (the
// reason goes to `err`). --list-share-accounts prints to `out`.
int appApplyHostSetup(AppState& app, std::ostream& out, std::ostream& err);

}  // namespace nuvro
