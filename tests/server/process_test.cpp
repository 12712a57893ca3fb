// nuvrocityd as an operator runs it: the command line and its exit
// statuses, the account commands, serving, SIGTERM and SIGINT, a restart,
// what it leaves on disk, running short of file descriptors, honest logins
// during a flood of links that never log in, and the memory of half-sent
// frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "city/messages.h"
#include "server/log.h"
#include "tests/server/daemon_fixture.h"
#include "tests/server/daemon_process.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUVRO_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(NUVRO_HAS_ASAN)
#define NUVRO_HAS_ASAN 1
#endif
#ifndef NUVRO_HAS_ASAN
#define NUVRO_HAS_ASAN 0
#endif

namespace nuvro::test {
namespace {

using Login = CityTestClient::Login;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) { return readWholeFile(p); }

pid_t spawn(std::vector<std::string> args, const fs::path& out, const fs::path& err) {
  return spawnProcess(std::move(args), out, err);
}

int waitExit(pid_t pid, int timeoutMs) { return waitProcessExit(pid, timeoutMs); }

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

class ProcessTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path() / "data"; }

  // nuvrocityd with `args`, to its end (at most 30 s).
  Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), NUVRO_CITYD_BINARY);
    const fs::path out = dir_.path() / "run.out", err = dir_.path() / "run.err";
    const pid_t pid = spawn(args, out, err);
    Ran r;
    if (pid > 0) r.status = waitExit(pid, 30000);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
  }
  Ran addUser(const std::string& name, const std::string& passwordFileText,
              std::vector<std::string> more = {}) {
    const fs::path pw = dir_.path() / "pw";
    std::ofstream(pw, std::ios::binary) << passwordFileText;
    std::vector<std::string> args = {"--data-dir", data().string(),   "--add-user",
                                     name,         "--password-file", pw.string()};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

  // Starts the daemon on a free loopback port; false if it did not say
  // where it listens within 20 s. `prefix` runs it under another program.
  bool serve(std::vector<std::string> extra = {}, std::vector<std::string> prefix = {}) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(),
                {NUVRO_CITYD_BINARY, "--data-dir", data().string(), "--listen", "127.0.0.1:0"});
    args.insert(args.end(), extra.begin(), extra.end());
    log_ = dir_.path() / ("daemon" + std::to_string(++runs_) + ".log");
    pid_ = spawn(args, dir_.path() / "daemon.out", log_);
    port_ = waitForListening(pid_, log_, 20000);
    return port_ != 0;
  }
  // Sends `sig` and returns the exit status.
  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    const int status = waitExit(pid_, 30000);
    pid_ = -1;
    return status;
  }
  std::string log() const { return readFile(log_); }
  bool waitForLog(const std::string& text, int timeoutMs = 30000) const {
    return waitForFileText(log_, text, timeoutMs);
  }

  Login login(const std::string& name, const std::string& password,
              const std::string& from = "127.0.0.1") {
    CityTestClient c;
    if (!c.connect(port_, from) || !c.start()) return Login::kFailed;
    return c.login(name, password);
  }

  void TearDown() override { stop(SIGKILL); }

  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  fs::path log_;
  int runs_ = 0;
};

TEST_F(ProcessTest, WrongCommandLinesExitWithStatusTwoAndTheReason) {
  const fs::path missing = dir_.path() / "no such file";
  const struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"--listen", "80"}, "--data-dir DIR is needed"},
      {{"--data-dir", "d", "--message-rate", "fast"}, "--message-rate needs a whole number"},
      {{"--data-dir", "d", "--listen", "127.0.0.1:99999"}, "--listen needs [ADDR:]PORT"},
      {{"--data-dir", "d", "--add-user", "ann"}, "--add-user needs --password-file FILE"},
      {{"--data-dir", (dir_.path() / "d").string(), "--add-user", "two words", "--password-file",
        missing.string()},
       "A user name can not include spaces."},
      {{"--data-dir", (dir_.path() / "d").string(), "--add-user", "ann", "--password-file",
        missing.string()},
       "cannot read the password file"},
  };
  for (const Case& k : cases) {
    const Ran r = run(k.args);
    EXPECT_EQ(r.status, 2) << k.says;
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
  }
  const Ran help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--max-failed-logins N", "--banner-links FILE", "--max-waiting-messages N", "(default 100)",
        "--message-keep-days N", "(default 30)", "--relay-rate N", "(default 20)",
        "at most 100 names and a message at most 950 characters", "--init", "admin.sock"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
  EXPECT_FALSE(fs::exists(dir_.path() / "d" / "nuvrocity.db")) << "nothing made for a bad value";
}

TEST_F(ProcessTest, AccountCommandsAddUpdateListAndDisable) {
  Ran r = addUser("Ann", "first pw\n", {"--must-change-password"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "added user Ann\n");
  EXPECT_NE(r.err.find("made the service key"), std::string::npos) << r.err;
  r = addUser("bob", "bob pw\n");
  ASSERT_EQ(r.status, 0) << r.err;

  r = run({"--data-dir", data().string(), "--list-users"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nAnn\t20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tmust-change-password\t-\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nbob\t"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("first pw"), std::string::npos) << "never a password";

  r = addUser("ANN", "second pw\n");  // any spelling updates the one account
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updated user Ann\n");
  ASSERT_EQ(run({"--data-dir", data().string(), "--disable-user", "bob"}).status, 0);
  r = run({"--data-dir", data().string(), "--list-users"});
  EXPECT_NE(r.out.find("\nAnn\t"), std::string::npos);
  EXPECT_EQ(r.out.find("must-change-password"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tdisabled\t"), std::string::npos) << r.out;
  ASSERT_EQ(run({"--data-dir", data().string(), "--enable-user", "BOB"}).status, 0);
  r = run({"--data-dir", data().string(), "--list-users"});
  EXPECT_EQ(r.out.find("disabled"), std::string::npos) << r.out;

  r = run({"--data-dir", data().string(), "--disable-user", "carol"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no user named carol"), std::string::npos) << r.err;
}

TEST_F(ProcessTest, ServesStopsOnSigtermWithTheDatabaseCheckpointedAndKeepsAccounts) {
  // The first line of the file, without its line end, is the password.
  ASSERT_EQ(addUser("ann", "ann file pw\r\nnot this line\n").status, 0);
  ASSERT_TRUE(serve());
  EXPECT_EQ(login("ann", "ann file pw"), Login::kOnline);
  {
    CityTestClient c;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.send(CityCreateUser{"bob", "bob net pw", 0}));
    ASSERT_EQ(c.expect(kCityUserCreated)->byte(), 1);
  }
  // Added while it serves: the daemon sees it at the next login.
  ASSERT_EQ(addUser("carol", "carol pw\n").status, 0);
  EXPECT_EQ(login("carol", "carol pw"), Login::kOnline);
  ASSERT_EQ(run({"--data-dir", data().string(), "--disable-user", "carol"}).status, 0);
  EXPECT_EQ(login("carol", "carol pw"), Login::kRefused);

  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  for (const char* line : {"nuvrocityd starting", "listening on 127.0.0.1:", "login ann",
                           "account created: bob from 127.0.0.1", "SIGTERM: stopping",
                           "database checkpointed", "stopped"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  // Everything is in the database file itself: a copy of it alone has bob.
  const fs::path wal = data() / "nuvrocity.db-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
  const fs::path copy = dir_.path() / "copy.db";
  fs::copy_file(data() / "nuvrocity.db", copy);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM accounts", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 3);
  sqlite3_finalize(s);
  sqlite3_close(db);

  // A restart serves the same accounts.
  ASSERT_TRUE(serve());
  EXPECT_EQ(login("ann", "ann file pw"), Login::kOnline);
  EXPECT_EQ(login("bob", "bob net pw"), Login::kOnline);
  EXPECT_EQ(login("bob", "bob pw"), Login::kRefused);
  EXPECT_EQ(stop(SIGINT), 0) << "SIGINT stops it the same way";
  EXPECT_NE(log().find("SIGINT: stopping"), std::string::npos);
  const Ran list = run({"--data-dir", data().string(), "--list-users"});
  EXPECT_NE(list.out.find("\nbob\t"), std::string::npos);
  EXPECT_NE(list.out.find("\t127.0.0.1\n"), std::string::npos) << "where bob was made from";
}

// A client logged in to the daemon this test runs.
std::unique_ptr<CityTestClient> loggedIn(std::uint16_t port, const std::string& name,
                                         const std::string& password,
                                         const std::string& from = "127.0.0.1") {
  auto c = std::make_unique<CityTestClient>();
  EXPECT_TRUE(c->connect(port, from) && c->start());
  EXPECT_EQ(c->login(name, password), Login::kOnline);
  return c;
}

TEST_F(ProcessTest, MessagesAndFriendsOutliveTheDaemonHoweverItStops) {
  for (const char* name : {"ann", "bob", "carl"}) ASSERT_EQ(addUser(name, "pw\n").status, 0);
  ASSERT_TRUE(serve());
  {
    auto ann = loggedIn(port_, "ann", "pw");
    ASSERT_TRUE(ann->changeFriend("bob", true));
    ASSERT_TRUE(ann->expect(kCityPresence));
    auto bob = loggedIn(port_, "bob", "pw", "127.0.0.2");
    ASSERT_TRUE(bob->changeFriend("ann", true));
    ASSERT_TRUE(bob->expect(kCityPresence));
    ASSERT_TRUE(ann->expect(kCityPresence)) << "Bob lists ann back";
    ASSERT_TRUE(ann->sendIm("bob", "delivered, never acknowledged"));
    ASSERT_TRUE(bob->expect(kCityImReceived));
    // carl does not list ann: confirmed as soon as it is kept.
    ASSERT_TRUE(ann->sendIm("carl", "to carl while away"));
    ASSERT_TRUE(ann->expect(kCityImDelivered));
    // The daemon is killed before either is acknowledged: what it had
    // passed on was committed first.
    ASSERT_TRUE(ann->sendIm("bob", "last"));
    ASSERT_TRUE(bob->expect(kCityImReceived));
    EXPECT_EQ(stop(SIGKILL), -1);
  }
  ASSERT_TRUE(serve());
  auto ann = loggedIn(port_, "ann", "pw");
  EXPECT_EQ(ann->friends, (std::vector<CityFriend>{{"bob", false}}));
  auto carl = loggedIn(port_, "carl", "pw", "127.0.0.3");
  const auto toCarl = carl->read();
  ASSERT_TRUE(toCarl);
  EXPECT_EQ(toCarl->code, kCityImReceived);
  EXPECT_EQ(toCarl->second(), "to carl while away");
  auto bob = loggedIn(port_, "bob", "pw", "127.0.0.2");
  for (const char* text : {"delivered, never acknowledged", "last"}) {
    const auto m = bob->read();
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->code, kCityImReceived);
    EXPECT_EQ(m->text(), "ann");
    EXPECT_EQ(m->second(), text);
  }
  ASSERT_TRUE(ann->expect(kCityPresence)) << "Bob came online";
  ASSERT_TRUE(bob->ackIm("ann", "last"));
  const auto confirmed = ann->expect(kCityImDelivered);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->second(), "last");
  ASSERT_TRUE(carl->ackIm("ann", "to carl while away"));
  // Confirmed before the kill, and not again: once carl's acknowledgement is
  // handled (his next question is answered), the answer to ann's question is
  // the next thing she gets.
  ASSERT_TRUE(carl->changeFriend("nobody", false));
  ASSERT_TRUE(carl->expect(kCityFriendRemoved));
  ASSERT_TRUE(ann->changeFriend("nobody", false));
  const auto next = ann->read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->code, kCityFriendRemoved);

  // An orderly stop and another start: only the one not acknowledged is left.
  ann.reset();
  bob.reset();
  carl.reset();
  EXPECT_EQ(stop(SIGTERM), 0);
  ASSERT_TRUE(serve());
  bob = loggedIn(port_, "bob", "pw", "127.0.0.2");
  const auto again = bob->read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second(), "delivered, never acknowledged");
  EXPECT_FALSE(bob->read(300));
  carl = loggedIn(port_, "carl", "pw", "127.0.0.3");
  EXPECT_FALSE(carl->read(300));
}

// What a user who lists another learns of it when that other does not list
// them back: nothing of its logins and logouts, and no sign of when it
// reads a message.
TEST_F(ProcessTest, AStrangerLearnsNeitherPresenceNorReadingOfAUserWhoDoesNotListThem) {
  for (const char* name : {"ann", "mallory"}) ASSERT_EQ(addUser(name, "pw\n").status, 0);
  ASSERT_TRUE(serve());
  auto ann = loggedIn(port_, "ann", "pw");
  auto mallory = loggedIn(port_, "mallory", "pw", "127.0.0.9");
  ASSERT_TRUE(mallory->changeFriend("ann", true));
  const auto seen = mallory->expectAs<CityPresence>(30000);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (CityPresence{"ann", 0})) << "ann is online";
  ASSERT_TRUE(mallory->sendIm("ann", "are you there?"));
  const auto confirmed = mallory->expectAs<CityImDelivered>(30000);
  ASSERT_TRUE(confirmed) << "when it was kept";
  const auto received = ann->expectAs<CityImReceived>(30000);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->text, "are you there?");
  ASSERT_TRUE(ann->ackIm("mallory", "are you there?"));
  ASSERT_TRUE(ann->changeFriend("nobody", false));  // answered once the acknowledgement is handled
  ASSERT_TRUE(ann->expect(kCityFriendRemoved));
  ann.reset();
  ASSERT_TRUE(waitForLog("logout ann from 127.0.0.1"));
  ann = loggedIn(port_, "ann", "pw");
  // No second confirmation, no logout, no login: the answer to a question
  // asked now is the next thing mallory gets.
  ASSERT_TRUE(mallory->changeFriend("nobody", false));
  const auto next = mallory->read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->code, kCityFriendRemoved);
}

TEST_F(ProcessTest, ABadBannerLinksFileStopsTheStartWithTheReason) {
  const fs::path file = dir_.path() / "banners";
  std::ofstream(file) << "https://a.example/\nhttps://b.example/\n";
  EXPECT_FALSE(serve({"--banner-links", file.string()}));
  EXPECT_NE(log().find("error: cannot start: --banner-links " + file.string() +
                       ": it holds 2 addresses, not four (one a line)"),
            std::string::npos)
      << log();
  std::ofstream(file, std::ios::app) << "https://c.example/\nhttps://d.example/\n";
  ASSERT_TRUE(serve({"--banner-links", file.string()}));
}

TEST_F(ProcessTest, NoPasswordIsStoredInTheClear) {
  const std::vector<std::string> passwords = {"cleartext-one", "cleartext-two-over-sixteen",
                                              "cleartext-three"};
  ASSERT_EQ(addUser("ann", passwords[0] + "\n").status, 0);
  ASSERT_TRUE(serve());
  {
    CityTestClient c;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.send(CityCreateUser{"bob", passwords[1], 0}));
    ASSERT_EQ(c.expect(kCityUserCreated)->byte(), 1);
  }
  {
    CityTestClient c;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.login("ann", passwords[0]), Login::kOnline);
    ASSERT_TRUE(c.send(CitySetPassword{passwords[2]}));
    ASSERT_TRUE(c.switchSendKey(passwords[2]));
    ASSERT_TRUE(c.expect(kCityServerKeySwitch));
  }
  // Scan while it runs (the log and the -shm file exist now) and after it stops.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      ASSERT_EQ(stop(), 0);
    }
    int scanned = 0;
    for (const auto& f : fs::directory_iterator(data())) {
      const std::string bytes = readFile(f.path());
      ++scanned;
      for (const std::string& pw : passwords)
        EXPECT_EQ(bytes.find(pw), std::string::npos) << pw << " in " << f.path();
    }
    EXPECT_GE(scanned, 2);
    for (const std::string& pw : passwords) EXPECT_EQ(log().find(pw), std::string::npos) << pw;
  }
  ASSERT_TRUE(serve());
  EXPECT_EQ(login("ann", passwords[2]), Login::kOnline) << "what was sealed still opens";
  EXPECT_EQ(login("bob", passwords[1]), Login::kOnline);
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string octal(mode_t m) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(m));
  return text;
}

// Every file of a folder with its size and a hash of its bytes: what a
// refused start must leave as it was.
std::map<std::string, std::string> filesIn(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& f : fs::directory_iterator(dir)) {
    const std::string bytes = f.is_regular_file() ? readFile(f.path()) : "(not a file)";
    files[f.path().filename().string()] = std::to_string(bytes.size()) + " bytes, hash " +
                                          std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs SQL on a database file through a connection of the test's own; the
// first column of the first row, or -1.
long long sqlOn(const fs::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  long long v = -1;
  EXPECT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  const char* rest = sql.c_str();
  while (*rest != '\0') {
    EXPECT_EQ(sqlite3_prepare_v2(c, rest, -1, &s, &rest), SQLITE_OK) << sqlite3_errmsg(c);
    if (!s) break;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW && v == -1) v = sqlite3_column_int64(s, 0);
    EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE) << sql << ": " << sqlite3_errmsg(c);
    sqlite3_finalize(s);
  }
  sqlite3_close(c);
  return v;
}

// Fills one page of a database file with bytes no page holds.
void damagePage(const fs::path& db, long long page) {
  const long long size = sqlOn(db, "PRAGMA page_size");
  ASSERT_GT(page, 1);
  std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp((page - 1) * size);
  const std::string junk(static_cast<std::size_t>(size), '\xa5');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// A log whose header names another page size, with a checksum that matches
// (the header's words in the order its magic number names).
std::string withPageSize(std::string wal, std::uint32_t pageSize) {
  auto get = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(wal[at + i]);
    return v;
  };
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) wal[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  const bool bigEndian = (get(0) & 1) != 0;
  put(8, pageSize);
  std::uint32_t s1 = 0, s2 = 0;
  for (std::size_t at = 0; at < 24; at += 8) {
    std::uint32_t x0 = get(at), x1 = get(at + 4);
    if (!bigEndian) {
      x0 = __builtin_bswap32(x0);
      x1 = __builtin_bswap32(x1);
    }
    s1 += x0 + s2;
    s2 += x1 + s1;
  }
  put(24, s1);
  put(28, s2);
  return wal;
}

TEST_F(ProcessTest, AMissingKeyFileStopsTheStart) {
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  const fs::path key = data() / "service.key";
  fs::rename(key, dir_.path() / "elsewhere.key");
  EXPECT_FALSE(serve());
  EXPECT_NE(
      log().find("is missing, and " + (data() / "nuvrocity.db").string() + " holds 1 accounts"),
      std::string::npos)
      << log();
  EXPECT_FALSE(fs::exists(key)) << "no new key made";
  // Named where it is now, it serves.
  ASSERT_TRUE(serve({"--key-file", (dir_.path() / "elsewhere.key").string()}));
  EXPECT_EQ(login("ann", "pw"), Login::kOnline);
  ASSERT_EQ(stop(), 0);

  // Without accounts the stored key check value still names the key.
  sqlOn(data() / "nuvrocity.db", "DELETE FROM accounts");
  EXPECT_FALSE(serve());
  EXPECT_NE(
      log().find("is missing, and " + (data() / "nuvrocity.db").string() + " was keyed with it"),
      std::string::npos)
      << log();
  EXPECT_FALSE(fs::exists(key)) << "no new key made";
}

TEST_F(ProcessTest, TheDataFolderAndItsFilesAreForTheDaemonAlone) {
  // A new folder: what serving and writing make in it is the owner's alone.
  ASSERT_TRUE(serve());
  {
    CityTestClient c;
    ASSERT_TRUE(c.connect(port_) && c.start());
    ASSERT_TRUE(c.send(CityCreateUser{"ann", "ann pw", 0}));
    ASSERT_EQ(c.expect(kCityUserCreated)->byte(), 1);
  }
  EXPECT_EQ(login("ann", "ann pw"), Login::kOnline);
  ASSERT_EQ(addUser("bob", "bob pw\n").status, 0);  // an account command while it serves
  auto ownersAlone = [&](const std::string& when) {
    EXPECT_EQ(octal(modeOf(data())), "0700") << when;
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(data())) {
      names.push_back(f.path().filename().string());
      EXPECT_EQ(modeOf(f.path()) & 077, 0u)
          << when << ": " << f.path() << " has mode " << octal(modeOf(f.path()));
    }
    for (const char* name : {"nuvrocity.db", "nuvrocity.db-wal", "nuvrocity.db-shm", "service.key"})
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << when << ": " << name;
  };
  ownersAlone("while serving");
  EXPECT_EQ(stop(SIGKILL), -1);  // the log and its index stay behind

  // Readable by everyone beforehand (an older nuvrocityd, a copy): fixed at
  // the start, and said.
  ASSERT_EQ(::chmod(data().c_str(), 0755), 0);
  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(data()))
    if (f.is_regular_file()) {
      ASSERT_EQ(::chmod(f.path().c_str(), 0644), 0);
      files.push_back(f.path());
    }
  ASSERT_GE(files.size(), 4u);
  ASSERT_TRUE(serve()) << log();
  EXPECT_NE(log().find("fixed the mode of " + data().string() + ": 0755 -> 0700"),
            std::string::npos)
      << log();
  for (const fs::path& f : files)
    EXPECT_NE(log().find("fixed the mode of " + f.string() + ": 0644 -> 0600"), std::string::npos)
        << f << "\n"
        << log();
  ownersAlone("after a start");
  EXPECT_EQ(login("ann", "ann pw"), Login::kOnline);
  EXPECT_EQ(login("bob", "bob pw"), Login::kOnline);
}

TEST_F(ProcessTest, AnEmptyDatabaseFileStopsTheStartUnlessInitIsGiven) {
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  const fs::path db = data() / "nuvrocity.db";
  const struct Case {
    const char* what;
    void (*make)(const fs::path& db);
  } cases[] = {
      {"0 bytes", [](const fs::path& file) { writeFile(file, ""); }},
      {"no tables",
       [](const fs::path& file) {
         fs::remove(file);
         sqlOn(file, "PRAGMA journal_mode = WAL");
       }},
  };
  for (const Case& k : cases) {
    k.make(db);
    ASSERT_TRUE(fs::exists(db)) << k.what;
    const auto before = filesIn(data());
    const Ran r = run({"--data-dir", data().string(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.status, 1) << k.what << "\n" << r.err;
    EXPECT_NE(r.err.find("error: cannot start: " + db.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--init"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(data()), before) << k.what << ": the files are left as they were";
    // The account commands refuse it the same way.
    const Ran list = run({"--data-dir", data().string(), "--list-users"});
    EXPECT_EQ(list.status, 1) << list.out;
    EXPECT_EQ(filesIn(data()), before) << k.what;
  }
  // Asked for, a new database is made in it, keyed with the key there is.
  ASSERT_TRUE(serve({"--init"})) << log();
  EXPECT_NE(log().find("0 accounts"), std::string::npos) << log();
  EXPECT_EQ(login("ann", "pw"), Login::kRefused);
  ASSERT_EQ(stop(), 0);
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  ASSERT_TRUE(serve()) << "no --init needed once it holds a database\n" << log();
  EXPECT_EQ(login("ann", "pw"), Login::kOnline);
}

TEST_F(ProcessTest, ADamagedDatabaseStopsTheStartAndIsLeftAsItWas) {
  for (const char* name : {"ann", "bob", "carl"}) ASSERT_EQ(addUser(name, "pw\n").status, 0);
  const fs::path db = data() / "nuvrocity.db";
  // A page the start itself does not read: the waiting messages.
  damagePage(db, sqlOn(db, "SELECT rootpage FROM sqlite_master WHERE name = 'messages'"));
  const auto before = filesIn(data());
  const Ran r = run({"--data-dir", data().string(), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("error: cannot start: " + db.string() + " is damaged"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("backup"), std::string::npos) << r.err;
  EXPECT_EQ(filesIn(data()), before);
}

TEST_F(ProcessTest, AKeyFileThatIsNotTheDatabasesKeyStopsTheStart) {
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  const fs::path db = data() / "nuvrocity.db", key = data() / "service.key";
  const std::string rightKey = readFile(key);
  const std::string otherKey(32, '\x42');
  auto refused = [&](const std::string& what) {
    const auto before = filesIn(data());
    const Ran r = run({"--data-dir", data().string(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    EXPECT_NE(r.err.find("error: cannot start: the key file " + key.string() +
                         " is not the key of this database " + db.string()),
              std::string::npos)
        << what << "\n"
        << r.err;
    EXPECT_EQ(filesIn(data()), before) << what;
    const Ran add = addUser("bob", "pw\n");
    EXPECT_EQ(add.status, 1) << what << ": no password sealed under another key";
  };
  writeFile(key, otherKey);
  refused("a keyed database");

  // A database from before the check value: its accounts' passwords tell.
  writeFile(key, rightKey);
  sqlOn(db,
        "DROP TABLE IF EXISTS meta; ALTER TABLE messages DROP COLUMN confirmed; PRAGMA "
        "user_version = 4");
  writeFile(key, otherKey);
  refused("an older database");
  writeFile(key, rightKey);
  ASSERT_TRUE(serve()) << log();
  EXPECT_EQ(login("ann", "pw"), Login::kOnline);
  ASSERT_EQ(stop(), 0);
  EXPECT_EQ(sqlOn(db, "SELECT count(*) FROM meta WHERE name IN ('key check', 'identity')"), 2)
      << "keyed now";
  writeFile(key, otherKey);
  refused("the older database, keyed now");
}

TEST_F(ProcessTest, ALogThatIsNotTheDatabasesOwnIsMovedAsideNotApplied) {
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  const fs::path db = data() / "nuvrocity.db", wal = data() / "nuvrocity.db-wal";
  auto create = [&](const std::string& name) {
    CityTestClient c;
    ASSERT_TRUE(c.connect(port_) && c.start());
    ASSERT_TRUE(c.send(CityCreateUser{name, name + " pw", 0}));
    ASSERT_EQ(c.expect(kCityUserCreated)->byte(), 1);
  };
  // Another database's log, left by a crash; the same key, so only the
  // database's identity tells the two apart.
  const fs::path other = dir_.path() / "other";
  ASSERT_TRUE(
      serve({"--data-dir", other.string(), "--key-file", (data() / "service.key").string()}));
  create("zed");
  EXPECT_EQ(stop(SIGKILL), -1);
  const std::string foreignWal = readFile(other / "nuvrocity.db-wal");
  ASSERT_GT(foreignWal.size(), 32u);
  // This database's own log, left by a crash.
  ASSERT_TRUE(serve());
  create("kim");
  EXPECT_EQ(stop(SIGKILL), -1);
  const std::string dbAtCrash = readFile(db), ownWal = readFile(wal);
  ASSERT_GT(ownWal.size(), 32u);
  std::string badChecksum = ownWal;
  badChecksum[16] ^= 1;  // a salt changed, its checksum not

  const struct Case {
    const char* what;
    std::string wal;
    bool movedAside;
  } cases[] = {
      {"its own log after a crash", ownWal, false},
      {"another database's log", foreignWal, true},
      {"a log whose header checksum is wrong", badChecksum, true},
      {"a log for another page size", withPageSize(ownWal, 1024), true},
      {"not a log at all", std::string(5000, 'x'), true},
  };
  for (const Case& k : cases) {
    for (const auto& f : fs::directory_iterator(data()))
      if (f.path().filename().string().starts_with("nuvrocity.db-")) fs::remove(f.path());
    writeFile(db, dbAtCrash);
    writeFile(wal, k.wal);
    ASSERT_TRUE(serve()) << k.what << "\n" << log();
    EXPECT_EQ(login("ann", "pw"), Login::kOnline) << k.what;
    EXPECT_EQ(login("zed", "zed pw"), Login::kRefused) << k.what << ": never another database's";
    EXPECT_EQ(login("kim", "kim pw"), k.movedAside ? Login::kRefused : Login::kOnline) << k.what;
    const std::string text = log();
    std::vector<fs::path> aside;
    for (const auto& f : fs::directory_iterator(data()))
      if (f.path().filename().string().starts_with("nuvrocity.db-wal.")) aside.push_back(f.path());
    if (k.movedAside) {
      ASSERT_EQ(aside.size(), 1u) << k.what << "\n" << text;
      EXPECT_EQ(readFile(aside[0]), k.wal) << k.what << ": moved, not changed";
      EXPECT_NE(text.find(wal.string() + " does not belong to " + db.string()), std::string::npos)
          << k.what << "\n"
          << text;
      EXPECT_NE(text.find("moved aside to " + aside[0].string()), std::string::npos) << text;
    } else {
      EXPECT_TRUE(aside.empty()) << k.what;
      EXPECT_EQ(text.find("moved aside"), std::string::npos) << k.what << "\n" << text;
    }
    EXPECT_EQ(stop(), 0) << k.what;
  }

  // Neither with nor without the log a whole database: nothing is moved or changed.
  for (const auto& f : fs::directory_iterator(data()))
    if (f.path().filename().string().starts_with("nuvrocity.db-")) fs::remove(f.path());
  damagePage(db, sqlOn(db, "SELECT rootpage FROM sqlite_master WHERE name = 'messages'"));
  writeFile(wal, foreignWal);
  const auto before = filesIn(data());
  const Ran r = run({"--data-dir", data().string(), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("error: cannot start: " + db.string()), std::string::npos) << r.err;
  EXPECT_EQ(filesIn(data()), before);
}

TEST_F(ProcessTest, DisablingAUserEndsItsLiveSessionAtOnce) {
  for (const char* name : {"ann", "bob"}) ASSERT_EQ(addUser(name, "pw\n").status, 0);
  ASSERT_TRUE(serve());
  auto ann = loggedIn(port_, "ann", "pw");
  auto bob = loggedIn(port_, "bob", "pw", "127.0.0.2");
  Ran r = run({"--data-dir", data().string(), "--disable-user", "ANN"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("disabled user ann"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("its live session was ended"), std::string::npos) << r.out;
  const auto notice = ann->expectAs<CityNotice>(20000);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text, "This account has been disabled.");
  EXPECT_TRUE(ann->closedByPeer(20000));
  EXPECT_TRUE(waitForLog("account command: ended the session of ann from 127.0.0.1"));
  EXPECT_EQ(login("ann", "pw"), Login::kRefused);
  // The others go on.
  ASSERT_TRUE(bob->changeFriend("ann", true));
  EXPECT_TRUE(bob->expect(kCityPresence));

  r = run({"--data-dir", data().string(), "--disable-user", "ann"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("it had no live session"), std::string::npos) << r.out;
  ASSERT_EQ(run({"--data-dir", data().string(), "--enable-user", "ann"}).status, 0);
  EXPECT_EQ(login("ann", "pw"), Login::kOnline);
}

TEST_F(ProcessTest, TheAdminSocketIsTheOwnersAndOneDaemonsAtATime) {
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  const fs::path socket = data() / "admin.sock";
  ASSERT_TRUE(serve());
  struct stat st {};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(octal(st.st_mode & 07777), "0600");

  // A second daemon on the same folder leaves the socket to the first.
  const pid_t first = pid_;
  const fs::path firstLog = log_;
  const std::uint16_t firstPort = port_;
  pid_ = -1;
  ASSERT_TRUE(serve());
  EXPECT_NE(log().find("another nuvrocityd answers on " + socket.string() +
                       ": account commands reach that one"),
            std::string::npos)
      << log();
  EXPECT_EQ(stop(), 0);
  pid_ = first;
  log_ = firstLog;
  port_ = firstPort;
  {
    auto ann = loggedIn(port_, "ann", "pw");
    ASSERT_EQ(run({"--data-dir", data().string(), "--disable-user", "ann"}).status, 0);
    EXPECT_TRUE(ann->expectAs<CityNotice>(20000)) << "the first daemon still answers";
  }
  ASSERT_EQ(run({"--data-dir", data().string(), "--enable-user", "ann"}).status, 0);

  // A dead daemon's socket: the command says when the change applies, and
  // the next daemon takes the socket over.
  EXPECT_EQ(stop(SIGKILL), -1);
  ASSERT_TRUE(fs::exists(socket));
  const Ran r = run({"--data-dir", data().string(), "--disable-user", "ann"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the change applies at its next login"), std::string::npos) << r.out;
  ASSERT_EQ(run({"--data-dir", data().string(), "--enable-user", "ann"}).status, 0);
  ASSERT_TRUE(serve());
  auto ann = loggedIn(port_, "ann", "pw");
  ASSERT_EQ(run({"--data-dir", data().string(), "--disable-user", "ann"}).status, 0);
  EXPECT_TRUE(ann->expectAs<CityNotice>(20000)) << log();
  EXPECT_EQ(stop(), 0);
  EXPECT_FALSE(fs::exists(socket)) << "an orderly stop removes it";
}

TEST_F(ProcessTest, APortInUseStopsTheStart) {
  ASSERT_TRUE(serve());
  const std::uint16_t taken = port_;
  const pid_t first = pid_;
  pid_ = -1;
  const Ran r = run({"--data-dir", (dir_.path() / "other").string(), "--listen",
                     "127.0.0.1:" + std::to_string(taken)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot listen on 127.0.0.1:" + std::to_string(taken)), std::string::npos)
      << r.err;
  pid_ = first;
}

TEST_F(ProcessTest, ListensOnEveryAddressGiven) {
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  ASSERT_TRUE(serve({"--listen", "127.0.0.1:0"}));
  const std::string text = log();
  const auto first = text.find("listening on 127.0.0.1:");
  const auto second = text.find("listening on 127.0.0.1:", first + 1);
  ASSERT_NE(second, std::string::npos) << text;
  const auto port2 = static_cast<std::uint16_t>(std::stoi(text.substr(second + 23)));
  CityTestClient c;
  ASSERT_TRUE(c.connect(port2));
  ASSERT_TRUE(c.start());
  EXPECT_EQ(c.login("ann", "pw"), Login::kOnline);
}

// A crowd of users who list each other, gone at once (their program killed,
// a network cut): each link the daemon closes tells the next user's link,
// whose send fails in turn. Those closes must not nest one in another: with
// a small stack a chain of a few hundred would take the daemon down.
TEST_F(ProcessTest, ACrowdThatListsEachOtherAndLeavesAtOnceDoesNotTakeTheDaemonDown) {
  constexpr int kUsers = 1000;
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  ASSERT_TRUE(serve({"--max-new-accounts", "100000", "--max-connections-per-address", "1000"},
                    {"/usr/bin/prlimit", "--stack=262144", "--"}));
  std::vector<std::unique_ptr<CityTestClient>> crowd;
  for (int i = 0; i < kUsers; ++i) {
    const std::string name = "crowd" + std::to_string(i);
    CityTestClient maker;
    ASSERT_TRUE(maker.connect(port_) && maker.start());
    ASSERT_TRUE(maker.send(CityCreateUser{name, "crowd pw", 0}));
    const auto made = maker.expect(kCityUserCreated, 30000);
    ASSERT_TRUE(made && made->byte() == 1) << name;
  }
  for (int i = 0; i < kUsers; ++i) {
    crowd.push_back(std::make_unique<CityTestClient>());
    CityTestClient& c = *crowd.back();
    ASSERT_TRUE(c.connect(port_) && c.start()) << i;
    ASSERT_EQ(c.login("crowd" + std::to_string(i), "crowd pw"), CityTestClient::Login::kOnline);
  }
  // Each lists the one before it, so each close reaches a link of the crowd.
  for (int i = 1; i < kUsers; ++i) {
    ASSERT_TRUE(crowd[static_cast<std::size_t>(i)]->send(
        CityFriendChange{"crowd" + std::to_string(i - 1), 1}));
    ASSERT_TRUE(crowd[static_cast<std::size_t>(i)]->expect(kCityPresence, 30000)) << i;
  }
  // All gone at once: the daemon sees every link reset, and each close finds
  // the next user's link dead.
  kill(pid_, SIGSTOP);
  for (auto& c : crowd) c->reset();
  crowd.clear();
  kill(pid_, SIGCONT);
  ASSERT_TRUE(waitForLog("logout crowd0 from"));
  EXPECT_EQ(login("ann", "pw"), Login::kOnline) << "the daemon serves on";
  EXPECT_EQ(stop(), 0) << log().substr(log().size() > 2000 ? log().size() - 2000 : 0);
}

// Lines holding `text`, and the refusals they and the lines of `kinds`
// ("N more refusals (kind) not logged") say were left out.
struct Told {
  int lines = 0;
  long total = 0;  // the lines and the refusals they say were not logged
};

Told told(const std::string& log, const std::string& text, const std::vector<std::string>& kinds) {
  Told t;
  std::size_t at = 0;
  for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = log.substr(at, end - at);
    if (line.find(text) != std::string::npos) {
      ++t.lines;
      ++t.total;
      if (const auto more = line.find(" (and "); more != std::string::npos)
        t.total += std::stol(line.substr(more + 6));
      continue;
    }
    for (const std::string& kind : kinds)
      if (const auto flushed = line.find(" more refusals (" + kind + ") not logged");
          flushed != std::string::npos)
        t.total += std::stol(line.substr(line.rfind(' ', flushed - 1) + 1));
  }
  return t;
}

TEST_F(ProcessTest, AFloodOfRefusedCreationsWritesFewLinesAndTheStopCountsTheRest) {
  ASSERT_EQ(addUser("ann", "ann pw\n").status, 0);
  ASSERT_TRUE(serve());
  // Fifty links from one address ask again and again for accounts that are
  // refused: a taken name, a name with a space.
  std::vector<std::uint8_t> batch;
  {
    CityTestClient framer;  // every link frames alike before its login
    for (int i = 0; i < 10; ++i) {
      const auto f = framer.frame(1, cityEncode(CityCreateUser{i % 2 ? "ann" : "a b", "pw", 0}));
      batch.insert(batch.end(), f.begin(), f.end());
    }
  }
  std::vector<std::unique_ptr<CityTestClient>> links(50);
  long answered = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 1000 && std::chrono::steady_clock::now() < start + 3s; ++round) {
    for (auto& c : links) {
      if (!c) {
        c = std::make_unique<CityTestClient>();
        if (!c->connect(port_, "127.0.0.7") || !c->start()) {
          c.reset();
          continue;
        }
      }
      if (!c->sendRaw(batch)) c.reset();
    }
    // Every request is answered, or the daemon closes the link.
    for (auto& c : links) {
      for (int answers = 0; c && answers < 10;) {
        const auto m = c->read();
        if (!m) {
          c.reset();
        } else if (m->code == kCityUserCreated) {
          EXPECT_EQ(m->byte(), 0);
          ++answers;
          ++answered;
        }
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  links.clear();
  ASSERT_EQ(stop(), 0);

  const std::string text = log();
  const Told refused =
      told(text, "account creation refused: ", {"account creations", "new accounts"});
  EXPECT_GT(answered, 1000) << "a flood";
  // Each kind at most 20 lines a second: one second more for the start,
  // one for the stop.
  EXPECT_LE(refused.lines, 2 * Log::kRefusalLinesPerSecond * (static_cast<int>(seconds) + 2))
      << answered << " refusals in " << seconds << " s";
  // Not one left untold: what the lines' notes and the stop say was left
  // out adds up to every refusal.
  EXPECT_EQ(refused.total, answered);
  EXPECT_NE(text.find("stopped"), std::string::npos);
}

TEST_F(ProcessTest, RunningOutOfDescriptorsPausesAcceptingAndItResumes) {
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  ASSERT_TRUE(serve({}, {"/usr/bin/prlimit", "--nofile=24:24", "--"}));
  // One link that comes and goes first: in a sanitizer build the first check
  // of an object's type needs a pipe, which a process without a free
  // descriptor cannot make, so the types a closing link meets are met here.
  {
    CityTestClient warmUp;
    ASSERT_TRUE(warmUp.connect(port_));
    ASSERT_TRUE(warmUp.start());
  }
  // Logged in (all but the first asked about the other login), so that they
  // hold descriptors past the share of the links that wait to log in.
  std::vector<std::unique_ptr<CityTestClient>> crowd;
  for (int i = 0; i < 30; ++i) {
    crowd.push_back(std::make_unique<CityTestClient>());
    ASSERT_TRUE(crowd.back()->connect(port_)) << i;  // the kernel completes it either way
    if (!crowd.back()->start()) break;               // not accepted: out of descriptors
    ASSERT_NE(crowd.back()->login("ann", "pw"), Login::kFailed) << i;
  }
  ASSERT_TRUE(waitForLog("accept failed (Too many open files): accepting paused"));
  std::this_thread::sleep_for(1500ms);  // a retry or two, still short
  const std::string text = log();
  const auto once = text.find("accept failed");
  EXPECT_EQ(text.find("accept failed", once + 1), std::string::npos) << "said once\n" << text;
  crowd.clear();
  EXPECT_TRUE(waitForLog("accepting again"));
  EXPECT_EQ(login("ann", "pw"), Login::kOnline);
}

// The test's own open-files limit raised to at least `n`; false when the
// hard limit does not allow it.
bool openFilesAtLeast(rlim_t n) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (r.rlim_cur >= n) return true;
  if (r.rlim_max < n) return false;
  r.rlim_cur = r.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

// The resident memory of `pid` in kB (VmRSS), or -1.
long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Milliseconds left until `until`, at least 1.
int msLeft(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long>(1, left.count()));
}

// A stranger's links: `n` from `addresses` addresses of 127.0.x.0/24, each
// after the hello and 302; they say nothing more. Returns them once each has
// its challenge or has been closed; `held` counts the first.
std::vector<std::unique_ptr<CityTestClient>> idleFlood(std::uint16_t port, int n, int addresses,
                                                       int x, int* held) {
  std::vector<std::unique_ptr<CityTestClient>> flood;
  for (int i = 0; i < n; ++i) {
    auto c = std::make_unique<CityTestClient>();
    const std::string from = "127.0." + std::to_string(x) + "." + std::to_string(i % addresses + 1);
    if (c->connect(port, from) && c->hello()) c->send(CityHello{kCityClientVersion, 2});
    flood.push_back(std::move(c));
  }
  // Not accepted (out of descriptors) is neither: 10 s for all.
  *held = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (auto& c : flood)
    if (c->expect(kCityServerChallenge, msLeft(until))) ++*held;
  return flood;
}

// Honest users, each from an address of its own, log in while a flood holds
// its links (with keep-alives); how many got in within 2 s each.
int honestLogins(std::uint16_t port, int n, std::vector<std::unique_ptr<CityTestClient>>& flood) {
  int in = 0;
  for (int i = 0; i < n; ++i) {
    for (auto& c : flood) c->sendFrame(0, ByteVec{0});
    const auto t0 = std::chrono::steady_clock::now();
    CityTestClient c;
    const bool online = c.connect(port, "127.0.99." + std::to_string(i + 1)) && c.start() &&
                        c.login("honest" + std::to_string(i), "pw") == Login::kOnline;
    if (online && std::chrono::steady_clock::now() - t0 < 2s) ++in;
  }
  return in;
}

// 1,000 links from 20 addresses that say the hello and 302 and then only
// keep-alives: honest users from elsewhere still get in, at once.
TEST_F(ProcessTest, HonestLoginsGetInDuringAFloodOfIdleLinksWaitingToLogIn) {
  ASSERT_TRUE(openFilesAtLeast(1500)) << "the test needs 1,500 open files";
  for (int i = 0; i < 10; ++i) ASSERT_EQ(addUser("honest" + std::to_string(i), "pw\n").status, 0);
  ASSERT_TRUE(serve());
  int held = 0;
  auto flood = idleFlood(port_, 1000, 20, 1, &held);
  const int in = honestLogins(port_, 10, flood);
  std::cout << "flood links held: " << held << "; honest logins within 2 s: " << in << " of 10\n";
  EXPECT_EQ(in, 10) << log().substr(log().size() > 3000 ? log().size() - 3000 : 0);
  EXPECT_TRUE(waitForLog("connection from 127.0.1.1 refused: 20 links from it already wait"));
  // Then the flood, which starts no login, is shown out.
  EXPECT_TRUE(waitForLog("closed: no login started in time"));
}

// With few descriptors the links that wait to log in get half of them;
// past that the idlest link of the busiest address makes room.
TEST_F(ProcessTest, AFloodLeavesHonestLoginsTheirDescriptors) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(addUser("honest" + std::to_string(i), "pw\n").status, 0);
  ASSERT_TRUE(serve({}, {"/usr/bin/prlimit", "--nofile=200:256", "--"}));
  EXPECT_TRUE(waitForLog("open files: up to 256 (raised from 200)")) << log();
  EXPECT_TRUE(waitForLog("at most 128 links may wait to log in")) << log();
  int held = 0;
  auto flood = idleFlood(port_, 300, 8, 2, &held);
  const int in = honestLogins(port_, 10, flood);
  std::cout << "flood links held: " << held << "; honest logins within 2 s: " << in << " of 10\n";
  EXPECT_EQ(in, 10) << log().substr(log().size() > 3000 ? log().size() - 3000 : 0);
  EXPECT_TRUE(waitForLog("closed to make room: 128 links wait to log in"));
}

// A frame's header and most of its body, the rest never sent.
std::vector<std::uint8_t> halfSent(std::vector<std::uint8_t> frame, std::size_t unsent) {
  frame.resize(frame.size() - unsent);
  return frame;
}

// Before its login a link gets no room for more than a login: links that
// send most of a 200 kB frame are closed at its header.
TEST_F(ProcessTest, HalfSentFramesBeforeTheLoginAreRefusedAtTheLoginBound) {
  ASSERT_TRUE(serve());
  const long baseline = residentKb(pid_);
  int closed = 0;
  std::vector<std::unique_ptr<CityTestClient>> links;
  for (int i = 0; i < 400; ++i) {
    auto c = std::make_unique<CityTestClient>();
    ASSERT_TRUE(c->connect(port_, "127.0.4." + std::to_string(i % 20 + 1)) && c->start()) << i;
    c->sendRaw(halfSent(c->frame(1, ByteVec(199900, 'x')), 8));  // may be cut off
    links.push_back(std::move(c));
  }
  const long peak = residentKb(pid_);
  const auto until = std::chrono::steady_clock::now() + 30s;
  for (auto& c : links) closed += c->closedByPeer(msLeft(until)) ? 1 : 0;
  std::cout << "links closed: " << closed << " of 400; daemon " << baseline / 1024 << " MB, then "
            << peak / 1024 << " MB with them\n";
  EXPECT_EQ(closed, 400);
  EXPECT_TRUE(waitForLog("frame of 199927 bytes (at most 8031)"));
  EXPECT_LT(peak - baseline, 16 * 1024) << "kB held";
}

// Logged-in links may send frames of 200 kB; what their half-sent frames
// held goes back to the system when they close, the first time and every
// time after.
TEST_F(ProcessTest, MemoryHeldByHalfSentFramesGoesBackWhenTheirLinksClose) {
  if (NUVRO_HAS_ASAN)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed memory in quarantine";
  constexpr int kLinks = 400;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(addUser("mem" + std::to_string(i), "pw\n").status, 0);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(addUser("stay" + std::to_string(i), "pw\n").status, 0);
  ASSERT_TRUE(serve({"--max-connections-per-address", "1000"}));
  const long baseline = residentKb(pid_);
  // Users who log in meanwhile and stay.
  std::vector<std::unique_ptr<CityTestClient>> staying;
  // Back within a few MB of where it started (the sessions' own bits aside).
  const long margin = std::max(4 * 1024L, baseline / 10);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<CityTestClient>> links;
    for (int i = 0; i < kLinks; ++i) {
      auto c = std::make_unique<CityTestClient>();
      ASSERT_TRUE(c->connect(port_, "127.0.5." + std::to_string(i % 4 + 1)) && c->start()) << i;
      // The first of each account online, the others asked about it (26).
      ASSERT_NE(c->login("mem" + std::to_string(i % 5), "pw"), Login::kFailed) << i;
      ASSERT_TRUE(c->sendRaw(halfSent(c->frame(1, ByteVec(199900, 'x')), 8))) << i;
      links.push_back(std::move(c));
      if (i % 20 == 19)
        staying.push_back(
            loggedIn(port_, "stay" + std::to_string(staying.size()), "pw", "127.0.6.1"));
    }
    // Each link's frame is held, nearly 200 kB a link.
    const long held = baseline + kLinks * 180L;
    auto until = std::chrono::steady_clock::now() + 30s;
    long peak = residentKb(pid_);
    while (peak < held && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      peak = residentKb(pid_);
    }
    ASSERT_GE(peak, held) << "the frames are held";
    for (auto& c : links) c->reset();
    links.clear();
    long after = residentKb(pid_);
    until = std::chrono::steady_clock::now() + 30s;
    while (after > baseline + margin && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
      after = residentKb(pid_);
    }
    std::cout << "round " << round << ": daemon " << baseline / 1024 << " MB, " << peak / 1024
              << " MB with " << kLinks << " half-sent frames, " << after / 1024
              << " MB after they closed\n";
    EXPECT_LE(after, baseline + margin);
  }
}

}  // namespace
}  // namespace nuvro::test
