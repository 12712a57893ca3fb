// The data folder of the service: the account database and the key that
// seals its passwords. Opened the same way by the daemon and by the account
// commands of the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/options.h"
#include "server/seal.h"
#include "server/sqlite_store.h"

namespace nuvro {

struct ServiceData {
  std::unique_ptr<SqliteStore> store;
  ServiceKey key;
  std::string databasePath;
  std::string keyPath;
  bool keyCreated = false;
  std::int64_t accounts = 0;
  std::string identity;  // the database's, in hex
  // What opening did to the files that the operator should hear of (a mode
  // fixed, a log moved aside, a database made by --init): one line each.
  std::vector<std::string> notes;
};

inline constexpr const char* kDatabaseFileName = "nuvrocity.db";
inline constexpr const char* kKeyFileName = "service.key";
inline constexpr const char* kAdminSocketFileName = "admin.sock";

// Opens the data folder, its database and its key, and makes sure they are
// whole and belong together before anything is written:
// - the folder is made with mode 0700 if it is missing; the folder, the
//   database, its -wal and -shm files and the key file lose any group and
//   other permission bits they have (each change is noted);
// - unless another process has the database open (it checked it when it
//   started), the database must not be empty (0 bytes, or no tables at all)
//   unless options.init allows a new one there, and must pass quick_check;
// - a non-empty -wal is tried on copies in a private folder inside the data
//   folder: with it the database must be whole and keyed as without it;
//   when only the database alone is, the -wal is another database's (or
//   one SQLite would ignore) and is moved aside, never deleted;
// - the key must open the check value stored in the database (or, in a
//   database from before the check value, one account's password); a
//   missing key file is made only for a database with no account and no
//   check value. The check value and a random identity are stored when the
//   database is first keyed.
// On a refusal `error` is one line that names the file and what to do, and
// the files are as they were (modes aside).
bool serviceDataOpen(const ServerOptions& options, int busyTimeoutMs, ServiceData& out,
                     std::string& error);

}  // namespace nuvro
