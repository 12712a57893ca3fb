// The data folder of the service: the account database and the key that
// seals its passwords. Opened the same way by the daemon and by the account
// commands of the command line.
#pragma once

#include <memory>
#include <string>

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
};

inline constexpr const char* kDatabaseFileName = "nuvrocity.db";
inline constexpr const char* kKeyFileName = "service.key";

// Makes the data folder (mode 0700) if it is missing, opens the database and
// the key. A missing key file is made only while the database holds no
// account: with accounts in it, a new key could not open their passwords.
bool serviceDataOpen(const ServerOptions& options, int busyTimeoutMs, ServiceData& out,
                     std::string& error);

}  // namespace nuvro
