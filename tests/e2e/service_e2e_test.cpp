// The service end to end on loopback: a real nuvrocityd process, headless
// nuvroapp clients as processes, and the client library in this process
// where a test must answer the client's questions itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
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
#include "tests/e2e/service_e2e_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/share_host_env.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ChildProcess;
using test::ServiceEndToEnd;

TEST_F(ServiceEndToEnd, AnAccountIsCreatedFromTheHeadlessClientOnceOnly) {
  ChildProcess& first =
      client({"--create-user", "newbie", "--password-file", passwordFile("newbie-pw")}, "first");
  // The creating run must end by itself with exit code 0 within 20 s.
  EXPECT_EQ(first.wait(20s), 0) << first.output();
  EXPECT_NE(first.output().find("Created the user newbie"), std::string::npos);

  ChildProcess& again =
      client({"--create-user", "NewBie", "--password-file", passwordFile("another-pw")}, "again");
  // Only the letters' case differs from "newbie", yet the name is refused as taken and the run
  // exits with a nonzero code.
  EXPECT_NE(again.wait(20s), 0) << again.output() << service.output();
  EXPECT_NE(again.output().find("is taken"), std::string::npos) << again.output();

  // The first account still logs in with its first password.
  loggedIn("newbie", "newbie-pw", "login");
}

// `nuvroapp --service HOST:PORT` points the program at a service and runs
// it; later runs, given no --service, log in there.
TEST_F(ServiceEndToEnd, TheServiceGivenOnTheCommandLineIsKeptAndTheProgramRunsWithIt) {
  addUser("ann", "ann-pw");
  // Both runs use this folder, so whatever the first run saves is what the second one reads.
  const fs::path data = dir / "client-ann";
  const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
  {
    ChildProcess pointed;
    ASSERT_TRUE(pointed.start(
        {NUVRO_APP_BINARY, "--headless", "--data-dir", data.string(), "--service", target},
        dir / "pointed.log", env));
    EXPECT_TRUE(pointed.waitFor("NuvroApp running without windows", 20s))
        << "it runs, not only saves\n"
        << pointed.output();
    // SIGTERM must end the run with exit code 0, not by the signal.
    EXPECT_EQ(pointed.stop(SIGTERM), 0) << pointed.output();
  }
  ChildProcess later;
  // No --service is given here, so the login can reach the service only through what the first run
  // saved.
  ASSERT_TRUE(later.start({NUVRO_APP_BINARY, "--headless", "--data-dir", data.string(), "--login",
                           "ann", "--password-file", passwordFile("ann-pw")},
                          dir / "later.log", env));
  EXPECT_TRUE(later.waitFor("[NuvroCity] Logged in as ann", 20s)) << later.output();
  EXPECT_EQ(later.stop(SIGTERM), 0) << later.output();
}

TEST_F(ServiceEndToEnd, TheSameUserElsewhereTakesTheSessionOverWithoutALoop) {
  addUser("ann", "secret");
  addUser("bob", "hunter2");
  ChildProcess& ann = loggedIn("ann", "secret", "ann");
  ChildProcess& bob = loggedIn("bob", "hunter2", "bob");
  // Only this second login of ann gets --yes.
  ChildProcess& ann2 = loggedIn("ann", "secret", "ann2", {"--yes"});
  EXPECT_TRUE(ann.waitFor(kMsgLoggedOutElsewhere, 30s)) << ann.output();
  // Neither comes back for the session: no reconnect after 15 s.
  std::this_thread::sleep_for(16s);
  // A single "Logged in" line for ann, and for ann2, means neither logged in a second time during
  // the wait.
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
  // SIGKILL gives the service no chance to close its links in order, so the clients must notice
  // the drop by themselves.
  service.stop(SIGKILL);
  for (ChildProcess* c : {&ann, &bob})
    EXPECT_TRUE(c->waitFor("The connection to NuvroCity has been terminated on", 30s))
        << c->output();
  std::this_thread::sleep_for(2s);
  // The time limit below is measured from this restart, not from the drop.
  const auto restart = std::chrono::steady_clock::now();
  ASSERT_TRUE(startService());
  for (ChildProcess* c : {&ann, &bob}) {
    EXPECT_TRUE(c->waitFor("Re-Connected to NuvroCity on", 17s)) << c->output();
    // The count of 2 waits for a second login line, since each client already logged in once
    // before the restart.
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
    // The base SetUp starts the service first, so `port` is known before the client is pointed at
    // it.
    ServiceEndToEnd::SetUp();
    s.deps = {&prefs, &alerts, &dialogs, &clock, &ui};
    s.host = "127.0.0.1";
    s.port = port;
  }
  void TearDown() override {
    // The library logs out before the base TearDown stops the service.
    serviceLogout(s);
    ServiceEndToEnd::TearDown();
  }
  // Calls serviceTick with 1 ms pauses until `done` is true, returning false once `limit` has
  // passed. Responses, dialogs and callbacks happen only within these ticks.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      serviceTick(s);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool login(const std::string& name, const std::string& password) {
    // Clearing the flag keeps a login from an earlier session from satisfying the next wait.
    loggedInNow = false;
    s.forms.login.userName = name;
    maskedSetStored(s.forms.login.password, password, kLoginPasswordMax);
    return loginButton(s);
  }

  class Ui : public ServiceUi {
   public:
    // Holds a reference to the fixture's flag and sets it on each loggedIn callback; userRefused
    // only counts calls.
    explicit Ui(bool& flag) : flag_(flag) {}
    void loggedIn(const std::vector<ServiceFriend>&) override { flag_ = true; }
    void userRefused(const std::string&) override { ++refusedCreations; }
    int refusedCreations = 0;

   private:
    bool& flag_;
  };
  bool loggedInNow = false;
  PrefsStore prefs;
  RecordingAlertSink alerts;
  ScriptedDialogs dialogs;
  SteadyClock clock;
  Ui ui{loggedInNow};
  // Declared last, so it is destroyed before the fakes its deps point to.
  ServiceClient s;
};

TEST_F(ServiceLibraryEndToEnd, ThreeRefusalsEndTheConnection) {
  addUser("ann", "secret");
  ASSERT_TRUE(login("ann", "wrong1"));
  for (const char* next : {"wrong2", "wrong3"}) {
    // Waits for the refusal message before the next wrong password is tried.
    ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); })) << next;
    EXPECT_EQ(dialogs.messages().back(), kMsgIncorrectLogin);
    // Clearing shown makes the next pump wait for a new message rather than this one.
    dialogs.shown.clear();
    ASSERT_TRUE(login("ann", next));
  }
  // The answer is queued before the third refusal, which asks a question.
  dialogs.questionAnswers = {kAnswerNo};
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_EQ(dialogs.shown.front().text, kMsgThreeRefusals);
  // After the answer No, the client does not plan to reconnect.
  EXPECT_FALSE(s.autoReconnect);
}

// Create New User with a taken name, its refusal read, then Login on the link
// the creation left open: the login goes out at once and is answered, the
// right password logging in and a wrong one refused.
TEST_F(ServiceLibraryEndToEnd, ALoginAfterARefusedAccountCreationIsAnsweredAtOnce) {
  addUser("eve", "eve-secret");
  const struct {
    const char* password;
    bool logsIn;
  } cases[] = {{"eve-secret", true}, {"not-her-password", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    dialogs.shown.clear();
    ui.refusedCreations = 0;
    CreateUserForm& f = s.forms.createUser;
    // The form is reset on each pass, so nothing carries over from the previous case.
    f = CreateUserForm{};
    f.userName = "eve";
    maskedSetStored(f.password, "another-pw", kLoginPasswordMax);
    maskedSetStored(f.confirm, "another-pw", kLoginPasswordMax);
    ASSERT_TRUE(createUserButton(s));
    // Both the refusal callback and the dialog must arrive before the login is tried.
    ASSERT_TRUE(pump([&] { return ui.refusedCreations > 0 && !dialogs.messages().empty(); }));
    EXPECT_NE(dialogs.messages().back().find("is taken"), std::string::npos)
        << dialogs.messages().back();
    ASSERT_TRUE(serviceConnected(s)) << "the refused creation leaves its link open";

    dialogs.shown.clear();
    ASSERT_TRUE(login("eve", c.password));
    // The service holds an unanswered link for 120 s: well before that.
    ASSERT_TRUE(pump([&] { return loggedInNow || !dialogs.messages().empty(); }, 20s))
        << "the login never went out";
    EXPECT_EQ(loggedInNow, c.logsIn);
    if (!c.logsIn) EXPECT_EQ(dialogs.messages().back(), kMsgIncorrectLogin);
    // Logging out lets the next case begin without a session.
    serviceLogout(s);
  }
}

TEST_F(ServiceLibraryEndToEnd, AFirstLoginSetsANewPasswordAndOnlyItWorksAfter) {
  // true adds --must-change-password, and the queued prompt answer supplies the new password.
  addUser("cat", "temporary", true);
  dialogs.promptAnswers = {std::string("chosen")};
  ASSERT_TRUE(login("cat", "temporary"));
  ASSERT_TRUE(pump([&] { return loggedInNow && s.password == "chosen"; }));
  std::this_thread::sleep_for(300ms);  // the service stores it
  // Ticks on for 300 ms without a stop condition, so the client keeps working while the change
  // settles.
  pump([] { return false; }, 300ms);
  serviceLogout(s);

  ASSERT_TRUE(login("cat", "temporary"));
  ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); }));
  EXPECT_EQ(dialogs.messages().back(), kMsgIncorrectLogin) << "the old password is gone";
  serviceLogout(s);
  ASSERT_TRUE(login("cat", "chosen"));
  EXPECT_TRUE(pump([&] { return loggedInNow; }));
  // shown is never cleared in this test, so the count covers dialogs from all three logins.
  EXPECT_EQ(dialogs.shown.size(), 2u) << "no second first-login prompt";
}

TEST_F(ServiceLibraryEndToEnd, AfterAPasswordChangeOnlyTheNewOneLogsIn) {
  addUser("dan", "before");
  ASSERT_TRUE(login("dan", "before"));
  ASSERT_TRUE(pump([&] { return loggedInNow; }));
  ChangePasswordForm& f = s.forms.changePassword;
  // The three fields take the current password, the new one, and its confirmation.
  maskedSetStored(f.current, "before", kLoginPasswordMax);
  maskedSetStored(f.fresh, "after-change", kLoginPasswordMax);
  maskedSetStored(f.confirm, "after-change", kLoginPasswordMax);
  ASSERT_TRUE(changePasswordButton(s));
  // The client's stored password changes only once the change has gone through.
  ASSERT_TRUE(pump([&] { return s.password == "after-change"; }));
  pump([] { return false; }, 300ms);
  EXPECT_TRUE(serviceConnected(s)) << "the session goes on under the new key";
  ASSERT_FALSE(dialogs.messages().empty());
  EXPECT_EQ(dialogs.messages().back(), kMsgPasswordChanged);
  dialogs.shown.clear();
  serviceLogout(s);

  // The old password is now refused.
  ASSERT_TRUE(login("dan", "before"));
  ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); }));
  EXPECT_EQ(dialogs.messages().back(), kMsgIncorrectLogin);
  serviceLogout(s);
  ASSERT_TRUE(login("dan", "after-change"));
  EXPECT_TRUE(pump([&] { return loggedInNow; }));
}

}  // namespace
}  // namespace nuvro
