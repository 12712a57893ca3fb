/*
 * Keeps accounts, friends lists and waiting instant messages in one SQLite file, and can inspect
 * such a file without opening it as a store. SqliteStore::open opens or creates the database, sets
 * WAL journaling and foreign keys, runs sqliteMigrate up to kSchemaVersion, prepares every
 * statement once, and only then records the canonical path in a process-wide multiset that
 * openInThisProcess consults. Each method borrows one persistent statement through Use, which
 * resets it and clears its bindings when the method returns, so the statement is ready for the
 * next call. Failures go through fail, which keeps SQLite's message in error_ and returns kError.
 */
#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>

namespace nuvro {

namespace {

constexpr const char* kMigrations[] = {
    // 1: accounts. NOCASE folds ASCII only, which is all a name may hold.
    "CREATE TABLE accounts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // user numbers are never reused
    " name TEXT NOT NULL COLLATE NOCASE UNIQUE,"
    " created INTEGER NOT NULL,"
    " must_change_password INTEGER NOT NULL DEFAULT 0,"
    " disabled INTEGER NOT NULL DEFAULT 0,"
    " sealed_password BLOB NOT NULL)",
    // 2: the address an account was created from, to find what a flood made.
    "ALTER TABLE accounts ADD COLUMN created_from TEXT NOT NULL DEFAULT ''",
    // 3: friends lists. A new row's rowid is above every row there is, so
    // rowid order is the order of adding. friend_id's index answers "who
    // lists this user".
    "CREATE TABLE friends ("
    " user_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " friend_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " added INTEGER NOT NULL,"  // seconds since 1970
    " PRIMARY KEY (user_id, friend_id));"
    "CREATE INDEX friends_by_friend ON friends(friend_id)",
    // 4: instant messages not yet acknowledged by their recipient. The index
    // serves the count, the delivery at login (in id order) and the match of
    // an acknowledgement, each within one recipient's few rows.
    "CREATE TABLE messages ("
    " id INTEGER PRIMARY KEY,"
    " recipient_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " sender_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " sent INTEGER NOT NULL,"  // seconds since 1970
    " text TEXT NOT NULL);"
    "CREATE INDEX messages_by_recipient ON messages(recipient_id, id)",
    // 5: facts about the database itself: the check value of its service
    // key and its identity (server/service_data.cpp).
    "CREATE TABLE meta (name TEXT PRIMARY KEY, value BLOB NOT NULL)",
    // 6: the sender was told of the message when it was stored (the
    // recipient does not list the sender), so its acknowledgement tells the
    // sender nothing more.
    "ALTER TABLE messages ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 0",
};
// Six entries give version 6; a file reporting more than this is refused by sqliteMigrate.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// The order here is the column order readRow reads by index, 0 through 6.
constexpr const char* kColumns =
    "id, name, created, must_change_password, disabled, created_from, sealed_password";

// Resets a statement (and drops its bindings) when the call using it ends.
struct Use {
  // Holds a prepared statement that belongs to the store; it does not finalize it.
  explicit Use(sqlite3_stmt* statement) : s(statement) {}
  ~Use() {
    // Without the reset the next call would continue the previous query's rows instead of starting
    // over.
    sqlite3_reset(s);
    // Bindings made with SQLITE_STATIC point into the caller's memory; clearing them here means
    // the statement keeps no pointer past the call that bound it.
    sqlite3_clear_bindings(s);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  sqlite3_stmt* s;
};

// SQLITE_STATIC makes SQLite use the caller's bytes without copying, so `t` must stay valid until
// the statement is reset or rebound, which Use does at scope end. The length is passed explicitly,
// so `t` need not end with a NUL.
void bindText(sqlite3_stmt* s, int i, std::string_view t) {
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
}

// A NULL column gives an empty string; the byte count is used instead of strlen, so embedded NULs
// are kept.
std::string columnText(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// A zero-length blob gives a null pointer and zero bytes, so sealedPassword comes out empty rather
// than failing.
void readRow(sqlite3_stmt* s, AccountRecord& out) {
  out.id = sqlite3_column_int64(s, 0);
  out.name = columnText(s, 1);
  out.created = sqlite3_column_int64(s, 2);
  out.mustChangePassword = sqlite3_column_int(s, 3) != 0;
  out.disabled = sqlite3_column_int(s, 4) != 0;
  out.createdFrom = columnText(s, 5);
  const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 6));
  out.sealedPassword.assign(blob, blob + sqlite3_column_bytes(s, 6));
}

int userVersion(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  int v = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  return v;
}

// Runs one or more semicolon-separated statements, which is why migration steps 3 and 4 can create
// a table and its index in one entry. SQLite's own message is preferred; the connection's last
// error is the fallback.
bool exec(sqlite3* db, const std::string& sql, std::string& error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  error = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return false;
}

// The first column of a query's first row into `number` or `blob` (those
// given); `found` says whether a row came. False when the query failed.
bool queryOne(sqlite3* db, const char* sql, std::string_view bind, std::int64_t* number,
              std::vector<std::uint8_t>* blob, bool& found) {
  // An empty `bind` leaves ?1 unbound, so only queries without a parameter should pass one. A
  // query that returns no row still succeeds, with `found` false and the outputs untouched.
  sqlite3_stmt* s = nullptr;
  found = false;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return false;
  if (!bind.empty()) bindText(s, 1, bind);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    found = true;
    if (number) *number = sqlite3_column_int64(s, 0);
    if (blob) {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 0));
      blob->assign(p, p + sqlite3_column_bytes(s, 0));
    }
  }
  sqlite3_finalize(s);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Reports what the open connection holds without changing it: whether it is blank, integrity
// damage if asked, the account count, the first three accounts' names and sealed passwords, and
// the two meta values. Returns false only when the basic reads fail, or later reads fail while no
// damage was found.
bool inspectDatabase(sqlite3* db, bool quickCheck, SqliteFacts& out, std::string& error) {
  out = SqliteFacts{};
  const int version = userVersion(db);
  std::int64_t tables = 0;
  bool found = false;
  if (version < 0 ||
      !queryOne(db, "SELECT count(*) FROM sqlite_master", {}, &tables, nullptr, found)) {
    error = sqlite3_errmsg(db);
    return false;
  }
  // Blank means no migration has run and sqlite_master lists nothing, for example a freshly
  // created zero-byte file.
  out.empty = version == 0 && tables == 0;
  // quick_check(3) stops after three problems; a sound file yields the single row "ok", which is
  // what the comparison below tests. Problems are joined with "; ", and a failing step reports the
  // step's error text instead.
  if (quickCheck) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(3)", -1, &s, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      return false;
    }
    std::string lines;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      lines += std::string(lines.empty() ? "" : "; ") + columnText(s, 0);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE)
      out.damage = sqlite3_errstr(rc);
    else if (lines != "ok")
      out.damage = lines;
  }
  // Past damage the reads below may fail; what was found is enough then.
  const bool tolerant = !out.damage.empty();
  // A failed lookup counts as absent, so a damaged catalogue simply skips the sections below.
  auto hasTable = [&](const char* name) {
    bool there = false;
    queryOne(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", name, nullptr,
             nullptr, there);
    return there;
  };
  // Counting rows before reading samples lets a damaged file still report a count when the sample
  // query fails to prepare.
  if (hasTable("accounts")) {
    if (!queryOne(db, "SELECT count(*) FROM accounts", {}, &out.accounts, nullptr, found) &&
        !tolerant) {
      error = sqlite3_errmsg(db);
      return false;
    }
    sqlite3_stmt* s = nullptr;
    // The three oldest accounts by id, each as a (name, sealed password) pair.
    if (sqlite3_prepare_v2(db, "SELECT name, sealed_password FROM accounts ORDER BY id LIMIT 3", -1,
                           &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 1));
        out.passwords.emplace_back(columnText(s, 0),
                                   std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(s, 1)));
      }
    }
    sqlite3_finalize(s);
  }
  // Each lookup writes straight into out.keyCheck or out.identity through the pointer in the pair;
  // a missing name leaves that vector empty.
  if (hasTable("meta")) {
    for (auto [name, value] :
         {std::pair{kMetaKeyCheck, &out.keyCheck}, std::pair{kMetaIdentity, &out.identity}}) {
      if (!queryOne(db, "SELECT value FROM meta WHERE name = ?1", name, nullptr, value, found) &&
          !tolerant) {
        error = sqlite3_errmsg(db);
        return false;
      }
    }
  }
  return true;
}

// "file:" URI of a path, for the parameters only a URI can give.
std::string fileUri(const std::string& path) {
  // Every byte outside letters, digits and / . - _ ~ becomes %XX in upper-case hex, so characters
  // such as '?' or '#' in a path cannot be read as the start of URI parameters; a space, for
  // example, becomes "%20".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[u >> 4];
      uri += kHex[u & 15];
    }
  }
  return uri;
}

// The databases the SqliteStores of this process have open.
std::mutex openPathsMutex;
// A multiset because two stores in one process may open the same file; each open adds one entry
// and each destructor removes exactly one, so the path stays registered until the last store
// closes.
std::multiset<std::string> openPaths;

// Canonicalizing makes "./db.sqlite" and an absolute spelling of the same file one key. When
// canonicalization fails, the path is used exactly as given.
std::string registryKey(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

}  // namespace

// kFileAlone opens read-only as a URI with immutable=1, so SQLite takes no locks and treats the
// file as unchanging; any other mode opens read-write without SQLITE_OPEN_CREATE, so a missing
// file fails instead of being created.
bool sqliteInspect(const std::string& path, SqliteRead how, bool quickCheck, SqliteFacts& out,
                   std::string& error) {
  sqlite3* db = nullptr;
  const bool alone = how == SqliteRead::kFileAlone;
  const std::string name = alone ? fileUri(path) + "?immutable=1" : path;
  const int flags = (alone ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOMUTEX;
  bool ok = sqlite3_open_v2(name.c_str(), &db, flags, nullptr) == SQLITE_OK;
  // sqlite3_open_v2 can leave db null only when it could not allocate the connection.
  if (!ok)
    error = db ? sqlite3_errmsg(db) : "out of memory";
  else
    ok = inspectDatabase(db, quickCheck, out, error);
  // Closing runs on every path, including a failed open, since sqlite3_close accepts a null or
  // half-opened handle.
  sqlite3_close(db);
  return ok;
}

// Compares by the same canonical key open registered, so a different spelling of an open file is
// still found.
bool SqliteStore::openInThisProcess(const std::string& path) {
  const std::string key = registryKey(path);
  std::lock_guard<std::mutex> lock(openPathsMutex);
  return openPaths.count(key) > 0;
}

// Same facts as sqliteInspect without the integrity check, read through this store's own
// connection.
bool SqliteStore::inspect(SqliteFacts& out) {
  std::string error;
  if (inspectDatabase(db_, false, out, error)) return true;
  error_ = error;
  return false;
}

// INSERT OR IGNORE keeps the first value stored under a name: writing a name that exists leaves
// the old value and still returns true. When prepare fails, rc is the prepare error and is what
// fail reports.
bool SqliteStore::keepMeta(std::string_view name, std::span<const std::uint8_t> value) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO meta (name, value) VALUES (?1, ?2)", -1,
                              &s, nullptr);
  if (rc == SQLITE_OK) {
    bindText(s, 1, name);
    sqlite3_bind_blob(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    rc = sqlite3_step(s);
  }
  sqlite3_finalize(s);
  if (rc == SQLITE_DONE) return true;
  fail(rc);
  return false;
}

// Exposes the step texts in order, index v being step v+1.
std::span<const char* const> sqliteMigrations() { return kMigrations; }

// Applies steps start..target-1, one transaction each, so a failure leaves the file at the last
// completed version. A target below the current version does nothing and succeeds.
bool sqliteMigrate(sqlite3* db, int target, std::string& error) {
  const int start = userVersion(db);
  if (start < 0) {
    error = std::string("cannot read the schema version: ") + sqlite3_errmsg(db);
    return false;
  }
  if (start > kSchemaVersion) {
    error = "the database has schema version " + std::to_string(start) +
            ", newer than this nuvrocityd knows (" + std::to_string(kSchemaVersion) +
            "); run the nuvrocityd that wrote it";
    return false;
  }
  for (int v = start; v < target; ++v) {
    // IMMEDIATE: two processes opening an old file at once take turns, and
    // the second finds the step done.
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    // Re-reading inside the lock sees what another process finished while this one waited; for
    // example start 2 with another process already at 4 commits the empty transaction, sets v to
    // 3, and the loop's increment resumes at step 5.
    const int now = userVersion(db);
    if (now > v) {
      if (!exec(db, "COMMIT", error)) return false;
      v = now - 1;
      continue;
    }
    // The step and its version number commit together, so a file never records a step it lacks or
    // lacks a step it records.
    if (!exec(db, kMigrations[v], error) ||
        !exec(db, "PRAGMA user_version = " + std::to_string(v + 1), error) ||
        !exec(db, "COMMIT", error)) {
      error = "schema step " + std::to_string(v + 1) + ": " + error;
      std::string ignored;
      // The rollback's own error is dropped so the message names the step that failed.
      exec(db, "ROLLBACK", ignored);
      return false;
    }
  }
  return true;
}

// On any failure after allocation the unique_ptr destroys the half-built store; its destructor
// finalizes null statements harmlessly and, with registered_ still empty, leaves the registry
// alone.
std::unique_ptr<SqliteStore> SqliteStore::open(const std::string& path, int busyTimeoutMs,
                                               std::string& error) {
  std::unique_ptr<SqliteStore> s(new SqliteStore);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &s->db_, flags, nullptr) != SQLITE_OK) {
    error = "cannot open " + path + ": " + (s->db_ ? sqlite3_errmsg(s->db_) : "out of memory");
    return nullptr;
  }
  // Set before migrating, so BEGIN IMMEDIATE waits up to this long for another process instead of
  // failing at once.
  sqlite3_busy_timeout(s->db_, busyTimeoutMs);
  // Extended codes are what let create distinguish SQLITE_CONSTRAINT_UNIQUE from other constraint
  // failures.
  sqlite3_extended_result_codes(s->db_, 1);
  std::string why;
  // foreign_keys is off by default per connection; without it the ON DELETE CASCADE rules in the
  // schema would not run. WAL is set first, as it is stored in the file and lasts across opens.
  if (!exec(s->db_, "PRAGMA journal_mode = WAL", why) ||
      !exec(s->db_, "PRAGMA synchronous = NORMAL", why) ||
      !exec(s->db_, "PRAGMA foreign_keys = ON", why) ||
      !sqliteMigrate(s->db_, kSchemaVersion, why)) {
    error = path + ": " + why;
    return nullptr;
  }
  const std::string cols = kColumns;
  // Preparing needs the migrated schema, which is why this follows sqliteMigrate. Name lookups
  // here compare against accounts.name, whose NOCASE collation makes "Bob" and "bob" the same
  // account.
  const std::pair<sqlite3_stmt**, std::string> statements[] = {
      {&s->find_, "SELECT " + cols + " FROM accounts WHERE name = ?1"},
      {&s->insert_,
       "INSERT INTO accounts (name, created, must_change_password, disabled, created_from, "
       "sealed_password) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"},
      {&s->setPassword_,
       "UPDATE accounts SET sealed_password = ?2, must_change_password = ?3 WHERE id = ?1"},
      {&s->setFlags_, "UPDATE accounts SET must_change_password = ?2, disabled = ?3 WHERE id = ?1"},
      {&s->list_, "SELECT " + cols + " FROM accounts ORDER BY name"},
      {&s->count_, "SELECT count(*) FROM accounts"},
      {&s->findUser_, "SELECT id, name FROM accounts WHERE name = ?1"},
      // Whether each friend lists the user back: one lookup in the primary
      // key a row.
      {&s->friends_,
       "SELECT a.name, EXISTS (SELECT 1 FROM friends b WHERE b.user_id = f.friend_id AND "
       "b.friend_id = f.user_id) FROM friends f JOIN accounts a ON a.id = f.friend_id WHERE "
       "f.user_id = ?1 ORDER BY f.rowid DESC"},
      {&s->friendListed_, "SELECT 1 FROM friends WHERE user_id = ?1 AND friend_id = ?2"},
      {&s->friendCount_, "SELECT count(*) FROM friends WHERE user_id = ?1"},
      {&s->addFriend_, "INSERT INTO friends (user_id, friend_id, added) VALUES (?1, ?2, ?3)"},
      {&s->removeFriend_, "DELETE FROM friends WHERE user_id = ?1 AND friend_id = ?2"},
      {&s->waitingCount_,
       "SELECT count(*), coalesce(sum(sender_id = ?3), 0) FROM messages WHERE recipient_id = ?1 "
       "AND sent >= ?2"},
      {&s->storeMessage_,
       "INSERT INTO messages (recipient_id, sender_id, sent, text, confirmed) VALUES (?1, ?2, ?3, "
       "?4, ?5)"},
      {&s->waitingMessages_,
       "SELECT m.id, a.name, m.sent, m.text FROM messages m JOIN accounts a ON a.id = m.sender_id "
       "WHERE m.recipient_id = ?1 AND m.sent >= ?2 ORDER BY m.id"},
      {&s->takeMessage_,
       "DELETE FROM messages WHERE id = (SELECT m.id FROM messages m JOIN accounts a ON a.id = "
       "m.sender_id WHERE m.recipient_id = ?1 AND a.name = ?2 AND m.text = ?3 ORDER BY m.id "
       "LIMIT 1) RETURNING confirmed"},
      {&s->expireMessages_, "DELETE FROM messages WHERE sent < ?1"},
  };
  // SQLITE_PREPARE_PERSISTENT tells SQLite these statements live as long as the store.
  for (const auto& [stmt, sql] : statements) {
    if (sqlite3_prepare_v3(s->db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) !=
        SQLITE_OK) {
      error = path + ": " + sqlite3_errmsg(s->db_);
      return nullptr;
    }
  }
  // ":memory:" databases are private to their connection, so they are never registered.
  if (path != ":memory:") {
    s->registered_ = registryKey(path);
    std::lock_guard<std::mutex> lock(openPathsMutex);
    openPaths.insert(s->registered_);
  }
  return s;
}

SqliteStore::~SqliteStore() {
  for (sqlite3_stmt* s :
       {find_, insert_, setPassword_, setFlags_, list_, count_, findUser_, friends_, friendListed_,
        friendCount_, addFriend_, removeFriend_, waitingCount_, storeMessage_, waitingMessages_,
        takeMessage_, expireMessages_})
    sqlite3_finalize(s);
  sqlite3_close(db_);
  if (!registered_.empty()) {
    std::lock_guard<std::mutex> lock(openPathsMutex);
    // Erasing through find removes one entry only; erasing by key would drop the registrations of
    // other stores on the same file.
    openPaths.erase(openPaths.find(registered_));
  }
}

// Combines the code's generic text with the connection's detailed message. Used as the return
// value, so callers can write `return fail(rc)`.
StoreStatus SqliteStore::fail(int rc) {
  error_ = std::string(sqlite3_errstr(rc)) + ": " + sqlite3_errmsg(db_);
  return StoreStatus::kError;
}

// kNotFound when no row matches; the NOCASE name column makes the match case-insensitive.
StoreStatus SqliteStore::findByName(std::string_view name, AccountRecord& out) {
  Use u(find_);
  bindText(find_, 1, name);
  const int rc = sqlite3_step(find_);
  if (rc == SQLITE_DONE) return StoreStatus::kNotFound;
  if (rc != SQLITE_ROW) return fail(rc);
  readRow(find_, out);
  return StoreStatus::kOk;
}

StoreStatus SqliteStore::create(AccountRecord& rec) {
  Use u(insert_);
  bindText(insert_, 1, rec.name);
  sqlite3_bind_int64(insert_, 2, rec.created);
  sqlite3_bind_int(insert_, 3, rec.mustChangePassword ? 1 : 0);
  sqlite3_bind_int(insert_, 4, rec.disabled ? 1 : 0);
  bindText(insert_, 5, rec.createdFrom);
  sqlite3_bind_blob(insert_, 6, rec.sealedPassword.data(),
                    static_cast<int>(rec.sealedPassword.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(insert_);
  // The id column cannot collide, so a unique violation means the name, compared without case, is
  // taken.
  if (rc == SQLITE_CONSTRAINT_UNIQUE) return StoreStatus::kNameTaken;
  if (rc != SQLITE_DONE) return fail(rc);
  // With AUTOINCREMENT the new number is above any ever used, even deleted ones.
  rec.id = sqlite3_last_insert_rowid(db_);
  return StoreStatus::kOk;
}

StoreStatus SqliteStore::setPassword(std::int64_t id, std::span<const std::uint8_t> sealed,
                                     bool mustChangePassword) {
  Use u(setPassword_);
  sqlite3_bind_int64(setPassword_, 1, id);
  sqlite3_bind_blob(setPassword_, 2, sealed.data(), static_cast<int>(sealed.size()), SQLITE_STATIC);
  sqlite3_bind_int(setPassword_, 3, mustChangePassword ? 1 : 0);
  const int rc = sqlite3_step(setPassword_);
  if (rc != SQLITE_DONE) return fail(rc);
  // An update that matched no row still finishes with SQLITE_DONE; the change count separates a
  // missing id from success.
  return sqlite3_changes(db_) == 1 ? StoreStatus::kOk : StoreStatus::kNotFound;
}

StoreStatus SqliteStore::setFlags(std::int64_t id, bool mustChangePassword, bool disabled) {
  Use u(setFlags_);
  sqlite3_bind_int64(setFlags_, 1, id);
  sqlite3_bind_int(setFlags_, 2, mustChangePassword ? 1 : 0);
  sqlite3_bind_int(setFlags_, 3, disabled ? 1 : 0);
  const int rc = sqlite3_step(setFlags_);
  if (rc != SQLITE_DONE) return fail(rc);
  return sqlite3_changes(db_) == 1 ? StoreStatus::kOk : StoreStatus::kNotFound;
}

// Accounts in name order by NOCASE collation; on a step error the rows read so far remain in
// `out`.
StoreStatus SqliteStore::list(std::vector<AccountRecord>& out) {
  out.clear();
  Use u(list_);
  for (;;) {
    const int rc = sqlite3_step(list_);
    if (rc == SQLITE_DONE) return StoreStatus::kOk;
    if (rc != SQLITE_ROW) return fail(rc);
    readRow(list_, out.emplace_back());
  }
}

// count(*) always yields one row, so anything but SQLITE_ROW is an error.
StoreStatus SqliteStore::count(std::int64_t& out) {
  Use u(count_);
  const int rc = sqlite3_step(count_);
  if (rc != SQLITE_ROW) return fail(rc);
  out = sqlite3_column_int64(count_, 0);
  return StoreStatus::kOk;
}

// TRUNCATE copies the write-ahead log into the database and empties the log file. Returns true
// only when that fully happened; a busy log sets its own message, and a prepare or step failure
// goes through fail.
bool SqliteStore::checkpoint() {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &s, nullptr);
  bool ok = false;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    // The first column is 1 when another connection kept the log from being emptied.
    ok = rc == SQLITE_ROW && sqlite3_column_int(s, 0) == 0;
    if (rc == SQLITE_ROW && !ok) error_ = "the log is in use by another connection";
  }
  if (rc != SQLITE_ROW) fail(rc);
  sqlite3_finalize(s);
  return ok;
}

// -1 when the version cannot be read.
int SqliteStore::schemaVersion() { return userVersion(db_); }

// `spelled` is the stored name, which may differ in case from `name`.
StoreStatus SqliteStore::findUser(std::string_view name, std::int64_t& id, std::string& spelled) {
  Use u(findUser_);
  bindText(findUser_, 1, name);
  const int rc = sqlite3_step(findUser_);
  if (rc == SQLITE_DONE) return StoreStatus::kNotFound;
  if (rc != SQLITE_ROW) return fail(rc);
  id = sqlite3_column_int64(findUser_, 0);
  spelled = columnText(findUser_, 1);
  return StoreStatus::kOk;
}

StoreStatus SqliteStore::friends(std::int64_t userId, std::vector<ListedFriend>& out) {
  out.clear();
  Use u(friends_);
  sqlite3_bind_int64(friends_, 1, userId);
  for (;;) {
    const int rc = sqlite3_step(friends_);
    if (rc == SQLITE_DONE) return StoreStatus::kOk;
    if (rc != SQLITE_ROW) return fail(rc);
    // The EXISTS column is 1 or 0 per row, answering whether the friend lists this user back.
    out.push_back({columnText(friends_, 0), sqlite3_column_int(friends_, 1) != 0});
  }
}

// A row means listed, no row means not; both are kOk.
StoreStatus SqliteStore::lists(std::int64_t userId, std::int64_t friendId, bool& out) {
  Use u(friendListed_);
  sqlite3_bind_int64(friendListed_, 1, userId);
  sqlite3_bind_int64(friendListed_, 2, friendId);
  const int rc = sqlite3_step(friendListed_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(rc);
  // Any other step result has already returned as an error above.
  out = rc == SQLITE_ROW;
  return StoreStatus::kOk;
}

StoreStatus SqliteStore::addFriend(std::int64_t userId, std::int64_t friendId, std::int64_t now,
                                   std::size_t max, FriendAdd& result) {
  // One writer (this daemon's loop) changes friends, so the three steps need
  // no transaction of their own.
  bool listed = false;
  if (lists(userId, friendId, listed) != StoreStatus::kOk) return StoreStatus::kError;
  if (listed) {
    result = FriendAdd::kAlreadyListed;
    return StoreStatus::kOk;
  }
  {
    Use u(friendCount_);
    sqlite3_bind_int64(friendCount_, 1, userId);
    const int rc = sqlite3_step(friendCount_);
    if (rc != SQLITE_ROW) return fail(rc);
    // Listed rows are compared with `max` before inserting; for example max 50 with 50 rows
    // already gives kFull without a write.
    if (static_cast<std::uint64_t>(sqlite3_column_int64(friendCount_, 0)) >= max) {
      result = FriendAdd::kFull;
      return StoreStatus::kOk;
    }
  }
  // A duplicate pair would fail the primary key here; the lists check above returns before that
  // can happen.
  Use u(addFriend_);
  sqlite3_bind_int64(addFriend_, 1, userId);
  sqlite3_bind_int64(addFriend_, 2, friendId);
  sqlite3_bind_int64(addFriend_, 3, now);
  const int rc = sqlite3_step(addFriend_);
  if (rc != SQLITE_DONE) return fail(rc);
  result = FriendAdd::kAdded;
  return StoreStatus::kOk;
}

// Deleting a pair that has no row still ends in SQLITE_DONE, which is why a missing friend is not
// an error.
StoreStatus SqliteStore::removeFriend(std::int64_t userId, std::int64_t friendId) {
  Use u(removeFriend_);
  sqlite3_bind_int64(removeFriend_, 1, userId);
  sqlite3_bind_int64(removeFriend_, 2, friendId);
  const int rc = sqlite3_step(removeFriend_);
  return rc == SQLITE_DONE ? StoreStatus::kOk : fail(rc);
}

StoreStatus SqliteStore::waitingCount(std::int64_t recipientId, std::int64_t senderId,
                                      std::int64_t notBefore, std::int64_t& total,
                                      std::int64_t& fromSender) {
  Use u(waitingCount_);
  sqlite3_bind_int64(waitingCount_, 1, recipientId);
  sqlite3_bind_int64(waitingCount_, 2, notBefore);
  // senderId binds ?3 and notBefore ?2, in a different order from the parameters. Each row with
  // sender_id = ?3 adds 1 to the sum; coalesce turns the NULL sum of no rows into 0.
  sqlite3_bind_int64(waitingCount_, 3, senderId);
  const int rc = sqlite3_step(waitingCount_);
  if (rc != SQLITE_ROW) return fail(rc);
  total = sqlite3_column_int64(waitingCount_, 0);
  fromSender = sqlite3_column_int64(waitingCount_, 1);
  return StoreStatus::kOk;
}

// The statement runs outside any explicit transaction, so SQLite commits it at once; a crash after
// this returns cannot lose the message.
StoreStatus SqliteStore::storeMessage(std::int64_t recipientId, std::int64_t senderId,
                                      std::int64_t sent, std::string_view text, bool confirmed,
                                      std::int64_t& id) {
  Use u(storeMessage_);
  sqlite3_bind_int64(storeMessage_, 1, recipientId);
  sqlite3_bind_int64(storeMessage_, 2, senderId);
  sqlite3_bind_int64(storeMessage_, 3, sent);
  bindText(storeMessage_, 4, text);
  sqlite3_bind_int(storeMessage_, 5, confirmed ? 1 : 0);
  const int rc = sqlite3_step(storeMessage_);
  if (rc != SQLITE_DONE) return fail(rc);
  // The rowid of this insert; a messages id can repeat a deleted row's number, since the table
  // lacks AUTOINCREMENT.
  id = sqlite3_last_insert_rowid(db_);
  return StoreStatus::kOk;
}

// Oldest first by id; the join gives the sender's current stored spelling of their name.
StoreStatus SqliteStore::waitingMessages(std::int64_t recipientId, std::int64_t notBefore,
                                         std::vector<WaitingMessage>& out) {
  out.clear();
  Use u(waitingMessages_);
  sqlite3_bind_int64(waitingMessages_, 1, recipientId);
  sqlite3_bind_int64(waitingMessages_, 2, notBefore);
  for (;;) {
    const int rc = sqlite3_step(waitingMessages_);
    if (rc == SQLITE_DONE) return StoreStatus::kOk;
    if (rc != SQLITE_ROW) return fail(rc);
    WaitingMessage& m = out.emplace_back();
    m.id = sqlite3_column_int64(waitingMessages_, 0);
    m.sender = columnText(waitingMessages_, 1);
    m.sent = sqlite3_column_int64(waitingMessages_, 2);
    m.text = columnText(waitingMessages_, 3);
  }
}

// Only the first matching message by id is deleted, so two identical texts from one sender need
// two acknowledgements. The sender name compares without case through accounts.name's collation;
// the text must match byte for byte.
StoreStatus SqliteStore::takeMessage(std::int64_t recipientId, std::string_view senderName,
                                     std::string_view text, bool& confirmed) {
  Use u(takeMessage_);
  sqlite3_bind_int64(takeMessage_, 1, recipientId);
  bindText(takeMessage_, 2, senderName);
  bindText(takeMessage_, 3, text);
  // RETURNING hands back the deleted row's confirmed flag; no row means nothing matched and
  // nothing was deleted.
  int rc = sqlite3_step(takeMessage_);
  if (rc == SQLITE_DONE) return StoreStatus::kNotFound;
  if (rc != SQLITE_ROW) return fail(rc);
  confirmed = sqlite3_column_int(takeMessage_, 0) != 0;
  rc = sqlite3_step(takeMessage_);  // at most one row: this ends the statement
  return rc == SQLITE_DONE ? StoreStatus::kOk : fail(rc);
}

// Removes waiting messages of every recipient that were sent before `before`, acknowledged or not.
StoreStatus SqliteStore::expireMessages(std::int64_t before, std::int64_t& deleted) {
  Use u(expireMessages_);
  sqlite3_bind_int64(expireMessages_, 1, before);
  const int rc = sqlite3_step(expireMessages_);
  if (rc != SQLITE_DONE) return fail(rc);
  // Counts only the rows this DELETE removed.
  deleted = sqlite3_changes(db_);
  return StoreStatus::kOk;
}

}  // namespace nuvro
