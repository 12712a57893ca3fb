// The accounts, friends lists and waiting instant messages in a local
// SQLite file: WAL mode with synchronous=NORMAL (what a call committed
// survives the process however it ends; a power cut or a kernel crash may
// lose the last moments, never the file), the schema versioned in PRAGMA
// user_version and brought up to date by an ordered list of steps when the
// file is opened. Statements are prepared once; a login is one lookup on the
// unique name index.
//
// One SqliteStore is used by one thread. Other processes (the account
// commands of nuvrocityd) may use the same file at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/social_store.h"
#include "server/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nuvro {

// The schema steps: step i brings a database from version i to i + 1.
std::span<const char* const> sqliteMigrations();
// Applies the steps that bring `db` up to `target` (at most the number of
// steps). A database newer than this program knows is refused.
bool sqliteMigrate(sqlite3* db, int target, std::string& error);

// What the start of the service checks in a database: read, never changed.
struct SqliteFacts {
  bool empty = false;  // no schema at all: user_version 0 and no tables
  std::string damage;  // PRAGMA quick_check's first lines (or its error) when not "ok"
  std::int64_t accounts = 0;
  std::vector<std::uint8_t> keyCheck;  // meta "key check"; empty: none stored
  std::vector<std::uint8_t> identity;  // meta "identity"; empty: none stored
  // The names and sealed passwords of the first few accounts.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> passwords;
};

// The names in the meta table.
inline constexpr const char* kMetaKeyCheck = "key check";
inline constexpr const char* kMetaIdentity = "identity";

enum class SqliteRead {
  kFileAlone,  // the database file as it is on disk, its log ignored; nothing is locked or made
  kWithLog,    // as SQLite sees it, the log applied (for a private copy: this may write)
};
// Reads the facts of the database at `path`; `quickCheck` runs PRAGMA
// quick_check too (it reads every page). False, with the reason, when SQLite
// cannot read it as a database.
bool sqliteInspect(const std::string& path, SqliteRead how, bool quickCheck, SqliteFacts& out,
                   std::string& error);

class SqliteStore final : public AccountStore, public SocialStore {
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

  StoreStatus findUser(std::string_view name, std::int64_t& id, std::string& spelled) override;
  StoreStatus friends(std::int64_t userId, std::vector<ListedFriend>& out) override;
  StoreStatus lists(std::int64_t userId, std::int64_t friendId, bool& out) override;
  StoreStatus addFriend(std::int64_t userId, std::int64_t friendId, std::int64_t now,
                        std::size_t max, FriendAdd& result) override;
  StoreStatus removeFriend(std::int64_t userId, std::int64_t friendId) override;
  StoreStatus waitingCount(std::int64_t recipientId, std::int64_t senderId, std::int64_t notBefore,
                           std::int64_t& total, std::int64_t& fromSender) override;
  StoreStatus storeMessage(std::int64_t recipientId, std::int64_t senderId, std::int64_t sent,
                           std::string_view text, bool confirmed, std::int64_t& id) override;
  StoreStatus waitingMessages(std::int64_t recipientId, std::int64_t notBefore,
                              std::vector<WaitingMessage>& out) override;
  StoreStatus takeMessage(std::int64_t recipientId, std::string_view senderName,
                          std::string_view text, bool& confirmed) override;
  StoreStatus expireMessages(std::int64_t before, std::int64_t& deleted) override;

  // Moves the whole write-ahead log into the database file and empties it.
  bool checkpoint();
  int schemaVersion();
  // The facts of this store's database, without quick_check.
  bool inspect(SqliteFacts& out);
  // Stores a meta value unless one is there by that name already.
  bool keepMeta(std::string_view name, std::span<const std::uint8_t> value);

  // Whether a SqliteStore of this process has the file open: then its log is
  // in use, and a descriptor of this process on those files must not be
  // closed beside SQLite's (that would drop SQLite's locks).
  static bool openInThisProcess(const std::string& path);

 private:
  SqliteStore() = default;
  StoreStatus fail(int rc);

  sqlite3* db_ = nullptr;
  std::string registered_;  // the path openInThisProcess knows it by
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* setPassword_ = nullptr;
  sqlite3_stmt* setFlags_ = nullptr;
  sqlite3_stmt* list_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* findUser_ = nullptr;
  sqlite3_stmt* friends_ = nullptr;
  sqlite3_stmt* friendListed_ = nullptr;
  sqlite3_stmt* friendCount_ = nullptr;
  sqlite3_stmt* addFriend_ = nullptr;
  sqlite3_stmt* removeFriend_ = nullptr;
  sqlite3_stmt* waitingCount_ = nullptr;
  sqlite3_stmt* storeMessage_ = nullptr;
  sqlite3_stmt* waitingMessages_ = nullptr;
  sqlite3_stmt* takeMessage_ = nullptr;
  sqlite3_stmt* expireMessages_ = nullptr;
  std::string error_;
};

}  // namespace nuvro
