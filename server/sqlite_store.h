// The accounts in a local SQLite file: WAL mode with synchronous=NORMAL (a
// crash may lose the last moments, never the file), the schema versioned in
// PRAGMA user_version and brought up to date by an ordered list of steps when
// the file is opened. Statements are prepared once; a login is one lookup on
// the unique name index.
//
// One SqliteStore is used by one thread. Other processes (the account
// commands of nuvrocityd) may use the same file at the same time.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "server/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nuvro {

// The schema steps: step i brings a database from version i to i + 1.
std::span<const char* const> sqliteMigrations();
// Applies the steps that bring `db` up to `target` (at most the number of
// steps). A database newer than this program knows is refused.
bool sqliteMigrate(sqlite3* db, int target, std::string& error);

class SqliteStore final : public AccountStore {
 public:
  // ":memory:" gives a private database that lives as long as the store.
  // `busyTimeoutMs`: how long a write waits for another process's write.
  static std::unique_ptr<SqliteStore> open(const std::string& path, int busyTimeoutMs,
                                           std::string& error);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  StoreStatus findByName(std::string_view name, AccountRecord& out) override;
  StoreStatus create(AccountRecord& rec) override;
  StoreStatus setPassword(std::int64_t id, std::span<const std::uint8_t> sealed,
                          bool mustChangePassword) override;
  StoreStatus setFlags(std::int64_t id, bool mustChangePassword, bool disabled) override;
  StoreStatus list(std::vector<AccountRecord>& out) override;
  StoreStatus count(std::int64_t& out) override;
  std::string lastError() const override { return error_; }

  // Moves the whole write-ahead log into the database file and empties it.
  bool checkpoint();
  int schemaVersion();

 private:
  SqliteStore() = default;
  StoreStatus fail(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* setPassword_ = nullptr;
  sqlite3_stmt* setFlags_ = nullptr;
  sqlite3_stmt* list_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  std::string error_;
};

}  // namespace nuvro
