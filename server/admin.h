// The account commands of the command line: --add-user, --list-users,
// --disable-user and --enable-user. They work on the data folder directly
// and may run while the daemon serves from it; --disable-user then asks that
// daemon, through its admin socket, to end the user's live session.
#pragma once

#include <ostream>
#include <string>

#include "server/options.h"

namespace nuvro {

// Runs options.command; returns the exit status: 0 done, 1 it failed (store,
// key, no such user), 2 a bad value (name, password file).
int adminRun(const ServerOptions& options, std::ostream& out, std::ostream& err);

// The password in a password file: its first line without the line end.
bool readPasswordFile(const std::string& path, std::string& password, std::string& error);

}  // namespace nuvro
