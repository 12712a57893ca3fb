// The login and account rules of the service, as a client sees them over a
// loopback link to a daemon running in this process.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "city/messages.h"
#include "city/session.h"
#include "tests/server/daemon_fixture.h"

namespace nuvro::test {
namespace {

using Login = CityTestClient::Login;

class LoginTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    startDaemon();
    daemon().addUser("Ann", "ann password 1");
  }
};

TEST_F(LoginTest, TheRightPasswordLogsInWithTheUserNumberAndAddress) {
  auto c = started();
  EXPECT_FALSE(c->challenge.empty());
  ASSERT_EQ(c->login("Ann", "ann password 1"), Login::kOnline);
  EXPECT_TRUE(c->serverProven) << "the service's answer to our challenge must match";
  EXPECT_EQ(c->userNumber, 1u);
  EXPECT_EQ(c->publicAddress, "127.0.0.1");
  EXPECT_TRUE(daemon().waitForLog("login Ann from 127.0.0.1"));
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.online == 1 && n.pending == 0; }));
}

// A proof is a digest cut at its first zero byte, so about one challenge in
// 256 has an empty proof: sent on such a challenge, an empty proof must not
// log anyone in. The service gives a fresh challenge instead, and the right
// proof for that one logs in.
TEST_F(LoginTest, AChallengeWhoseProofWouldBeTooShortIsReplacedNotJudged) {
  std::unique_ptr<CityTestClient> c;
  for (int i = 0; i < 5000 && !c; ++i) {
    auto tried = started();
    if (cityProof(tried->challenge, "Ann", "ann password 1").empty()) c = std::move(tried);
  }
  ASSERT_TRUE(c) << "no challenge with an empty proof in 5000";
  ASSERT_TRUE(c->send(CityClientProof{"Ann", ""}));
  const auto m = c->read();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->code, kCityServerChallenge) << "an empty proof was judged";
  const auto fresh = m->as<CityServerChallenge>();
  ASSERT_TRUE(fresh);
  EXPECT_GE(cityProof(fresh->challenge, "Ann", "ann password 1").size(), kCityProofMin);
  c->challenge = fresh->challenge;
  EXPECT_EQ(c->login("Ann", "ann password 1"), Login::kOnline);
  EXPECT_EQ(daemon().log().find("login refused"), std::string::npos) << daemon().log();
}

TEST_F(LoginTest, NamesCompareWithoutCaseAndTheStoredSpellingIsKept) {
  auto c = started();
  ASSERT_EQ(c->login("aNN", "ann password 1"), Login::kOnline);
  EXPECT_TRUE(daemon().waitForLog("login Ann from 127.0.0.1"));
  // The same user under another spelling is the same user.
  auto d = started();
  EXPECT_EQ(d->login("ANN", "ann password 1"), Login::kElsewhere);
}

TEST_F(LoginTest, OnlyTheFirstSixteenPasswordCharactersCount) {
  daemon().addUser("bob", "0123456789abcdefTAIL");
  auto c = started();
  EXPECT_EQ(c->login("bob", "0123456789abcdefOTHER"), Login::kOnline);
}

TEST_F(LoginTest, RefusalsAreAnsweredLoggedAndLeaveTheLinkOpenForAnotherTry) {
  daemon().addUser("dora", "dora pw", false, /*disabled=*/true);
  struct Case {
    const char* name;
    const char* password;
    const char* reason;
    const char* notice;  // "" for none
  } cases[] = {
      {"Ann", "wrong", "wrong password", ""},
      {"nobody", "ann password 1", "no such user", ""},
      {"dora", "dora pw", "account disabled", "This account has been disabled."},
      {"dora", "wrong", "account disabled", "This account has been disabled."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name + std::string(" / ") + k.password);
    auto c = started();
    EXPECT_EQ(c->login(k.name, k.password), Login::kRefused);
    EXPECT_TRUE(daemon().waitForLog("login refused: " + std::string(k.name) +
                                    " from 127.0.0.1: " + k.reason));
    if (*k.notice)
      EXPECT_EQ(c->notices, std::vector<std::string>{k.notice});
    else
      EXPECT_TRUE(c->notices.empty());
    // The client retries on the same link with the challenge it has.
    EXPECT_EQ(c->login("Ann", "ann password 1"), Login::kOnline);
  }
}

// What one login attempt got back: the notices, then the result (-1: none).
struct Answer {
  std::vector<std::string> notices;
  int accepted = -1;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << testing::PrintToString(a.notices) << " then 20/" << a.accepted;
}

Answer attempt(CityTestClient& c, const std::string& name, const std::string& password) {
  c.notices.clear();
  Answer a;
  if (const auto m = c.proofAnswer(name, password)) a.accepted = m->byte();
  a.notices = c.notices;
  return a;
}

TEST_F(LoginTest, ADisabledAccountAnswersAlikeWhateverThePasswordAndEachTryCountsAsAFailure) {
  daemon().addUser("dora", "dora pw", false, /*disabled=*/true);
  const Answer disabled{{"This account has been disabled."}, 0};
  // Five right and five wrong, in turn, from one address.
  for (int i = 0; i < 10; ++i) {
    auto c = started("127.0.0.3");
    EXPECT_EQ(attempt(*c, "dora", i % 2 == 0 ? "dora pw" : "dora guess"), disabled) << i;
  }
  EXPECT_TRUE(daemon().waitForLog("login refused: dora from 127.0.0.3: account disabled"));
  EXPECT_EQ(daemon().log().find("dora from 127.0.0.3: wrong password"), std::string::npos);

  // Each of the ten was a failure for the address and for the name: the
  // limits do not tell a right password either.
  for (const char* from : {"127.0.0.3", "127.0.0.4"}) {
    SCOPED_TRACE(from);
    auto c = started(from);
    const Answer held = attempt(*c, "dora", "dora pw");
    EXPECT_EQ(held.accepted, 0);
    ASSERT_EQ(held.notices.size(), 1u);
    EXPECT_TRUE(held.notices[0].starts_with(std::string(from) == "127.0.0.3"
                                                ? "Too many failed logins from your address."
                                                : "Too many failed logins for this user name."))
        << held.notices[0];
  }
}

TEST_F(LoginTest, TheDaemonClosesALinkAfterFiveRefusals) {
  auto c = started();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(c->login("Ann", "wrong"), Login::kRefused) << i;
  EXPECT_TRUE(c->closedByPeer(2000));
}

TEST_F(LoginTest, AfterTheKeySwitchTheServiceSendsUnderThePassword) {
  auto c = started();
  const auto accepted = c->proofAnswer("Ann", "ann password 1");
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->byte(), 1);
  ASSERT_TRUE(c->switchSendKey("ann password 1"));
  ASSERT_TRUE(c->expect(kCityServerKeySwitch));  // the last message under "mirth"
  // Without switching our receive key the friends list does not open.
  int type = 0;
  ByteVec payload;
  EXPECT_FALSE(c->readFrame(type, payload, 2000));
  EXPECT_TRUE(c->sec.digestMismatch);
}

TEST_F(LoginTest, AMessageUnderTheOldKeyAfterTheSwitchEndsTheLink) {
  auto c = online("Ann", "ann password 1");
  frameSetKey(c->sec.sendKey, "mirth");
  ASSERT_TRUE(c->send(CityCheckPassword{"ann password 1"}));
  EXPECT_TRUE(c->closedByPeer(2000));
  EXPECT_TRUE(daemon().waitForLog("closed: frame digest wrong"));
  EXPECT_TRUE(daemon().waitForLog("logout Ann from 127.0.0.1"));
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.online == 0; }));
}

TEST_F(LoginTest, ASecondLoginIsAskedAndTakesOverWhenTheClientSaysSo) {
  auto first = online("Ann", "ann password 1");
  auto second = started("127.0.0.2");
  ASSERT_EQ(second->login("ann", "ann password 1"), Login::kElsewhere);

  ASSERT_TRUE(second->send(CityLogOthersOff{"ann"}));
  EXPECT_EQ(second->afterKeySwitch(), Login::kOnline);
  EXPECT_EQ(second->publicAddress, "127.0.0.2");

  EXPECT_TRUE(first->expect(kCityLoggedOutElsewhere));
  EXPECT_TRUE(first->closedByPeer(2000));
  // The old link's close must not take the new session out of the directory.
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.links == 1 && n.online == 1; }));
  auto third = started();
  EXPECT_EQ(third->login("Ann", "ann password 1"), Login::kElsewhere);
}

TEST_F(LoginTest, ALoginThatIsNotAnsweredWaitsAndLeavesTheOtherSessionAlone) {
  auto first = online("Ann", "ann password 1");
  auto second = started("127.0.0.2");
  ASSERT_EQ(second->login("Ann", "ann password 1"), Login::kElsewhere);
  EXPECT_FALSE(second->read(300)) << "nothing more until 27";
  EXPECT_FALSE(second->closedByPeer(100));
  // The first session still works.
  ASSERT_TRUE(first->send(CityCheckPassword{"ann password 1"}));
  const auto answer = first->expect(kCityPasswordChecked);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->byte(), 1);
  // When the first goes away, the waiting one is not entered by itself...
  first.reset();
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.online == 0; }));
  // ...but its 27 now simply logs it in.
  ASSERT_TRUE(second->send(CityLogOthersOff{"Ann"}));
  EXPECT_EQ(second->afterKeySwitch(), Login::kOnline);
}

TEST_F(LoginTest, ATakeOverNamingAnotherUserIsIgnored) {
  daemon().addUser("bob", "bob pw");
  auto first = online("Ann", "ann password 1");
  auto bob = online("bob", "bob pw");
  auto second = started();
  ASSERT_EQ(second->login("Ann", "ann password 1"), Login::kElsewhere);
  ASSERT_TRUE(second->send(CityLogOthersOff{"bob"}));
  EXPECT_FALSE(bob->read(300)) << "bob must not be logged off by Ann";
  EXPECT_FALSE(second->read(100));
}

// 25 and the key switch that follows it, as the client's password change does.
void changePassword(CityTestClient& c, const std::string& newPassword) {
  ASSERT_TRUE(c.send(CitySetPassword{newPassword}));
  ASSERT_TRUE(c.switchSendKey(newPassword));
  const auto answer = c.expect(kCityServerKeySwitch);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->byte(), 1);
  frameSetKey(c.sec.recvKey, newPassword);
}

TEST_F(LoginTest, AMustChangeAccountIsAskedForANewPasswordThatThenHolds) {
  daemon().addUser("carl", "first pw", /*mustChange=*/true);
  auto c = online("carl", "first pw");
  ASSERT_TRUE(c->expect(kCityFirstLogin)) << "24 follows the friends list";
  changePassword(*c, "second pw");
  // The link goes on under the new key both ways.
  ASSERT_TRUE(c->send(CityCheckPassword{"second pw"}));
  ASSERT_TRUE(c->expect(kCityPasswordChecked));
  c.reset();

  auto old = started();
  EXPECT_EQ(old->login("carl", "first pw"), Login::kRefused);
  auto fresh = started();
  ASSERT_EQ(fresh->login("carl", "second pw"), Login::kOnline);
  EXPECT_FALSE(fresh->read(300)) << "no second 24 once the password is changed";
  EXPECT_TRUE(daemon().waitForLog("password changed: carl from 127.0.0.1"));
}

TEST_F(LoginTest, CheckingThePasswordAnswersWhetherItMatches) {
  auto c = online("Ann", "ann password 1");
  struct Case {
    const char* offered;
    std::uint8_t answer;
  } cases[] = {{"ann password 1", 1},
               {"ann password 2", 0},
               {"ann password 1 ", 0},
               {"ann password ", 0},
               {"", 0}};
  for (const Case& k : cases) {
    ASSERT_TRUE(c->send(CityCheckPassword{k.offered}));
    const auto answer = c->expect(kCityPasswordChecked);
    ASSERT_TRUE(answer) << k.offered;
    EXPECT_EQ(answer->byte(), k.answer) << "\"" << k.offered << "\"";
  }
}

TEST_F(LoginTest, AChangedPasswordIsCheckedInFull) {
  auto c = online("Ann", "ann password 1");
  changePassword(*c, "a much longer password than sixteen");
  for (const auto& [offered, answer] : std::vector<std::pair<std::string, int>>{
           {"a much longer password than sixteen", 1}, {"a much longer password", 0}}) {
    ASSERT_TRUE(c->send(CityCheckPassword{offered}));
    EXPECT_EQ(c->expect(kCityPasswordChecked)->byte(), answer) << offered;
  }
}

TEST_F(LoginTest, AnOldClientIsToldToUpgradeAndShownOut) {
  daemon().stop();
  options().minClientVersion = 50;
  startDaemon();
  auto c = std::make_unique<CityTestClient>();
  ASSERT_TRUE(c->connect(port()));
  ASSERT_TRUE(c->hello());
  ASSERT_TRUE(c->send(CityHello{49, 2}));
  const auto m = c->read();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->code, kCityUpgradeRequired);
  EXPECT_NE(m->text().find("https://nuvroapp.example/download"), std::string::npos) << m->text();
  EXPECT_TRUE(c->closedByPeer(2000));
  EXPECT_TRUE(daemon().waitForLog("client version 49 from 127.0.0.1 told to upgrade"));

  auto current = started();  // version 50 passes
  EXPECT_EQ(current->login("Ann", "ann password 1"), Login::kOnline);
}

// 148 as the client's Create New User sends it.
CityCreateUser createUser(const std::string& name, const std::string& password) {
  return {name, password, 0};
}

TEST_F(LoginTest, ANewAccountIsCreatedAndCanLogIn) {
  auto c = started();
  ASSERT_TRUE(c->send(createUser("Newcomer", "new pw")));
  const auto m = c->read();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->code, kCityUserCreated);
  EXPECT_EQ(m->as<CityUserCreated>(), (CityUserCreated{1, "Newcomer"}));
  EXPECT_TRUE(daemon().waitForLog("account created: Newcomer from 127.0.0.1"));
  auto d = started();
  EXPECT_EQ(d->login("newcomer", "new pw"), Login::kOnline);
}

TEST_F(LoginTest, AccountCreationIsRefusedWithTheReason) {
  const std::string hundred(100, 'x');
  struct Case {
    std::string name;
    std::string password;
    std::string notice;
  } cases[] = {
      {"ANN", "pw", "The user name ANN is taken.  Please choose another one."},
      {"two words", "pw", "A user name can not include spaces."},
      {"tab\tname", "pw",
       "A user name may only hold letters, digits and punctuation (printable ASCII)."},
      {"caf\xe9", "pw",
       "A user name may only hold letters, digits and punctuation (printable ASCII)."},
      {hundred, "pw", "A user name can be at most 99 characters long."},
      {"", "pw", "Please supply a user name."},
      {"eve", "", "Please supply a password."},
      {"eve", std::string(1001, 'p'), "A password can be at most 1000 characters long."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.notice);
    auto c = started();
    ASSERT_TRUE(c->send(createUser(k.name, k.password)));
    const auto notice = c->read();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->code, kCityNotice);
    EXPECT_EQ(notice->text(), k.notice);
    const auto result = c->read();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->code, kCityUserCreated);
    EXPECT_EQ(result->as<CityUserCreated>(), (CityUserCreated{0, k.name.substr(0, kCityNameMax)}));
  }
  EXPECT_TRUE(daemon().waitForLog("account creation refused: ANN from 127.0.0.1"));
  const auto counts = daemon().counts();
  EXPECT_EQ(counts.stats.accountsCreated, 0u);
  EXPECT_EQ(counts.stats.malformed, 0u) << "long fields of 148 are answered, not dropped";
}

// The daemon's minimum password length holds for a new account and for a
// change: a short one is refused at creation with the rule, and a change to
// one holds for the session only (the client has switched keys already).
TEST_F(LoginTest, PasswordsShorterThanTheDaemonsMinimumAreNotKept) {
  daemon().stop();
  options().minPasswordLength = 8;
  startDaemon();
  const struct {
    const char* password;
    bool made;
  } cases[] = {{"seven77", false}, {"eight888", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.password);
    auto c = started();
    ASSERT_TRUE(c->send(createUser("zoe", k.password)));
    const auto result = c->expect(kCityUserCreated);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->byte(), k.made ? 1 : 0);
    EXPECT_EQ(c->notices,
              k.made ? std::vector<std::string>{}
                     : std::vector<std::string>{"A password must be at least 8 characters long."});
  }

  auto c = online("zoe", "eight888");
  changePassword(*c, "short");
  ASSERT_TRUE(c->send(CityCheckPassword{"eight888"}));
  EXPECT_EQ(c->expect(kCityPasswordChecked)->byte(), 1) << "the session goes on, the old one kept";
  ASSERT_FALSE(c->notices.empty());
  EXPECT_EQ(c->notices.back().rfind("A password must be at least 8 characters long.", 0), 0u)
      << c->notices.back();
  c.reset();
  auto again = started();
  EXPECT_EQ(again->login("zoe", "eight888"), Login::kOnline);
}

TEST_F(LoginTest, AnAddressMayCreateOnlySoManyAccountsAnHour) {
  for (int i = 0; i < 5; ++i) {
    auto c = started();
    ASSERT_TRUE(c->send(createUser("user" + std::to_string(i), "pw")));
    ASSERT_EQ(c->expect(kCityUserCreated)->byte(), 1) << i;
  }
  auto c = started();
  ASSERT_TRUE(c->send(createUser("user5", "pw")));
  const auto result = c->expect(kCityUserCreated);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->byte(), 0);
  EXPECT_EQ(c->notices,
            std::vector<std::string>{"Too many new accounts from your address.  Try again later."});
  EXPECT_TRUE(daemon().waitForLog("too many new accounts from the address"));

  auto other = started("127.0.0.2");
  ASSERT_TRUE(other->send(createUser("user5", "pw")));
  EXPECT_EQ(other->expect(kCityUserCreated)->byte(), 1) << "another address has its own count";
}

// Sends `n` requests for the account `name` at once and reads the answers
// until `n` have come or the daemon has closed the link; the notices that
// came with them.
std::vector<std::string> createMany(CityTestClient& c, const std::string& name, int n) {
  std::vector<std::uint8_t> batch;
  for (int i = 0; i < n; ++i) {
    const auto f = c.frame(1, cityEncode(createUser(name, "pw")));
    batch.insert(batch.end(), f.begin(), f.end());
  }
  c.notices.clear();
  EXPECT_TRUE(c.sendRaw(batch));
  for (int answers = 0; answers < n;) {
    const auto m = c.read();
    if (!m) break;
    if (m->code != kCityUserCreated) continue;
    EXPECT_EQ(m->byte(), 0) << "none is made";
    ++answers;
  }
  return c.notices;
}

TEST_F(LoginTest, NamesFoundTakenCountAgainstTheNewAccountLimitAndCloseTheLink) {
  const std::string taken = "The user name Ann is taken.  Please choose another one.";
  const std::string tooMany = "Too many new accounts from your address.  Try again later.";
  // Ten at once: the fifth refusal closes the link.
  auto first = started();
  EXPECT_EQ(createMany(*first, "Ann", 10), std::vector<std::string>(5, taken));
  EXPECT_TRUE(first->closedByPeer(30000));
  // The five asked of the store used up the address's new accounts: no
  // more names are looked up, taken or free.
  auto second = started();
  EXPECT_EQ(createMany(*second, "Ann", 10), std::vector<std::string>(5, tooMany));
  EXPECT_TRUE(second->closedByPeer(30000));
  auto third = started();
  EXPECT_EQ(createMany(*third, "freename", 1), std::vector<std::string>{tooMany});
  EXPECT_TRUE(daemon().waitForLog(
      "account creation refused: freename from 127.0.0.1: too many new accounts"));

  auto other = started("127.0.0.2");
  EXPECT_EQ(createMany(*other, "Ann", 1), std::vector<std::string>{taken})
      << "another address has its own count";
}

TEST_F(LoginTest, MessagesOutOfTurnAreDropped) {
  // Before 302 only 302 counts; before the login neither 25, 28 nor 21.
  auto c = std::make_unique<CityTestClient>();
  ASSERT_TRUE(c->connect(port()));
  ASSERT_TRUE(c->hello());
  ASSERT_TRUE(c->send(createUser("early", "pw")));
  EXPECT_FALSE(c->read(200));
  ASSERT_TRUE(c->start());
  for (const ByteVec& b :
       {cityEncode(CityCheckPassword{"ann password 1"}), cityEncode(CitySetPassword{"stolen"}),
        cityEncode(CityClientKeySwitch{1}), cityEncode(CityLogOthersOff{"Ann"})})
    ASSERT_TRUE(c->send(b));
  EXPECT_FALSE(c->read(300)) << "none of them is answered";
  EXPECT_EQ(c->login("Ann", "ann password 1"), Login::kOnline) << "and none changed anything";
  EXPECT_GE(daemon().counts().stats.dropped, 5u);
}

}  // namespace
}  // namespace nuvro::test
