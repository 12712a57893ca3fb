// The service end to end on loopback: a real nuvrocityd process, headless
// nuvroapp clients as processes, and the client library in this process
// where a test must answer the client's questions itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/prefs.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "service/login.h"
#include "service/service_client.h"
#include "tests/support/child_process.h"
#include "tests/support/share_host_env.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ChildProcess;

bool portAnswers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class ServiceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("nuvro-service-e2e-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "service");
    port = test::freePort();
    target = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(startService());
  }
  void TearDown() override {
    for (auto& c : clients) c->stop();
    service.stop();
    fs::remove_all(dir);
  }

  bool startService(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {NUVRO_DAEMON_BINARY, "--data-dir", (dir / "service").string(),
                                     "--listen", target};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!service.start(args, dir / ("service-" + std::to_string(++serviceRuns) + ".log")))
      return false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!portAnswers(port))
      if (std::chrono::steady_clock::now() > until) return false;
    return true;
  }

  std::string passwordFile(const std::string& password) {
    const fs::path f = dir / ("pw-" + std::to_string(++files));
    std::ofstream(f) << password << "\n";
    return f.string();
  }

  // Adds an account through the daemon's own command line (another run on
  // the same data folder, while the service runs: the store is shared).
  void addUser(const std::string& name, const std::string& password, bool mustChange = false) {
    ChildProcess admin;
    std::vector<std::string> args = {
        NUVRO_DAEMON_BINARY, "--data-dir",          (dir / "service").string(), "--add-user", name,
        "--password-file",   passwordFile(password)};
    if (mustChange) args.push_back("--must-change-password");
    ASSERT_TRUE(admin.start(args, dir / "admin.log"));
    ASSERT_EQ(admin.wait(10s), 0) << admin.output();
  }

  // A headless client process.
  ChildProcess& client(const std::vector<std::string>& extra, const std::string& name) {
    clients.push_back(std::make_unique<ChildProcess>());
    const fs::path data = dir / ("client-" + name);
    fs::create_directories(data);
    std::vector<std::string> args = {NUVRO_APP_BINARY, "--headless", "--data-dir",
                                     data.string(),    "--service",  target};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(clients.back()->start(args, dir / ("client-" + name + ".log"),
                                      {"QT_QPA_PLATFORM=offscreen"}));
    return *clients.back();
  }

  ChildProcess& loggedIn(const std::string& user, const std::string& password,
                         const std::string& name, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--login", user, "--password-file", passwordFile(password)});
    ChildProcess& c = client(extra, name);
    EXPECT_TRUE(c.waitFor("[NuvroCity] Logged in as " + user, 15s)) << c.output();
    return c;
  }

  fs::path dir;
  std::uint16_t port = 0;
  std::string target;
  ChildProcess service;
  int serviceRuns = 0;
  int files = 0;
  std::vector<std::unique_ptr<ChildProcess>> clients;
};

TEST_F(ServiceEndToEnd, AnAccountIsCreatedFromTheHeadlessClientOnceOnly) {
  ChildProcess& first =
      client({"--create-user", "newbie", "--password-file", passwordFile("pw1")}, "first");
  EXPECT_EQ(first.wait(20s), 0) << first.output();
  EXPECT_NE(first.output().find("Created the user newbie"), std::string::npos);

  ChildProcess& again =
      client({"--create-user", "NewBie", "--password-file", passwordFile("x")}, "again");
  EXPECT_NE(again.wait(20s), 0) << again.output() << service.output();
  EXPECT_NE(again.output().find("is taken"), std::string::npos) << again.output();

  loggedIn("newbie", "pw1", "login");
}

TEST_F(ServiceEndToEnd, TheSameUserElsewhereTakesTheSessionOverWithoutALoop) {
  addUser("ann", "secret");
  addUser("bob", "hunter2");
  ChildProcess& ann = loggedIn("ann", "secret", "ann");
  ChildProcess& bob = loggedIn("bob", "hunter2", "bob");
  ChildProcess& ann2 = loggedIn("ann", "secret", "ann2", {"--yes"});
  EXPECT_TRUE(ann.waitFor(kMsgLoggedOutElsewhere, 5s)) << ann.output();
  // Neither comes back for the session: no reconnect after 15 s.
  std::this_thread::sleep_for(16s);
  EXPECT_EQ(ann.count("[NuvroCity] Logged in"), 1) << ann.output();
  EXPECT_EQ(ann.count("Re-Connected"), 0);
  EXPECT_EQ(ann2.count("[NuvroCity] Logged in"), 1) << ann2.output();
  EXPECT_EQ(ann2.count("terminated"), 0) << ann2.output();
  EXPECT_EQ(bob.count("terminated"), 0) << "another user is not touched";
}

TEST_F(ServiceEndToEnd, ClientsComeBackByThemselvesAfterTheServiceRestarts) {
  addUser("ann", "secret");
  addUser("bob", "hunter2");
  ChildProcess& ann = loggedIn("ann", "secret", "ann");
  ChildProcess& bob = loggedIn("bob", "hunter2", "bob");
  service.stop(SIGKILL);
  for (ChildProcess* c : {&ann, &bob})
    EXPECT_TRUE(c->waitFor("The connection to NuvroCity has been terminated on", 5s))
        << c->output();
  std::this_thread::sleep_for(2s);
  const auto restart = std::chrono::steady_clock::now();
  ASSERT_TRUE(startService());
  for (ChildProcess* c : {&ann, &bob}) {
    EXPECT_TRUE(c->waitFor("Re-Connected to NuvroCity on", 17s)) << c->output();
    EXPECT_TRUE(c->waitFor("[NuvroCity] Logged in as", 5s, 2)) << c->output();
  }
  const auto took = std::chrono::steady_clock::now() - restart;
  EXPECT_LE(took, 17s) << "one attempt every 15 s";
}

// The client library in this process against the real service: the test
// answers its questions.
class ServiceLibraryEndToEnd : public ServiceEndToEnd {
 protected:
  void SetUp() override {
    ServiceEndToEnd::SetUp();
    s.deps = {&prefs, &alerts, &dialogs, &clock, &ui};
    s.host = "127.0.0.1";
    s.port = port;
  }
  void TearDown() override {
    serviceLogout(s);
    ServiceEndToEnd::TearDown();
  }
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      serviceTick(s);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool login(const std::string& name, const std::string& password) {
    loggedInNow = false;
    s.forms.login.userName = name;
    maskedSetStored(s.forms.login.password, password, kLoginPasswordMax);
    return loginButton(s);
  }

  class Ui : public ServiceUi {
   public:
    explicit Ui(bool& flag) : flag_(flag) {}
    void loggedIn(const std::vector<ServiceFriend>&) override { flag_ = true; }

   private:
    bool& flag_;
  };
  bool loggedInNow = false;
  PrefsStore prefs;
  RecordingAlertSink alerts;
  ScriptedDialogs dialogs;
  SteadyClock clock;
  Ui ui{loggedInNow};
  ServiceClient s;
};

TEST_F(ServiceLibraryEndToEnd, ThreeRefusalsEndTheConnection) {
  addUser("ann", "secret");
  ASSERT_TRUE(login("ann", "wrong1"));
  for (const char* next : {"wrong2", "wrong3"}) {
    ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); })) << next;
    EXPECT_EQ(dialogs.messages().back(), kMsgIncorrectLogin);
    dialogs.shown.clear();
    ASSERT_TRUE(login("ann", next));
  }
  dialogs.questionAnswers = {kAnswerNo};
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_EQ(dialogs.shown.front().text, kMsgThreeRefusals);
  EXPECT_FALSE(s.autoReconnect);
}

TEST_F(ServiceLibraryEndToEnd, AFirstLoginSetsANewPasswordAndOnlyItWorksAfter) {
  addUser("cat", "temporary", true);
  dialogs.promptAnswers = {std::string("chosen")};
  ASSERT_TRUE(login("cat", "temporary"));
  ASSERT_TRUE(pump([&] { return loggedInNow && s.password == "chosen"; }));
  std::this_thread::sleep_for(300ms);  // the service stores it
  pump([] { return false; }, 300ms);
  serviceLogout(s);

  ASSERT_TRUE(login("cat", "temporary"));
  ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); }));
  EXPECT_EQ(dialogs.messages().back(), kMsgIncorrectLogin) << "the old password is gone";
  serviceLogout(s);
  ASSERT_TRUE(login("cat", "chosen"));
  EXPECT_TRUE(pump([&] { return loggedInNow; }));
  EXPECT_EQ(dialogs.shown.size(), 2u) << "no second first-login prompt";
}

TEST_F(ServiceLibraryEndToEnd, AfterAPasswordChangeOnlyTheNewOneLogsIn) {
  addUser("dan", "before");
  ASSERT_TRUE(login("dan", "before"));
  ASSERT_TRUE(pump([&] { return loggedInNow; }));
  ChangePasswordForm& f = s.forms.changePassword;
  maskedSetStored(f.current, "before", kLoginPasswordMax);
  maskedSetStored(f.fresh, "after", kLoginPasswordMax);
  maskedSetStored(f.confirm, "after", kLoginPasswordMax);
  ASSERT_TRUE(changePasswordButton(s));
  ASSERT_TRUE(pump([&] { return s.password == "after"; }));
  pump([] { return false; }, 300ms);
  EXPECT_TRUE(serviceConnected(s)) << "the session goes on under the new key";
  serviceLogout(s);

  ASSERT_TRUE(login("dan", "before"));
  ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); }));
  EXPECT_EQ(dialogs.messages().back(), kMsgIncorrectLogin);
  serviceLogout(s);
  ASSERT_TRUE(login("dan", "after"));
  EXPECT_TRUE(pump([&] { return loggedInNow; }));
}

}  // namespace
}  // namespace nuvro
