#include "server/service_data.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace nuvro {

bool serviceDataOpen(const ServerOptions& options, int busyTimeoutMs, ServiceData& out,
                     std::string& error) {
  namespace fs = std::filesystem;
  const fs::path dir = options.dataDir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      error = "cannot make the data folder " + dir.string() + ": " + ec.message();
      return false;
    }
    ::chmod(dir.c_str(), 0700);
  }
  out.databasePath = (dir / kDatabaseFileName).string();
  out.keyPath = options.keyFile.empty() ? (dir / kKeyFileName).string() : options.keyFile;
  out.store = SqliteStore::open(out.databasePath, busyTimeoutMs, error);
  if (!out.store) return false;
  if (out.store->count(out.accounts) != StoreStatus::kOk) {
    error = out.databasePath + ": " + out.store->lastError();
    return false;
  }
  if (out.accounts > 0 && !fs::exists(out.keyPath, ec)) {
    error = "the service key file " + out.keyPath + " is missing, and " + out.databasePath +
            " holds " + std::to_string(out.accounts) +
            " accounts whose passwords only that key opens: put the key file back (or name it "
            "with --key-file)";
    return false;
  }
  return serviceKeyLoad(out.keyPath, out.accounts == 0, out.key, out.keyCreated, error);
}

}  // namespace nuvro
