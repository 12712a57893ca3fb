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

TEST_F(ServiceClientTest, FirstMessageIs302WithTheVersion) {
  ASSERT_NE(serviceConnect(s), nullptr);
  const Msg hello = take(kCityHello);
  EXPECT_EQ(hello.fields, (ByteVec{0, 50, 2}));
}

TEST_F(ServiceClientTest, WithoutAPortItTries80Then13013) {
  ScriptedService second;
  if (!cmListenTcp(second.cm, kServicePortSecond)) GTEST_SKIP() << "port 13013 is taken here";
  s.port = 0;  // 80 is refused on 127.0.0.1 here: nothing listens there
  ASSERT_NE(serviceConnect(s), nullptr);
  EXPECT_TRUE(pump([&] {
    cmTick(second.cm);
    return !second.got.empty();
  }));
  EXPECT_EQ(second.got.front().code, kCityHello);
}

TEST_F(ServiceClientTest, SessionStartProvesBothSidesAndSwitchesKeys) {
  logIn();
  service.send(CityFriendsList{{{"bob", 1}, {"cat", 0}}, 42, "198.51.100.7"});
  const Msg seen = take(kCityFriendsListSeen);
  EXPECT_EQ(seen.fields, (ByteVec{2, 0})) << "150 goes out under the switched key, and arrives";
  EXPECT_EQ(s.userNumber, 42u);
  EXPECT_EQ(s.publicAddress, "198.51.100.7");
  EXPECT_TRUE(s.autoReconnect) << "a completed login reconnects after a loss";
  EXPECT_TRUE(s.link.serverProven);
  EXPECT_TRUE(s.link.receiveKeySwitched);
  ASSERT_FALSE(ui.events.empty());
  EXPECT_EQ(ui.events.back(), "loggedIn:2");
}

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

TEST_F(ServiceClientTest, AServiceWhoseProofIsWrongIsCalledOutButTheSessionGoesOn) {
  startLogin("ann", "secret");
  take(kCityClientProof);
  service.send(CityLoginResult{1});
  take(kCityClientChallenge);
  take(kCityClientKeySwitch);
  cmSetRecvKey(*service.link, cityKeyText("secret"));
  service.send(CityServerProof{"not the proof"});
  ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); }));
  settle();  // for anything more it would say
  EXPECT_FALSE(s.link.serverProven);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0], kMsgServiceHacker);
  EXPECT_TRUE(serviceConnected(s));
}

TEST_F(ServiceClientTest, RefusalsAnswerTheStoredChallengeAndTheThirdCloses) {
  startLogin("ann", "wrong");
  take(kCityClientProof);
  for (int refusal = 1; refusal <= 2; ++refusal) {
    service.send(CityLoginResult{0});
    ASSERT_TRUE(
        pump([&] { return dialogs.messages().size() == static_cast<std::size_t>(refusal); }));
    EXPECT_EQ(dialogs.messages().back(), kMsgIncorrectLogin);
    // The user tries again: the same connection, the stored challenge.
    maskedSetStored(s.forms.login.password, "wrong again", kLoginPasswordMax);
    ASSERT_TRUE(loginButton(s));
    EXPECT_EQ(take<CityClientProof>().proof, cityProof("server challenge", "ann", "wrong again"));
  }
  dialogs.questionAnswers = {kAnswerNo};
  service.send(CityLoginResult{0});
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  ASSERT_EQ(dialogs.shown.size(), 4u);
  EXPECT_EQ(dialogs.shown[2].text, kMsgThreeRefusals);
  EXPECT_EQ(dialogs.shown[3].text, kMsgCreateLater);
  EXPECT_FALSE(s.autoReconnect);
}

TEST_F(ServiceClientTest, LoggedInElsewhereAsksUnlessReconnecting) {
  const struct {
    bool reconnecting;
    int answer;
    bool sends27, closes;
  } cases[] = {{false, kAnswerYes, true, false},
               {false, kAnswerNo, false, true},
               {true, kAnswerNo, true, false}};
  for (const auto& c : cases) {
    service.got.clear();
    service.link = nullptr;
    s.autoReconnect = false;
    dialogs.shown.clear();
    startLogin("ann", "secret");
    take(kCityClientProof);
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
    EXPECT_EQ(dialogs.shown.size(), c.reconnecting ? 0u : 1u);
    if (serviceConnected(s)) serviceLogout(s);
    settle();
  }
}

TEST_F(ServiceClientTest, LoggedOutElsewhereClosesWithoutReconnecting) {
  logIn();
  service.send(CityLoggedOutElsewhere{});
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_FALSE(s.autoReconnect);
  const auto said = alerts.texts();
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[0], kMsgLoggedOutElsewhere);
  EXPECT_EQ(said[1].rfind("The connection to NuvroCity has been terminated on ", 0), 0u);
}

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
  serviceTick(s);
  EXPECT_FALSE(serviceConnected(s));
  clock.advance(kServiceReconnectMs);
  serviceTick(s);
  EXPECT_FALSE(serviceConnected(s)) << "not before 15 s have passed";
  ASSERT_TRUE(cmListenTcp(service.cm, port));
  clock.advance(1);
  serviceTick(s);
  EXPECT_TRUE(serviceConnected(s));
  EXPECT_EQ(alerts.texts().back().rfind("Re-Connected to NuvroCity on ", 0), 0u);
}

TEST_F(ServiceClientTest, FirstLoginAsksForANewPasswordAndSwitchesToIt) {
  logIn();
  dialogs.promptAnswers = {std::string(), std::string("brandnew")};  // an empty answer asks again
  service.send(CityFirstLogin{});
  EXPECT_EQ(take<CitySetPassword>().password, "brandnew");
  take(kCityClientKeySwitch);
  EXPECT_EQ(s.password, "brandnew");
  EXPECT_EQ(dialogs.shown.size(), 2u);
}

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
  for (int i = 0; i < 50; ++i) dialogs.promptAnswers.push_back(std::string());
  service.send(CityFirstLogin{});
  ASSERT_TRUE(pump(
      [&] { return std::find(ui.events.begin(), ui.events.end(), "ended") != ui.events.end(); }));
  EXPECT_EQ(dialogs.shown.size(), static_cast<std::size_t>(kFirstLoginAsksMax) + 1);
  EXPECT_EQ(dialogs.messages().back(), kMsgFirstLoginCancelled);
}

TEST_F(ServiceClientTest, UpgradeNoticeOffersTheDownloadPageAndCloses) {
  ASSERT_NE(serviceConnect(s), nullptr);
  ASSERT_TRUE(pump([&] { return service.link != nullptr; }));
  s.autoReconnect = true;
  dialogs.choiceAnswers = {0};
  service.send(CityUpgradeRequired{"Please upgrade."});
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_EQ(dialogs.shown[0].kind, ScriptedDialogs::Kind::Choice);
  EXPECT_EQ(dialogs.shown[0].text, "Please upgrade.");
  EXPECT_EQ(ui.events.front(), "download");
  EXPECT_FALSE(s.autoReconnect);
}

TEST_F(ServiceClientTest, CreateNewUserSaysTheServicesRulesBeforeConnecting) {
  // The same rules and words as the service's refusal.
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9",
       "A user name may only hold letters, digits and punctuation (printable ASCII)."},
      {std::string(kCityNameMax + 1, 'n'), "A user name can be at most 99 characters long."},
      {"tab\tname", "A user name may only hold letters, digits and punctuation (printable ASCII)."},
  };
  for (const auto& [name, said] : cases) {
    SCOPED_TRACE(name);
    CreateUserForm& f = s.forms.createUser;
    f.userName = name;
    maskedSetStored(f.password, "pw1", kLoginPasswordMax);
    maskedSetStored(f.confirm, "pw1", kLoginPasswordMax);
    EXPECT_FALSE(createUserButton(s));
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_EQ(dialogs.messages().back(), said);
    EXPECT_FALSE(serviceConnected(s)) << "nothing travels";
  }
}

TEST_F(ServiceClientTest, CreatingAUserSendsItAndShowsTheResult) {
  CreateUserForm& f = s.forms.createUser;
  f.userName = "newbie";
  maskedSetStored(f.password, "pw1", kLoginPasswordMax);
  maskedSetStored(f.confirm, "pw1", kLoginPasswordMax);
  ASSERT_TRUE(createUserButton(s));
  take(kCityHello);
  const auto create = take<CityCreateUser>();
  EXPECT_EQ(create.user, "newbie");
  EXPECT_EQ(create.password, "pw1");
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

  service.send(CityUserCreated{1, "newbie"});
  ASSERT_TRUE(pump([&] { return !serviceConnected(s); }));
  EXPECT_EQ(s.forms.login.userName, "newbie");
  EXPECT_TRUE(s.forms.login.password.held.empty());
  EXPECT_FALSE(s.autoReconnect);
}

TEST_F(ServiceClientTest, PasswordChangeChecksTheCurrentOneFirst) {
  logIn();
  ChangePasswordForm& f = s.forms.changePassword;
  maskedSetStored(f.current, "secret", kLoginPasswordMax);
  maskedSetStored(f.fresh, "fresher", kLoginPasswordMax);
  maskedSetStored(f.confirm, "fresher", kLoginPasswordMax);
  ASSERT_TRUE(changePasswordButton(s));
  EXPECT_EQ(take<CityCheckPassword>().password, "secret");
  service.send(CityPasswordChecked{0});
  ASSERT_TRUE(pump([&] { return !dialogs.messages().empty(); }));
  EXPECT_EQ(dialogs.messages().back(), kMsgWrongCurrentPassword);
  EXPECT_EQ(s.password, "secret");

  ASSERT_TRUE(changePasswordButton(s));
  take(kCityCheckPassword);
  service.send(CityPasswordChecked{1});
  EXPECT_EQ(take<CitySetPassword>().password, "fresher");
  take(kCityClientKeySwitch);
  EXPECT_EQ(s.password, "fresher");
}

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
  Connection fake;
  for (const Case& c : cases) {
    s.link.conn = c.connected ? &fake : nullptr;
    s.mode = c.mode;
    const auto refusal = loginMenuGuard(s, c.e);
    if (c.refusal)
      EXPECT_EQ(refusal.value_or("(none)"), c.refusal);
    else
      EXPECT_FALSE(refusal) << *refusal;
  }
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
  loginStartup(s);
  EXPECT_EQ(prefsIntOr(prefs, "reverseport", 0), 8881) << "stored at start-up when missing";
  settingsPrepare(s);
  EXPECT_EQ(s.forms.settings.port, "8881");
  for (const char* bad : {"", "65536", "12a", "-1", "999999"}) {
    s.forms.settings.port = bad;
    EXPECT_FALSE(settingsOk(s)) << bad;
    EXPECT_EQ(dialogs.messages().back(), kMsgPortRange);
  }
  s.forms.settings.port = "65535";
  s.forms.settings.autoAllowFriend = "bob";
  EXPECT_TRUE(settingsOk(s));
  EXPECT_EQ(prefsIntOr(prefs, "reverseport", 0), 65535);
  EXPECT_EQ(prefsStringOr(prefs, "autoallowfriend", ""), "bob");
}

}  // namespace
}  // namespace nuvro
