// nuvrocityd as an operator runs it: the command line and its exit
// statuses, the account commands, serving, SIGTERM and SIGINT, a restart,
// what it leaves on disk, and running short of file descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "city/messages.h"
#include "tests/server/daemon_fixture.h"

extern char** environ;

namespace nuvro::test {
namespace {

using Login = CityTestClient::Login;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

pid_t spawn(std::vector<std::string> args, const fs::path& out, const fs::path& err) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit status of `pid` within `timeoutMs`, or -1 (then it is killed).
int waitExit(pid_t pid, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    const auto until = std::chrono::steady_clock::now() + 20s;
    const std::string marker = "listening on 127.0.0.1:";
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      const std::string text = readFile(log_);
      if (const auto at = text.find(marker);
          at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + marker.size())));
        return true;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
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
        "at most 100 names and a message at most 950 characters"})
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

TEST_F(ProcessTest, AnUnsafeOrMissingKeyFileStopsTheStart) {
  ASSERT_EQ(addUser("ann", "pw\n").status, 0);
  const fs::path key = data() / "service.key";
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  EXPECT_FALSE(serve());
  EXPECT_NE(log().find("has mode 0644"), std::string::npos) << log();

  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  fs::rename(key, dir_.path() / "elsewhere.key");
  EXPECT_FALSE(serve());
  EXPECT_NE(log().find("is missing"), std::string::npos) << log();
  // Named where it is now, it serves.
  ASSERT_TRUE(serve({"--key-file", (dir_.path() / "elsewhere.key").string()}));
  EXPECT_EQ(login("ann", "pw"), Login::kOnline);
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
  std::vector<std::unique_ptr<CityTestClient>> crowd;
  for (int i = 0; i < 30; ++i) {
    crowd.push_back(std::make_unique<CityTestClient>());
    ASSERT_TRUE(crowd.back()->connect(port_)) << i;  // the kernel completes it either way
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

}  // namespace
}  // namespace nuvro::test
