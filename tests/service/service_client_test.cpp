// The service client against a scripted service on a loopback link: the
// connection and its first message, the session start with both proofs and
// the key switch, refused logins, the service's other login results, the end
// of a connection and the reconnect, and messages that break the rules.
#include "service/service_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/prefs.h"
#include "city/session.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "service/login.h"
#include "tests/service/scripted_service.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

using namespace std::chrono_literals;
using test::Msg;
using test::ScriptedService;
using test::ServiceClientTest;
using test::UiRecorder;

// The first message after connecting is the hello; take waits for it by code and removes it from
// the service's queue, and fields holds only the bytes after the 16-bit code, so the test pins
// exactly those three bytes.
TEST_F(ServiceClientTest, FirstMessageIs302WithTheVersion) {
  ASSERT_NE(serviceConnect(s), nullptr);
  const Msg hello = take(kCityHello);
  EXPECT_EQ(hello.fields, (ByteVec{0, 50, 2}));
}

// A second scripted service binds kServicePortSecond; with s.port set to 0 the fixture's own
// ephemeral-port service is never dialled, and the test is skipped when that fixed port cannot be
// bound.
TEST_F(ServiceClientTest, WithoutAPortItTries80Then13013) {
  ScriptedService second;
  if (!cmListenTcp(second.cm, kServicePortSecond)) GTEST_SKIP() << "port 13013 is taken here";
  s.port = 0;  // 80 is refused on 127.0.0.1 here: nothing listens there
  ASSERT_NE(serviceConnect(s), nullptr);
  // pump ticks only the client and the fixture's service, so the second manager is ticked inside
  // the predicate; without that it would never accept or read and the wait would run out after 30
  // s.
  EXPECT_TRUE(pump([&] {
    cmTick(second.cm);
    return !second.got.empty();
  }));
  EXPECT_EQ(second.got.front().code, kCityHello);
}

// After logIn the service sends and receives under the password's key, so this friends list only
// reaches the client, and the client's 150 only reads, if both sides switched keys in the same
// order.
TEST_F(ServiceClientTest, SessionStartProvesBothSidesAndSwitchesKeys) {
  logIn();
  service.send(CityFriendsList{{{"bob", 1}, {"cat", 0}}, 42, "198.51.100.7"});
  const Msg seen = take(kCityFriendsListSeen);
  EXPECT_EQ(seen.fields, (ByteVec{2, 0})) << "150 goes out under the switched key, and arrives";
  // Both values come straight from the friends list just sent: user number 42 and the public
  // address.
  EXPECT_EQ(s.userNumber, 42u);
  EXPECT_EQ(s.publicAddress, "198.51.100.7");
  EXPECT_TRUE(s.autoReconnect) << "a completed login reconnects after a loss";
  EXPECT_TRUE(s.link.serverProven);
  EXPECT_TRUE(s.link.receiveKeySwitched);
  ASSERT_FALSE(ui.events.empty());
  // UiRecorder writes the size of the friends vector, so two entries (bob and cat) give
  // "loggedIn:2".
  EXPECT_EQ(ui.events.back(), "loggedIn:2");
}

// The client's challenge only comes after an accepting login result, so the result must be sent
// before taking it.
TEST_F(ServiceClientTest, ClientChallengeCannotBeGuessedFromTheClock) {
  startLogin("ann", "secret");
  take(kCityClientProof);
  service.send(CityLoginResult{1});
  const std::string c = take<CityClientChallenge>().challenge;
  // asctime's 24 characters and line feed, the tick count, 32 hex digits.
  EXPECT_TRUE(std::regex_match(
      c, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\\n"
                    "100000[0-9a-f]{32}")))
      << c;
}

// The steps of acceptLogin up to the server proof, with a wrong proof; the service switches its
// receive key after taking the client's key switch, and keeps its send key, since no server key
// switch goes out here.
TEST_F(ServiceClientTest, AServiceWhoseProofIsWrongIsCalledOutButTheSessionGoesOn) {
  startLogin("ann", "secret");
  take(kCityClientProof);
  service.send(CityLoginResult{1});
  take(kCityClientChallenge);
  take(kCityClientKeySwitch);
  cmSetRecvKey(*service.link, cityKeyText("secret"));
  service.send(CityServerProof{"not the proof"});
  // Waits for the first dialog message; settle then gives any later one time to arrive, so the
  // count of exactly one below means something.
  ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); }));
  settle();  // for anything more it would say
  EXPECT_FALSE(s.link.serverProven);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0], kMsgServiceHacker);
  EXPECT_TRUE(serviceConnected(s));
}

// From the Login button on, the login window says that it is logging in and
// the button waits; then it says how the login ended when no box did.
TEST_F(ServiceClientTest, TheLoginWindowSaysItIsLoggingInAndHowTheLoginEnded) {
  // Each case runs a fresh login in the same fixture, so queued messages, the old link and shown
  // dialogs are cleared first; alerts are cumulative, so their count is taken as a snapshot
  // instead.
  enum class Then { kAccepted, kRefused, kLinkClosed, kNoAnswer };
  const struct {
    Then then;
    const char* status;
    bool busy;
    bool connected;
  } cases[] = {
      {Then::kAccepted, kMsgLoggingIn, true, true},  // until the friends list hides it
      {Then::kRefused, kMsgIncorrectLogin, false, true},
      {Then::kLinkClosed, kMsgLoginCut, false, false},
      {Then::kNoAnswer, kMsgLoginNoAnswer, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service.got.clear();
    // Nulling link makes startLogin wait for the new connection's bind instead of using the
    // previous case's link.
    service.link = nullptr;
    dialogs.shown.clear();
    const std::size_t alertsBefore = alerts.texts().size();
    startLogin("ann", "secret");
    // Checked right after the press, before the service has answered anything.
    EXPECT_EQ(s.forms.login.status, kMsgLoggingIn);
    EXPECT_TRUE(s.forms.login.busy);
    take(kCityClientProof);
    switch (c.then) {
      case Then::kAccepted:
        // Accepted: the client sends its key switch after the result; its challenge stays in the
        // queue and is cleared by the next case.
        service.send(CityLoginResult{1});
        take(kCityClientKeySwitch);
        break;
      case Then::kRefused:
        service.send(CityLoginResult{0});
        ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); }));
        break;
      case Then::kLinkClosed:
        // Closing from the service's side; the link is nulled so nothing later in the case sends
        // on a closed connection.
        cmClose(service.link);
        service.link = nullptr;
        ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
        break;
      case Then::kNoAnswer:
        // The ManualClock is moved to one millisecond short of kServiceLoginAnswerMs while settle
        // runs real ticks; the client must still hold on, then two more milliseconds put it one
        // past the limit, e.g. a total of kServiceLoginAnswerMs + 1.
        clock.advance(kServiceLoginAnswerMs - 1);
        settle();
        EXPECT_TRUE(serviceConnected(s)) << "not given up early";
        clock.advance(2);
        ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
        break;
    }
    EXPECT_EQ(s.forms.login.status, c.status);
    EXPECT_EQ(s.forms.login.busy, c.busy);
    EXPECT_EQ(serviceConnected(s), c.connected);
    // Compared with the snapshot, not with zero, because earlier cases leave their alerts in the
    // sink.
    EXPECT_EQ(alerts.texts().size(), alertsBefore)
        << "a login that never got in is no news for Alert Messages";
    // Logout ends every case, including those already disconnected, and settle lets the close land
    // before the next case dials.
    serviceLogout(s);
    settle();
  }
}

// The service may replace its challenge before judging the answer (when the
// proof would be too short to judge by): the new one is answered too.
TEST_F(ServiceClientTest, AChallengeThatReplacesAnAnsweredOneIsAnswered) {
  // A second challenge arrives after the first proof; the client answers it over the new text, and
  // busy stays set because no login result has come.
  startLogin("ann", "secret");
  EXPECT_EQ(take<CityClientProof>().proof, cityProof("server challenge", "ann", "secret"));
  service.send(CityServerChallenge{"another challenge"});
  EXPECT_EQ(take<CityClientProof>().proof, cityProof("another challenge", "ann", "secret"));
  EXPECT_TRUE(s.forms.login.busy);
}

// A refused Create New User leaves its link open with the service's
// challenge unanswered: a login on it answers that challenge at once.
TEST_F(ServiceClientTest, ALoginOnTheLinkOfARefusedCreationAnswersItsChallengeAtOnce) {
  // The creation form uses "another" as its password, different from the "secret" the later login
  // uses, so the proof shows which password was taken.
  CreateUserForm& f = s.forms.createUser;
  f.userName = "ann";
  maskedSetStored(f.password, "another", kLoginPasswordMax);
  maskedSetStored(f.confirm, "another", kLoginPasswordMax);
  ASSERT_TRUE(createUserButton(s));
  take(kCityHello);
  take(kCityCreateUser);
  // A creation link does not answer challenges, so this one is left pending on the link when the
  // refusal arrives.
  service.send(CityServerChallenge{"creation link"});
  service.send(CityUserCreated{0, "ann"});
  ASSERT_TRUE(pump([&] {
    return std::find(ui.events.begin(), ui.events.end(), "refused:ann") != ui.events.end();
  }));
  s.forms.login.userName = "ann";
  maskedSetStored(s.forms.login.password, "secret", kLoginPasswordMax);
  // No new hello is taken: the login reuses the open creation link and answers its stored
  // challenge with the login form's password.
  ASSERT_TRUE(loginButton(s));
  EXPECT_EQ(take<CityClientProof>().proof, cityProof("creation link", "ann", "secret"));
  EXPECT_EQ(s.forms.login.status, kMsgLoggingIn);
  // A second press while the answer is on its way sends nothing more.
  ASSERT_TRUE(loginButton(s));
  settle();
  for (const auto& m : service.got) EXPECT_NE(m.code, kCityClientProof);
}

// Alert Messages tells of a session lost, not of what the user did nor of
// a link that never logged in.
TEST_F(ServiceClientTest, OnlyALostSessionIsReportedAsTerminated) {
  // rfind with position 0 is a prefix test, so only lines that begin with the terminated text are
  // counted.
  const auto terminatedLines = [&] {
    int n = 0;
    for (const auto& t : alerts.texts())
      n += t.rfind("The connection to NuvroCity has been terminated on ", 0) == 0 ? 1 : 0;
    return n;
  };
  // Counting "ended" events lets each case wait for one more than it started with.
  const auto ended = [&] { return std::count(ui.events.begin(), ui.events.end(), "ended"); };
  const struct {
    const char* what;
    std::function<void()> end;
    int lines;
  } cases[] = {
      {"Logout", [&] { serviceLogout(s); }, 0},
      {"declined the other location",
       [&] {
         // The queued No answers the question about the other location.
         dialogs.questionAnswers = {kAnswerNo};
         service.send(CityLoggedInElsewhere{});
       },
       0},
      {"first-login prompt cancelled",
       [&] {
         // nullopt stands for a cancelled prompt.
         dialogs.promptAnswers = {std::nullopt};
         service.send(CityFirstLogin{});
       },
       0},
      {"the service went away",
       [&] {
         cmClose(service.link);
         service.link = nullptr;
       },
       1},
  };
  // Each case resets the queue and link, logs in again, ends the session its own way, waits for
  // the new "ended" event and counts only the terminated lines it added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.got.clear();
    service.link = nullptr;
    const int before = terminatedLines();
    const auto endsBefore = ended();
    logIn();
    c.end();
    ASSERT_TRUE(pump([&] { return ended() > endsBefore; }));
    EXPECT_EQ(terminatedLines() - before, c.lines);
    // Cleared so the case that lost its link does not dial back while the next case sets up its
    // own login.
    s.autoReconnect = false;
    serviceLogout(s);
    settle();
  }
  // A completed account creation closes its link without a line either.
  service.got.clear();
  service.link = nullptr;
  const int before = terminatedLines();
  CreateUserForm& f = s.forms.createUser;
  f.userName = "newbie";
  maskedSetStored(f.password, "newbie-pw", kLoginPasswordMax);
  maskedSetStored(f.confirm, "newbie-pw", kLoginPasswordMax);
  // No hello is taken here: take finds the create message by its code and leaves the hello behind
  // in the queue.
  ASSERT_TRUE(createUserButton(s));
  take(kCityCreateUser);
  // An accepted creation closes the link from the client's side, and no terminated line may
  // follow.
  service.send(CityUserCreated{1, "newbie"});
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_EQ(terminatedLines(), before);
}

// Two refusals on one connection: each shows kMsgIncorrectLogin, and each retry's proof is over
// the stored "server challenge" with the newly typed password, with no new hello.
TEST_F(ServiceClientTest, RefusalsAnswerTheStoredChallengeAndTheThirdCloses) {
  startLogin("ann", "wrong");
  take(kCityClientProof);
  for (int refusal = 1; refusal <= 2; ++refusal) {
    service.send(CityLoginResult{0});
    // The dialog count must reach the refusal number, first 1 then 2.
    ASSERT_TRUE(
        pump([&] { return dialogs.messages().size() == static_cast<std::size_t>(refusal); }));
    EXPECT_EQ(dialogs.messages().back(), kMsgIncorrectLogin);
    // The user tries again: the same connection, the stored challenge.
    maskedSetStored(s.forms.login.password, "wrong again", kLoginPasswordMax);
    ASSERT_TRUE(loginButton(s));
    EXPECT_EQ(take<CityClientProof>().proof, cityProof("server challenge", "ann", "wrong again"));
  }
  // A No is queued for any question that follows the third refusal; the client then closes, with
  // four dialogs in all: two incorrect-login messages, kMsgThreeRefusals and kMsgCreateLater.
  dialogs.questionAnswers = {kAnswerNo};
  service.send(CityLoginResult{0});
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  ASSERT_EQ(dialogs.shown.size(), 4u);
  EXPECT_EQ(dialogs.shown[2].text, kMsgThreeRefusals);
  EXPECT_EQ(dialogs.shown[3].text, kMsgCreateLater);
  EXPECT_FALSE(s.autoReconnect);
}

// A login from the Login button asks, whether or not auto-reconnect is set
// by then (the reconnect's own case is below).
TEST_F(ServiceClientTest, LoggedInElsewhereAsksOnALoginTheUserStarted) {
  // reconnecting sets autoReconnect before the notice; Yes keeps the link and sends 27, No closes
  // it whether or not auto-reconnect is armed.
  const struct {
    bool reconnecting;
    int answer;
    bool sends27, closes;
  } cases[] = {{false, kAnswerYes, true, false},
               {false, kAnswerNo, false, true},
               {true, kAnswerNo, false, true}};
  for (const auto& c : cases) {
    service.got.clear();
    service.link = nullptr;
    s.autoReconnect = false;
    dialogs.shown.clear();
    startLogin("ann", "secret");
    take(kCityClientProof);
    // Set only after the proof, so the flag is as the case wants when the other-location notice is
    // read.
    s.autoReconnect = c.reconnecting;
    dialogs.questionAnswers = {c.answer};
    service.send(CityLoggedInElsewhere{});
    const auto got27 = [&] {
      return std::any_of(service.got.begin(), service.got.end(),
                         [](const Msg& m) { return m.code == kCityLogOthersOff; });
    };
    // The answer shows as a 27 sent or the link closed.
    ASSERT_TRUE(pump([&] { return got27() || !serviceConnected(s); }));
    settle();
    const bool sent27 = got27();
    EXPECT_EQ(sent27, c.sends27);
    EXPECT_EQ(!serviceConnected(s), c.closes);
    // Exactly one dialog: the question itself.
    EXPECT_EQ(dialogs.shown.size(), 1u);
    if (serviceConnected(s)) serviceLogout(s);
    settle();
  }
}

// The service tells of another location only after the login is accepted
// and the keys are switched, when the client has armed its reconnect
// already: a login the user started still asks, a reconnect after a loss
// takes the session back without a question.
TEST_F(ServiceClientTest, LoggedInElsewhereAfterAFullLoginAsksUnlessItIsAReconnect) {
  // The reconnect case drops the link after a full login; the client dials back by itself, and the
  // service replays the start only up to the client's key switch, so its sends stay under the
  // default key.
  const struct {
    bool reconnect;
    int answer;
    bool sends27;
  } cases[] = {{false, kAnswerYes, true}, {false, kAnswerNo, false}, {true, kAnswerNo, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reconnect ? "reconnect" : c.answer == kAnswerYes ? "yes" : "no");
    service.got.clear();
    service.link = nullptr;
    dialogs.shown.clear();
    logIn();
    if (c.reconnect) {
      cmClose(service.link);  // the link is lost; the client comes back by itself
      service.link = nullptr;
      // No clock advance is needed, since the first reconnect attempt needs no wait.
      ASSERT_TRUE(pump([&] { return service.link != nullptr; }));
      take(kCityHello);
      service.send(CityServerChallenge{"again"});
      take(kCityClientProof);
      service.send(CityLoginResult{1});
      take(kCityClientChallenge);
      take(kCityClientKeySwitch);
      cmSetRecvKey(*service.link, cityKeyText("secret"));
    }
    ASSERT_TRUE(s.autoReconnect) << "armed by the accepted login";
    dialogs.questionAnswers = {c.answer};
    service.send(CityLoggedInElsewhere{});
    const auto got27 = [&] {
      return std::any_of(service.got.begin(), service.got.end(),
                         [](const Msg& m) { return m.code == kCityLogOthersOff; });
    };
    ASSERT_TRUE(pump([&] { return got27() || !serviceConnected(s); }));
    settle();
    EXPECT_EQ(got27(), c.sends27);
    // The link survives exactly when 27 was sent.
    EXPECT_EQ(serviceConnected(s), c.sends27);
    // Only Question dialogs are collected; a reconnect must ask nothing, a login the user started
    // must ask exactly kMsgLoggedInElsewhere.
    std::vector<std::string> questions;
    for (const auto& shown : dialogs.shown)
      if (shown.kind == ScriptedDialogs::Kind::Question) questions.push_back(shown.text);
    EXPECT_EQ(questions, c.reconnect ? std::vector<std::string>{}
                                     : std::vector<std::string>{kMsgLoggedInElsewhere});
    if (!c.sends27) EXPECT_FALSE(s.autoReconnect) << "declined: the user is logged out here";
    serviceLogout(s);
    settle();
  }
}

// Logged out elsewhere closes the link and disarms auto-reconnect, and the login window and the
// alerts say why.
TEST_F(ServiceClientTest, LoggedOutElsewhereClosesWithoutReconnecting) {
  logIn();
  service.send(CityLoggedOutElsewhere{});
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_FALSE(s.autoReconnect);
  EXPECT_EQ(s.forms.login.status, kMsgLoggedOutElsewhere)
      << "the login window that comes back says why";
  EXPECT_EQ(ui.events.back(), "showLogin");
  const auto said = alerts.texts();
  // The first alert is the reason itself, the second the terminated line.
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[0], kMsgLoggedOutElsewhere);
  EXPECT_EQ(said[1].rfind("The connection to NuvroCity has been terminated on ", 0), 0u);
}

// The port is saved before the service stops listening, so the client's attempts fail until the
// same port is bound again.
TEST_F(ServiceClientTest, ALostConnectionIsRetriedAtOnceThenEvery15Seconds) {
  logIn();
  const std::uint16_t port = s.port;
  cmStopListening(service.cm);
  cmClose(service.link);  // the service goes away
  service.link = nullptr;
  // The end is said, and the first attempt, on the next tick, fails.
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_EQ(alerts.texts().back().rfind("The connection to NuvroCity has been terminated", 0), 0u);
  EXPECT_EQ(ui.events.back(), "showLogin");
  // Only the client is ticked from here: its attempts happen on serviceTick, and the ManualClock,
  // not real time, decides when the next one is due.
  serviceTick(s);
  EXPECT_FALSE(serviceConnected(s));
  // The clock has not moved since the failed attempt, so after exactly kServiceReconnectMs nothing
  // is due; one millisecond more makes the next attempt due.
  clock.advance(kServiceReconnectMs);
  serviceTick(s);
  EXPECT_FALSE(serviceConnected(s)) << "not before 15 s have passed";
  // Listening again on the saved port before the due tick, so that attempt can connect.
  ASSERT_TRUE(cmListenTcp(service.cm, port));
  clock.advance(1);
  serviceTick(s);
  // True right after the client's tick, before the service has ticked to accept.
  EXPECT_TRUE(serviceConnected(s));
  EXPECT_EQ(alerts.texts().back().rfind("Re-Connected to NuvroCity on ", 0), 0u);
}

// The empty first answer makes the client prompt again, so two prompts are shown before "brandnew"
// is sent.
TEST_F(ServiceClientTest, FirstLoginAsksForANewPasswordAndSwitchesToIt) {
  logIn();
  dialogs.promptAnswers = {std::string(), std::string("brandnew")};  // an empty answer asks again
  service.send(CityFirstLogin{});
  EXPECT_EQ(take<CitySetPassword>().password, "brandnew");
  // The client switches to the new password's key after sending it, and keeps it as s.password.
  take(kCityClientKeySwitch);
  EXPECT_EQ(s.password, "brandnew");
  EXPECT_EQ(dialogs.shown.size(), 2u);
}

TEST_F(ServiceClientTest, FirstLoginSaysWhyAPasswordTooShortWillNotDoAndAsksAgain) {
  logIn();
  // "abc" has three characters, below the six the message asks for; the client says so and prompts
  // again.
  dialogs.promptAnswers = {std::string("abc"), std::string("long enough")};
  service.send(CityFirstLogin{});
  EXPECT_EQ(take<CitySetPassword>().password, "long enough");
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0], "A password must be at least 6 characters long.");
  // The valid set-password message was taken above, so any one left in the queue would be the
  // short one.
  for (const auto& m : service.got)
    EXPECT_NE(m.code, kCitySetPassword) << "the short one never went";
}

// A cancelled first-login prompt ends the session but leaves auto-reconnect armed.
TEST_F(ServiceClientTest, FirstLoginCancelledLogsOffButKeepsReconnecting) {
  logIn();
  dialogs.promptAnswers = {std::nullopt};
  service.send(CityFirstLogin{});
  ASSERT_TRUE(pump(
      [&] { return std::find(ui.events.begin(), ui.events.end(), "ended") != ui.events.end(); }));
  EXPECT_EQ(dialogs.messages().back(), kMsgFirstLoginCancelled);
  EXPECT_TRUE(s.autoReconnect);
}

TEST_F(ServiceClientTest, FirstLoginThatNobodyAnswersCountsAsCancelled) {
  logIn();
  // Fifty empty answers outlast the client's asks; the shown dialogs are kFirstLoginAsksMax
  // prompts plus the cancellation message.
  for (int i = 0; i < 50; ++i) dialogs.promptAnswers.push_back(std::string());
  service.send(CityFirstLogin{});
  ASSERT_TRUE(pump(
      [&] { return std::find(ui.events.begin(), ui.events.end(), "ended") != ui.events.end(); }));
  EXPECT_EQ(dialogs.shown.size(), static_cast<std::size_t>(kFirstLoginAsksMax) + 1);
  EXPECT_EQ(dialogs.messages().back(), kMsgFirstLoginCancelled);
}

// No login: the client only connects, and autoReconnect is set by hand so the test shows the
// notice disarms it.
TEST_F(ServiceClientTest, UpgradeNoticeOffersTheDownloadPageAndCloses) {
  ASSERT_NE(serviceConnect(s), nullptr);
  ASSERT_TRUE(pump([&] { return service.link != nullptr; }));
  s.autoReconnect = true;
  // Choice 0 is the one that opens the download page, which must be the first UI event.
  dialogs.choiceAnswers = {0};
  service.send(CityUpgradeRequired{"Please upgrade."});
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_EQ(dialogs.shown[0].kind, ScriptedDialogs::Kind::Choice);
  EXPECT_EQ(dialogs.shown[0].text, "Please upgrade.");
  EXPECT_EQ(ui.events.front(), "download");
  EXPECT_FALSE(s.autoReconnect);
}

// Each case must be refused before any connection: a UTF-8 é, one character past kCityNameMax, a
// tab (refused as non-printable, not as a space), a space, and passwords of three and five
// characters.
TEST_F(ServiceClientTest, CreateNewUserSaysTheServicesRulesBeforeConnecting) {
  // The same rules and words as the service's refusal.
  const struct {
    std::string name, password, said;
  } cases[] = {
      {"caf\xC3\xA9", "password",
       "A user name may only hold letters, digits and punctuation (printable ASCII)."},
      {std::string(kCityNameMax + 1, 'n'), "password",
       "A user name can be at most 99 characters long."},
      {"tab\tname", "password",
       "A user name may only hold letters, digits and punctuation (printable ASCII)."},
      {"two words", "password", "A user name can not include spaces."},
      {"newbie", "pw1", "A password must be at least 6 characters long."},
      {"newbie", "five5", "A password must be at least 6 characters long."},
  };
  for (const auto& [name, password, said] : cases) {
    SCOPED_TRACE(name + " " + password);
    CreateUserForm& f = s.forms.createUser;
    f.userName = name;
    maskedSetStored(f.password, password, kLoginPasswordMax);
    maskedSetStored(f.confirm, password, kLoginPasswordMax);
    EXPECT_FALSE(createUserButton(s));
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_EQ(dialogs.messages().back(), said);
    EXPECT_FALSE(serviceConnected(s)) << "nothing travels";
  }
}

// Creation sends the name and password in the clear inside its own message, after the hello.
TEST_F(ServiceClientTest, CreatingAUserSendsItAndShowsTheResult) {
  CreateUserForm& f = s.forms.createUser;
  f.userName = "newbie";
  maskedSetStored(f.password, "newbie-pw", kLoginPasswordMax);
  maskedSetStored(f.confirm, "newbie-pw", kLoginPasswordMax);
  ASSERT_TRUE(createUserButton(s));
  take(kCityHello);
  const auto create = take<CityCreateUser>();
  EXPECT_EQ(create.user, "newbie");
  EXPECT_EQ(create.password, "newbie-pw");
  // Challenges are not answered on a creation link.
  service.send(CityServerChallenge{"c"});
  service.send(CityNotice{"name taken"});
  service.send(CityUserCreated{0, "newbie"});
  ASSERT_TRUE(pump([&] {
    return !dialogs.messages().empty() &&
           std::find(ui.events.begin(), ui.events.end(), "refused:newbie") != ui.events.end();
  }));
  settle();  // an answer to the challenge would come by now
  for (const auto& m : service.got) EXPECT_NE(m.code, kCityClientProof);
  EXPECT_EQ(dialogs.messages().back(), "name taken");
  EXPECT_NE(std::find(ui.events.begin(), ui.events.end(), "refused:newbie"), ui.events.end());

  // A second result on the same link, this time accepted: the client closes it, fills the login
  // form with the new name and an empty password, says so in its status and keeps auto-reconnect
  // off.
  service.send(CityUserCreated{1, "newbie"});
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_EQ(s.forms.login.userName, "newbie");
  EXPECT_TRUE(s.forms.login.password.held.empty());
  EXPECT_EQ(s.forms.login.status, loginUserCreatedText("newbie")) << "success is said";
  EXPECT_FALSE(s.autoReconnect);
}

// Change first sends the current password for checking, and the form stays busy until the answer.
TEST_F(ServiceClientTest, PasswordChangeChecksTheCurrentOneFirst) {
  logIn();
  ChangePasswordForm& f = s.forms.changePassword;
  maskedSetStored(f.current, "secret", kLoginPasswordMax);
  maskedSetStored(f.fresh, "fresher", kLoginPasswordMax);
  maskedSetStored(f.confirm, "fresher", kLoginPasswordMax);
  ASSERT_TRUE(changePasswordButton(s));
  EXPECT_TRUE(f.busy) << "Change waits for the check";
  EXPECT_EQ(take<CityCheckPassword>().password, "secret");
  // A failed check keeps the old password and the window, clears only the current field and keeps
  // the new one in both fields.
  service.send(CityPasswordChecked{0});
  ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); }));
  EXPECT_EQ(dialogs.messages().back(), kMsgWrongCurrentPassword);
  EXPECT_EQ(s.password, "secret");
  // The window stays: only the wrong current password is to type again.
  EXPECT_FALSE(f.busy);
  EXPECT_TRUE(f.current.held.empty());
  EXPECT_EQ(f.fresh.held, "fresher");
  EXPECT_EQ(f.confirm.held, "fresher");
  EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "hideChangePassword"), 0);

  maskedSetStored(f.current, "secret", kLoginPasswordMax);
  ASSERT_TRUE(changePasswordButton(s));
  take(kCityCheckPassword);
  // A passed check sends the new password, switches the client's key to it and hides the window
  // once.
  service.send(CityPasswordChecked{1});
  EXPECT_EQ(take<CitySetPassword>().password, "fresher");
  take(kCityClientKeySwitch);
  EXPECT_EQ(s.password, "fresher");
  EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "hideChangePassword"), 1);
  EXPECT_EQ(dialogs.messages().back(), kMsgPasswordChanged) << "success is said";
}

// "new" is too short, so the change is refused before any check message: the new field is cleared
// and focus moves to it.
TEST_F(ServiceClientTest, ANewPasswordTooShortIsRefusedBeforeTheCheck) {
  logIn();
  ChangePasswordForm& f = s.forms.changePassword;
  maskedSetStored(f.current, "secret", kLoginPasswordMax);
  maskedSetStored(f.fresh, "new", kLoginPasswordMax);
  maskedSetStored(f.confirm, "new", kLoginPasswordMax);
  EXPECT_FALSE(changePasswordButton(s));
  EXPECT_EQ(dialogs.messages().back(), "A password must be at least 6 characters long.");
  EXPECT_TRUE(f.fresh.held.empty());
  EXPECT_EQ(f.focus, LoginFocus::kNewPassword);
  settle();
  for (const auto& m : service.got) EXPECT_NE(m.code, kCityCheckPassword);
}

// Each body is fed straight to serviceDispatch, bypassing the link; none may add a UI event, set
// noticePending or set the user number, and the link must stay connected.
TEST_F(ServiceClientTest, MalformedMessagesChangeNothing) {
  logIn();
  const std::string tooLong(kCityNameMax + 1, 'n');
  const struct {
    const char* what;
    ByteVec body;
  } cases[] = {
      {"code only, no fields", cityBody(kCityFriendsList)},
      {"count past the end",
       [] {
         ByteVec b = cityBody(kCityFriendsList);
         bufPutInt16(b, 3);
         bufPutString(b, "bob");
         bufPutByte(b, 1);
         return b;
       }()},
      {"name too long",
       [&] {
         ByteVec b = cityBody(kCityFriendsList);
         bufPutInt16(b, 1);
         bufPutString(b, tooLong);
         bufPutByte(b, 1);
         bufPutInt32(b, 7);
         bufPutString(b, "1.2.3.4");
         return b;
       }()},
      {"notice without its zero",
       [] {
         ByteVec b = cityBody(kCityNotice);
         b.push_back('x');
         return b;
       }()},
      {"unknown code", cityBody(9999)},
      {"one byte", ByteVec{1}},
  };
  const std::size_t events = ui.events.size();
  for (const auto& c : cases) {
    serviceDispatch(s, c.body.data(), c.body.size());
    EXPECT_EQ(ui.events.size(), events) << c.what;
    EXPECT_FALSE(s.noticePending) << c.what;
    EXPECT_EQ(s.userNumber, 0u) << c.what;
  }
  EXPECT_TRUE(serviceConnected(s));
}

TEST(LoginMenu, GuardsFollowTheConnectionAndTheMode) {
  // No fixture: a bare ServiceClient with no dependencies, since the guard only reads the link,
  // the mode and autoReconnect.
  ServiceClient s;
  struct Case {
    LoginMenuEntry e;
    bool connected;
    LoginMode mode;
    const char* refusal;  // null: allowed
  };
  const Case cases[] = {
      {LoginMenuEntry::kLoginAsUser, false, LoginMode::kCity, nullptr},
      {LoginMenuEntry::kLoginAsUser, true, LoginMode::kCity, "You are already logged in."},
      {LoginMenuEntry::kLoginAsUser, true, LoginMode::kMp3,
       "In order to connect to NuvroCity you must first logout off from the 'Remote MP3 Login'."},
      {LoginMenuEntry::kRemoteMp3Login, true, LoginMode::kCity,
       "In order to connect via 'Remote MP3 Login' you must first logout from NuvroCity."},
      {LoginMenuEntry::kRemoteMp3Login, true, LoginMode::kMp3, nullptr},
      {LoginMenuEntry::kShowFriendsList, false, LoginMode::kCity,
       "You must log in first for your friends list to be available."},
      {LoginMenuEntry::kShowChatRooms, false, LoginMode::kCity,
       "You must log in first to view chat rooms."},
      {LoginMenuEntry::kChangePassword, false, LoginMode::kCity,
       "You must log in first in order to change your password."},
      {LoginMenuEntry::kPortTester, false, LoginMode::kCity,
       "You must log in first in order to use the Port Tester."},
      {LoginMenuEntry::kLogout, false, LoginMode::kCity, "You are not currently logged in."},
      {LoginMenuEntry::kLogout, true, LoginMode::kCity, nullptr},
      {LoginMenuEntry::kSettings, false, LoginMode::kCity, nullptr},
      {LoginMenuEntry::kCreateNewUser, true, LoginMode::kCity, nullptr},
  };
  // A default Connection stands for a live link only through s.link.conn being non-null; nothing
  // is sent on it.
  Connection fake;
  for (const Case& c : cases) {
    s.link.conn = c.connected ? &fake : nullptr;
    s.mode = c.mode;
    // The guard returns the refusal text, or nothing when the entry is allowed; value_or makes a
    // wrongly allowed entry fail with readable text.
    const auto refusal = loginMenuGuard(s, c.e);
    if (c.refusal)
      EXPECT_EQ(refusal.value_or("(none)"), c.refusal);
    else
      EXPECT_FALSE(refusal) << *refusal;
  }
  // With no link but auto-reconnect armed, Logout is allowed so it can stop the reconnect, unlike
  // the case above where it was refused.
  s.link.conn = nullptr;
  // Reconnecting after a loss: Logout stops it.
  s.autoReconnect = true;
  EXPECT_FALSE(loginMenuGuard(s, LoginMenuEntry::kLogout));
}

TEST(LoginWindow, ChecksTheFieldsBeforeConnecting) {
  ServiceClient s;
  ScriptedDialogs dialogs;
  s.deps.dialogs = &dialogs;
  const struct {
    std::string name, password;
    const char* message;
  } cases[] = {{"", "pw", "Please supply a username."},
               {"ann", "", "Please supply a password."},
               {"a nn", "pw", "You can not include spaces in the username."}};
  for (const auto& c : cases) {
    s.forms.login.userName = c.name;
    maskedSetStored(s.forms.login.password, c.password, kLoginPasswordMax);
    EXPECT_FALSE(loginButton(s));
    EXPECT_EQ(dialogs.messages().back(), c.message);
  }
  EXPECT_FALSE(serviceConnected(s));
}

TEST(LoginWindow, RemembersTheNameWithoutMp3AndThePasswordAsAMask) {
  PrefsStore prefs;
  ServiceClient s;
  s.deps.prefs = &prefs;
  // Remembered values: MP3 mode shows the name without its MP3 suffix, and the password as
  // kMaskLength bullets whatever its length, holding the real text.
  prefsSetString(prefs, "registeredusername", "aliceMP3");
  prefsSetString(prefs, "registeredpassword", "longpassword");
  prefsSetInt(prefs, "remembermyloginpassword", 1);
  loginWindowPrepare(s, LoginMode::kMp3);
  EXPECT_EQ(s.forms.login.title, "Remote MP3 Login");
  EXPECT_EQ(s.forms.login.buttonText, "Listen");
  EXPECT_EQ(prefsIntOr(prefs, "loginFormShowSetting", 0), 2);
  EXPECT_EQ(s.forms.login.userName, "alice");
  EXPECT_EQ(s.forms.login.password.display, std::string(kMaskLength, kMaskBullet));
  EXPECT_EQ(s.forms.login.password.held, "longpassword");
  // The first key typed replaces the whole remembered password.
  maskedKey(s.forms.login.password, FieldKey{FieldKey::Char, 'x'}, kLoginPasswordMax);
  EXPECT_EQ(s.forms.login.password.held, "x");

  // Preparing for the city switches title, button and loginFormShowSetting back: 2 for MP3, 1 for
  // the city.
  loginWindowPrepare(s, LoginMode::kCity);
  EXPECT_EQ(s.forms.login.title, "NuvroCity Login");
  EXPECT_EQ(s.forms.login.buttonText, "Login");
  EXPECT_EQ(prefsIntOr(prefs, "loginFormShowSetting", 0), 1);
}

TEST(ServiceSettings, PortMustBeANumberUpTo65535) {
  PrefsStore prefs;
  ScriptedDialogs dialogs;
  ServiceClient s;
  s.deps.prefs = &prefs;
  s.deps.dialogs = &dialogs;
  // Start-up stores 8881 as the port when none is stored, and settingsPrepare copies it into the
  // form as text.
  loginStartup(s);
  EXPECT_EQ(prefsIntOr(prefs, "reverseport", 0), 8881) << "stored at start-up when missing";
  settingsPrepare(s);
  EXPECT_EQ(s.forms.settings.port, "8881");
  // Refused: empty, 65536 (one past the largest port), a trailing letter, a sign and too many
  // digits; each says kMsgPortRange.
  for (const char* bad : {"", "65536", "12a", "-1", "999999"}) {
    s.forms.settings.port = bad;
    EXPECT_FALSE(settingsOk(s)) << bad;
    EXPECT_EQ(dialogs.messages().back(), kMsgPortRange);
  }
  // 65535, the largest allowed, passes and is stored together with the auto-allow friend.
  s.forms.settings.port = "65535";
  s.forms.settings.autoAllowFriend = "bob";
  EXPECT_TRUE(settingsOk(s));
  EXPECT_EQ(prefsIntOr(prefs, "reverseport", 0), 65535);
  EXPECT_EQ(prefsStringOr(prefs, "autoallowfriend", ""), "bob");
}

}  // namespace
}  // namespace nuvro
