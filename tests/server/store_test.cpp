// The SQLite account store: lookups without regard to case, the unique
// name, updates, the schema steps from an older file, and the lookup a
// login makes using the index; the friends lists and waiting messages as
// the store counts and marks them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "server/sqlite_store.h"
#include "tests/server/daemon_fixture.h"

namespace nuvro::test {
namespace {

// Builds an unsaved record with the sealed password {1, 2, 3} and a fixed creation time that later
// checks compare against. The id is left to create, which writes the new row's id back into the
// record it is given: the first test checks a.id > 0 afterwards.
AccountRecord account(const std::string& name, std::int64_t created = 1700000000) {
  AccountRecord a;
  a.name = name;
  a.created = created;
  a.sealedPassword = {1, 2, 3};
  return a;
}

// Each test gets a new store file in its own temporary directory. path() is exposed so a test can
// open the same file through a second raw sqlite3 connection, either to change rows without the
// store's knowledge or to inspect the schema and query plans it set up.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = SqliteStore::open(path(), 1000, error);
    ASSERT_TRUE(store_) << error;
  }
  std::string path() const { return (dir_.path() / "accounts.db").string(); }
  TempDir dir_;
  std::unique_ptr<SqliteStore> store_;
};

TEST_F(StoreTest, NamesAreFoundInAnyCaseAndKeepTheirSpelling) {
  AccountRecord a = account("MixedCase");
  a.createdFrom = "127.0.0.9";
  a.mustChangePassword = true;
  ASSERT_EQ(store_->create(a), StoreStatus::kOk);
  EXPECT_GT(a.id, 0);
  // Every spelling finds the same row. The record it fills carries the name as it was created, not
  // as it was searched, along with every other stored field.
  for (const char* spelling : {"MixedCase", "mixedcase", "MIXEDCASE", "mIxEdCaSe"}) {
    AccountRecord found;
    ASSERT_EQ(store_->findByName(spelling, found), StoreStatus::kOk) << spelling;
    EXPECT_EQ(found.id, a.id);
    EXPECT_EQ(found.name, "MixedCase");
    EXPECT_EQ(found.created, 1700000000);
    EXPECT_TRUE(found.mustChangePassword);
    EXPECT_FALSE(found.disabled);
    EXPECT_EQ(found.createdFrom, "127.0.0.9");
    EXPECT_EQ(found.sealedPassword, (std::vector<std::uint8_t>{1, 2, 3}));
  }
  AccountRecord none;
  // Near misses fail: a prefix and a trailing space are not found, so letter case is the only
  // difference the lookup ignores.
  EXPECT_EQ(store_->findByName("MixedCas", none), StoreStatus::kNotFound);
  EXPECT_EQ(store_->findByName("MixedCase ", none), StoreStatus::kNotFound);
}

TEST_F(StoreTest, ANameIsTakenInEveryCase) {
  AccountRecord a = account("ann");
  ASSERT_EQ(store_->create(a), StoreStatus::kOk);
  AccountRecord b = account("ANN");
  // The clash is caught whatever the case of the stored name. The count below shows that the
  // refused create left no row behind.
  EXPECT_EQ(store_->create(b), StoreStatus::kNameTaken);
  std::int64_t n = 0;
  ASSERT_EQ(store_->count(n), StoreStatus::kOk);
  EXPECT_EQ(n, 1);
}

TEST_F(StoreTest, PasswordsAndFlagsChangeOnlyTheirAccount) {
  AccountRecord a = account("ann");
  AccountRecord b = account("bob");
  ASSERT_EQ(store_->create(a), StoreStatus::kOk);
  ASSERT_EQ(store_->create(b), StoreStatus::kOk);
  const std::vector<std::uint8_t> sealed = {9, 9, 9, 9};
  // setPassword takes the account id, the new sealed bytes and the must-change flag. setFlags
  // takes the id, the must-change flag and the disabled flag, as the checks on ann and bob below
  // bear out.
  ASSERT_EQ(store_->setPassword(a.id, sealed, true), StoreStatus::kOk);
  ASSERT_EQ(store_->setFlags(b.id, false, true), StoreStatus::kOk);
  // An id with no row reports kNotFound for both calls instead of kOk.
  EXPECT_EQ(store_->setFlags(12345, false, true), StoreStatus::kNotFound);
  EXPECT_EQ(store_->setPassword(12345, sealed, false), StoreStatus::kNotFound);

  std::vector<AccountRecord> all;
  ASSERT_EQ(store_->list(all), StoreStatus::kOk);
  // Each account shows only its own change: bob keeps the original {1, 2, 3} password, and ann
  // stays enabled.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "ann");
  EXPECT_EQ(all[0].sealedPassword, sealed);
  EXPECT_TRUE(all[0].mustChangePassword);
  EXPECT_FALSE(all[0].disabled);
  EXPECT_EQ(all[1].name, "bob");
  EXPECT_EQ(all[1].sealedPassword, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(all[1].disabled);
  EXPECT_FALSE(all[1].mustChangePassword);
}

TEST_F(StoreTest, UserNumbersAreNotReused) {
  AccountRecord a = account("a");
  AccountRecord b = account("b");
  ASSERT_EQ(store_->create(a), StoreStatus::kOk);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  // The rows are removed through a second connection, so the store cannot notice. Here a.id is 1
  // and the table is then empty. An id chosen as the highest existing id plus one would be 1
  // again, but the check demands a larger number.
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM accounts", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(store_->create(b), StoreStatus::kOk);
  EXPECT_GT(b.id, a.id);
}

TEST_F(StoreTest, TheLoginLookupUsesTheNameIndex) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  // 'Ann' deliberately differs in case from any stored name. The plan is asked for the same
  // equality lookup a login makes.
  ASSERT_EQ(sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT * FROM accounts WHERE name = 'Ann'",
                               -1, &s, nullptr),
            SQLITE_OK);
  std::string plan;
  // Column 3 of each EXPLAIN QUERY PLAN row holds its detail text. A SEARCH using an index, with
  // no SCAN anywhere, means the lookup makes no full pass over the table.
  while (sqlite3_step(s) == SQLITE_ROW)
    plan += reinterpret_cast<const char*>(sqlite3_column_text(s, 3)) + std::string("\n");
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_NE(plan.find("SEARCH accounts USING INDEX"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
}

TEST_F(StoreTest, WaitingMessagesAreCountedPerRecipientAndPerSenderWithinTheKeepingTime) {
  std::int64_t id[3] = {};
  for (int i = 0; i < 3; ++i) {
    AccountRecord a = account("u" + std::to_string(i));
    ASSERT_EQ(store_->create(a), StoreStatus::kOk);
    id[i] = a.id;
  }
  std::int64_t m = 0;
  // To u0: two from u1 (one of them older than the keeping time), one from u2.
  ASSERT_EQ(store_->storeMessage(id[0], id[1], 100, "old", false, m), StoreStatus::kOk);
  // storeMessage takes the recipient, the sender, the sent time, the text and the confirmed mark,
  // in that order, and returns the new message's id through m.
  ASSERT_EQ(store_->storeMessage(id[0], id[1], 200, "new", false, m), StoreStatus::kOk);
  ASSERT_EQ(store_->storeMessage(id[0], id[2], 200, "other", true, m), StoreStatus::kOk);
  ASSERT_EQ(store_->storeMessage(id[1], id[1], 200, "to someone else", false, m), StoreStatus::kOk);
  std::int64_t total = -1, fromSender = -1;
  // With a cutoff of 150, only the two messages to u0 sent at 200 count: "new" from u1 and "other"
  // from u2. "old" at 100 does not, which gives a total of 2, of which 1 is from u1. The message
  // u1 sent to itself belongs to another recipient and is not counted.
  ASSERT_EQ(store_->waitingCount(id[0], id[1], 150, total, fromSender), StoreStatus::kOk);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(fromSender, 1);
  // u2 has nothing waiting, even with a cutoff of 0, so both counts must come back as 0.
  ASSERT_EQ(store_->waitingCount(id[2], id[1], 0, total, fromSender), StoreStatus::kOk);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(fromSender, 0) << "nothing waits: zero, not null";
  // Taking a message says whether its sender was told of it when it was kept.
  bool confirmed = true;
  // The sender is given by name and matched in any case, so "U1" finds u1's message. The confirmed
  // flag returns the mark stored with the message: false here, and true for the message from u2.
  EXPECT_EQ(store_->takeMessage(id[0], "U1", "new", confirmed), StoreStatus::kOk);
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(store_->takeMessage(id[0], "u2", "other", confirmed), StoreStatus::kOk);
  EXPECT_TRUE(confirmed);
  // A taken message is gone: taking it a second time finds nothing.
  EXPECT_EQ(store_->takeMessage(id[0], "u2", "other", confirmed), StoreStatus::kNotFound);
}

TEST_F(StoreTest, TheFriendsListSaysWhichFriendsListTheUserBack) {
  std::int64_t id[4] = {};
  for (int i = 0; i < 4; ++i) {
    AccountRecord a = account("u" + std::to_string(i));
    ASSERT_EQ(store_->create(a), StoreStatus::kOk);
    id[i] = a.id;
  }
  FriendAdd added = FriendAdd::kFull;
  // Each pair is (user, listed friend): u0 lists u1, u2 and u3, u2 lists u0, and u3 lists u1. The
  // loop does not check the value left in added.
  for (const auto& [user, listed] : {std::pair{0, 1}, {0, 2}, {0, 3}, {2, 0}, {3, 1}})
    ASSERT_EQ(store_->addFriend(id[user], id[listed], 1, 100, added), StoreStatus::kOk);
  std::vector<ListedFriend> friends;
  ASSERT_EQ(store_->friends(id[0], friends), StoreStatus::kOk);
  ASSERT_EQ(friends.size(), 3u);
  // The order is the reverse of adding. listsBack is true only for u2, the one friend whose own
  // list holds u0.
  EXPECT_EQ(friends[0].name, "u3");  // newest first
  EXPECT_FALSE(friends[0].listsBack) << "u3 lists u1, not u0";
  EXPECT_EQ(friends[1].name, "u2");
  EXPECT_TRUE(friends[1].listsBack);
  EXPECT_EQ(friends[2].name, "u1");
  EXPECT_FALSE(friends[2].listsBack);
  bool lists = false;
  // lists(a, b) asks whether a's list holds b. u2 holds u0 and u0 holds u2, but u1 lists no one,
  // so it does not hold u0.
  ASSERT_EQ(store_->lists(id[2], id[0], lists), StoreStatus::kOk);
  EXPECT_TRUE(lists);
  ASSERT_EQ(store_->lists(id[0], id[2], lists), StoreStatus::kOk);
  EXPECT_TRUE(lists);
  ASSERT_EQ(store_->lists(id[1], id[0], lists), StoreStatus::kOk);
  EXPECT_FALSE(lists);
}

TEST(StoreMigration, AMessageKeptBeforeConfirmationsWereMarkedIsConfirmedAtItsAcknowledgement) {
  TempDir dir;
  const std::string path = (dir.path() / "old.db").string();
  {
    // A file from before step 6, with a message waiting.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string error;
    // Passing 5 builds the schema only through step 5, giving a file as an older program left it.
    // The raw inserts below use only the columns that schema has, so the message row gets no
    // confirmation mark of its own.
    ASSERT_TRUE(sqliteMigrate(db, 5, error)) << error;
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO accounts (id, name, created, sealed_password) VALUES "
                           "(1, 'ann', 1, x'01'), (2, 'bob', 1, x'01');"
                           "INSERT INTO messages (recipient_id, sender_id, sent, text) "
                           "VALUES (2, 1, 1, 'kept long ago')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::string error;
  // Opening runs the remaining steps. The step that adds the mark must leave rows that were
  // already waiting unconfirmed, which takeMessage then reports.
  auto store = SqliteStore::open(path, 1000, error);
  ASSERT_TRUE(store) << error;
  bool confirmed = true;
  ASSERT_EQ(store->takeMessage(2, "ann", "kept long ago", confirmed), StoreStatus::kOk);
  EXPECT_FALSE(confirmed) << "its sender has not heard of it yet";
}

TEST(StoreMigration, AnOlderDatabaseIsBroughtUpToDateWithItsAccounts) {
  TempDir dir;
  const std::string path = (dir.path() / "old.db").string();
  {
    // A file as the first schema left it, with an account.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string error;
    // The schema is built only through step 1, and an account is written into it using just the
    // columns that step created.
    ASSERT_TRUE(sqliteMigrate(db, 1, error)) << error;
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO accounts (name, created, must_change_password, disabled, "
                           "sealed_password) VALUES ('Old', 1600000000, 1, 0, x'0102')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::string error;
  auto store = SqliteStore::open(path, 1000, error);
  ASSERT_TRUE(store) << error;
  // The version after opening equals the number of migration steps. Each step therefore counts as
  // one version, and every step has run.
  EXPECT_EQ(store->schemaVersion(), static_cast<int>(sqliteMigrations().size()));
  AccountRecord a;
  ASSERT_EQ(store->findByName("old", a), StoreStatus::kOk);
  EXPECT_EQ(a.name, "Old");
  EXPECT_EQ(a.created, 1600000000);
  EXPECT_TRUE(a.mustChangePassword);
  // For a row older than it, the column a later step adds reads back as an empty string.
  EXPECT_EQ(a.createdFrom, "") << "the column the second step adds";
  AccountRecord b = account("new");
  b.createdFrom = "127.0.0.1";
  EXPECT_EQ(store->create(b), StoreStatus::kOk);
  // The store is closed before the same file is opened again. The second open must find nothing
  // left to migrate and must keep both accounts, neither losing nor duplicating rows.
  store.reset();
  // Opening again changes nothing.
  store = SqliteStore::open(path, 1000, error);
  ASSERT_TRUE(store) << error;
  std::vector<AccountRecord> all;
  ASSERT_EQ(store->list(all), StoreStatus::kOk);
  EXPECT_EQ(all.size(), 2u);
}

TEST(StoreMigration, ADatabaseFromANewerProgramIsRefused) {
  TempDir dir;
  const std::string path = (dir.path() / "new.db").string();
  {
    std::string error;
    ASSERT_TRUE(SqliteStore::open(path, 1000, error)) << error;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The store keeps its version in user_version. Raising it past the known step count, to 99
    // here, makes the next open fail with an error naming that version.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::string error;
  EXPECT_FALSE(SqliteStore::open(path, 1000, error));
  EXPECT_NE(error.find("schema version 99, newer than this nuvrocityd knows"), std::string::npos)
      << error;
}

TEST(StoreMigration, TheFileIsInWriteAheadLogMode) {
  TempDir dir;
  const std::string path = (dir.path() / "wal.db").string();
  std::string error;
  auto store = SqliteStore::open(path, 1000, error);
  ASSERT_TRUE(store) << error;
  sqlite3* db = nullptr;
  // WAL mode is recorded in the database file itself, so a separate connection opened afterwards
  // reports "wal" only if the store switched the file into it.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

}  // namespace
}  // namespace nuvro::test
