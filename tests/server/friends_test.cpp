// Friends lists and presence, as clients see them over loopback links to a
// daemon in this process: adding and removing, the refusals, the list that
// comes back at the next login, and who hears of a login, a logout, a
// vanished client and a take-over: only users who list each other.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "city/messages.h"
#include "tests/server/daemon_fixture.h"

namespace nuvro::test {
namespace {

using Login = CityTestClient::Login;
using namespace std::chrono_literals;

constexpr const char* kPw = "friends pw";

class FriendsTest : public DaemonTest {
 protected:
  void start() {
    startDaemon();
    daemon().addUsers({"ann", "Bob", "carl", "dora"}, kPw);
  }
  std::unique_ptr<CityTestClient> user(const std::string& name,
                                       const std::string& from = "127.0.0.1") {
    return online(name, kPw, from);
  }
};

// The next message is 9 for `name` with `online`.
void expectPresence(CityTestClient& c, const std::string& name, bool on) {
  const auto m = c.read();
  ASSERT_TRUE(m) << "no presence of " << name;
  ASSERT_EQ(m->code, kCityPresence) << "notices: " << testing::PrintToString(c.notices);
  const auto p = m->as<CityPresence>();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->user, name);
  EXPECT_EQ(p->online, on ? 1 : 0) << p->user;
}

// Nothing is on its way to the client: the answer to a question asked now
// (removing a name that has no account) is the next message, so whatever the
// daemon sent before it would be read first.
void expectNothingSent(CityTestClient& c) {
  ASSERT_TRUE(c.changeFriend("nobody", false));
  const auto m = c.read();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->code, kCityFriendRemoved) << "first came " << m->code << " " << m->text();
}

// The next message is the notice `text`, and nothing follows it.
void expectRefusal(CityTestClient& c, const std::string& text) {
  const auto m = c.read();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->code, kCityNotice);
  EXPECT_EQ(m->text(), text);
  EXPECT_FALSE(c.read(200)) << "nothing besides the notice";
}

TEST_F(FriendsTest, AddedFriendsAreAnsweredWithPresenceAndListedNewestFirstAtTheNextLogin) {
  start();
  daemon().listFriends("carl", {"ann"});
  auto carl = user("carl", "127.0.0.3");
  auto ann = user("ann");
  EXPECT_TRUE(ann->friends.empty());
  ASSERT_TRUE(ann->changeFriend("BOB", true));
  expectPresence(*ann, "Bob", false);  // the account's spelling
  ASSERT_TRUE(ann->changeFriend("carl", true));
  expectPresence(*ann, "carl", true);           // carl lists ann
  ASSERT_TRUE(ann->changeFriend("bob", true));  // again: the same answer, no second row
  expectPresence(*ann, "Bob", false);
  EXPECT_TRUE(daemon().waitForLog("friend added: ann from 127.0.0.1 lists Bob"));

  // Bob does not list ann yet: his login does not reach her.
  auto bob = user("bob", "127.0.0.2");
  EXPECT_TRUE(bob->friends.empty()) << "Bob lists nobody yet";
  expectNothingSent(*ann);
  // Both ways once Bob lists ann too.
  ASSERT_TRUE(bob->changeFriend("Ann", true));
  expectPresence(*bob, "ann", true);
  expectPresence(*ann, "Bob", true);

  ann.reset();
  expectPresence(*bob, "ann", false);
  ann = user("ann");
  EXPECT_EQ(ann->friends, (std::vector<CityFriend>{{"carl", true}, {"Bob", true}}));
  expectPresence(*bob, "ann", true);
}

// Presence goes only between two users who list each other: whoever lists
// a user who does not list them back sees that user offline.
TEST_F(FriendsTest, AUserWhoIsNotListedBackLearnsNothingOfTheOthersPresence) {
  start();
  auto ann = user("ann");
  auto dora = user("dora", "127.0.0.4");
  ASSERT_TRUE(dora->changeFriend("ann", true));
  expectPresence(*dora, "ann", false);           // online, but she does not list dora
  ASSERT_TRUE(dora->changeFriend("ANN", true));  // asking again tells no more
  expectPresence(*dora, "ann", false);

  ann.reset();
  EXPECT_TRUE(daemon().waitForLog("logout ann from 127.0.0.1"));
  ann = user("ann");
  expectNothingSent(*dora);  // neither ann's logout nor her login
  dora.reset();
  dora = user("dora", "127.0.0.4");
  EXPECT_EQ(dora->friends, (std::vector<CityFriend>{{"ann", false}})) << "nor the list at login";
  EXPECT_EQ(daemon().counts().stats.presence, 0u);
}

TEST_F(FriendsTest, PresenceStartsAndStopsAtOnceBothWaysWhenOneListsOrUnlistsTheOther) {
  start();
  auto ann = user("ann");
  auto bob = user("bob", "127.0.0.2");
  ASSERT_TRUE(ann->changeFriend("bob", true));
  expectPresence(*ann, "Bob", false);
  // Bob lists ann back: each hears the other online at once.
  ASSERT_TRUE(bob->changeFriend("ann", true));
  expectPresence(*bob, "ann", true);
  expectPresence(*ann, "Bob", true);
  // Bob takes ann off his list: she sees him go, and hears no more of him.
  ASSERT_TRUE(bob->changeFriend("ann", false));
  ASSERT_TRUE(bob->expect(kCityFriendRemoved));
  expectPresence(*ann, "Bob", false);
  bob.reset();
  EXPECT_TRUE(daemon().waitForLog("logout Bob from 127.0.0.2"));
  bob = user("bob", "127.0.0.2");
  expectNothingSent(*ann);

  // The other way round: listed by Bob again, then ann takes him off hers.
  ASSERT_TRUE(bob->changeFriend("ann", true));
  expectPresence(*bob, "ann", true);
  expectPresence(*ann, "Bob", true);
  ASSERT_TRUE(ann->changeFriend("bob", false));
  ASSERT_TRUE(ann->expect(kCityFriendRemoved));
  expectPresence(*bob, "ann", false);
  ann.reset();
  EXPECT_TRUE(daemon().waitForLog("logout ann from 127.0.0.1"));
  ann = user("ann");
  expectNothingSent(*bob);  // Bob still lists ann, but she no longer lists him

  // Listing and unlisting ann reaches her only when she lists the user.
  auto carl = user("carl", "127.0.0.3");
  ASSERT_TRUE(carl->changeFriend("ann", true));
  expectPresence(*carl, "ann", false);
  ASSERT_TRUE(carl->changeFriend("ann", false));
  ASSERT_TRUE(carl->expect(kCityFriendRemoved));
  expectNothingSent(*ann);
}

TEST_F(FriendsTest, TheListAtLoginShowsAFriendOnlineOnlyWhenThatFriendListsTheUserToo) {
  start();
  daemon().listFriends("ann", {"Bob", "carl", "dora"});
  daemon().listFriends("Bob", {"ann"});
  daemon().listFriends("dora", {"ann"});
  auto bob = user("bob", "127.0.0.2");
  auto carl = user("carl", "127.0.0.3");
  auto ann = user("ann");
  // Newest first: Bob lists ann and is on; carl is on but does not list
  // her; dora lists her but is away.
  EXPECT_EQ(ann->friends,
            (std::vector<CityFriend>{{"dora", false}, {"carl", false}, {"Bob", true}}));
  expectPresence(*bob, "ann", true);

  // Later changes follow the same rule.
  carl.reset();
  EXPECT_TRUE(daemon().waitForLog("logout carl from 127.0.0.3"));
  bob.reset();
  expectPresence(*ann, "Bob", false);  // nothing of carl before it
  auto dora = user("dora", "127.0.0.4");
  expectPresence(*ann, "dora", true);
  EXPECT_EQ(dora->friends, (std::vector<CityFriend>{{"ann", true}}));
}

TEST_F(FriendsTest, RemovingAnswersTwelveWhetherOrNotTheNameWasListed) {
  start();
  auto ann = user("ann");
  for (const char* name : {"bob", "carl"}) {
    ASSERT_TRUE(ann->changeFriend(name, true));
    ASSERT_TRUE(ann->expect(kCityPresence));
  }
  struct Case {
    const char* sent;
    const char* answered;  // the account's spelling when there is one
  } cases[] = {{"BOB", "Bob"}, {"bob", "Bob"}, {"dora", "dora"}, {"nobody", "nobody"}};
  for (const Case& k : cases) {
    ASSERT_TRUE(ann->changeFriend(k.sent, false));
    const auto m = ann->read();
    ASSERT_TRUE(m) << k.sent;
    EXPECT_EQ(m->code, kCityFriendRemoved) << k.sent;
    EXPECT_EQ(m->text(), k.answered);
  }
  EXPECT_TRUE(daemon().waitForLog("friend removed: ann from 127.0.0.1 no longer lists Bob"));
  ann.reset();
  ann = user("ann");
  EXPECT_EQ(ann->friends, (std::vector<CityFriend>{{"carl", false}}));
  // Bob is no longer watched: his login reaches nobody.
  auto bob = user("bob", "127.0.0.2");
  EXPECT_FALSE(ann->read(300));
}

TEST_F(FriendsTest, RefusedAddsAreToldAndLoggedAndChangeNothing) {
  start();
  auto ann = user("ann");
  struct Case {
    const char* name;
    const char* notice;
    const char* logged;
  } cases[] = {
      {"zed", "There is no user named zed.", "adding zed: no such user"},
      {"ANN", "You can not add yourself to your friends list.",
       "adding ANN: that is the user itself"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(ann->changeFriend(k.name, true));
    expectRefusal(*ann, k.notice);
    EXPECT_TRUE(
        daemon().waitForLog(std::string("friend add refused: ann from 127.0.0.1 ") + k.logged));
  }
  ann.reset();
  ann = user("ann");
  EXPECT_TRUE(ann->friends.empty());
}

TEST_F(FriendsTest, AHundredFriendsAreKeptAndTheHundredAndFirstIsRefused) {
  start();
  std::vector<std::string> names;
  for (int i = 0; i < 101; ++i) names.push_back("f" + std::to_string(i));
  daemon().addUsers(names, kPw);
  auto ann = user("ann");
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(ann->changeFriend(names[i], true));
    const auto m = ann->expect(kCityPresence);
    ASSERT_TRUE(m) << i;
    ASSERT_EQ(m->text(), names[i]);
  }
  ASSERT_TRUE(ann->changeFriend("f100", true));
  expectRefusal(*ann,
                "You can only have 100 friends in your friends list.  You will have to delete a "
                "friend first.");
  EXPECT_TRUE(daemon().waitForLog("adding f100: 100 friends listed already"));
  ASSERT_TRUE(ann->changeFriend("f99", true)) << "one listed already is no new row";
  EXPECT_TRUE(ann->expect(kCityPresence));

  ann.reset();
  ann = user("ann");
  ASSERT_EQ(ann->friends.size(), 100u);
  EXPECT_EQ(ann->friends.front().name, "f99") << "newest first";
  EXPECT_EQ(ann->friends.back().name, "f0");

  // With one removed there is room again.
  ASSERT_TRUE(ann->changeFriend("f0", false));
  ASSERT_TRUE(ann->expect(kCityFriendRemoved));
  ASSERT_TRUE(ann->changeFriend("f100", true));
  const auto added = ann->expect(kCityPresence);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->text(), "f100");
}

TEST_F(FriendsTest, PresenceReachesTheOnlineUsersWhoListTheUserAndNobodyElse) {
  start();
  daemon().listFriends("Bob", {"ann"});
  std::vector<std::string> crowd;
  for (int i = 0; i < 30; ++i) crowd.push_back("c" + std::to_string(i));
  daemon().addUsers(crowd, kPw);
  auto ann = user("ann");
  auto carl = user("carl", "127.0.0.3");
  ASSERT_TRUE(ann->changeFriend("bob", true));
  expectPresence(*ann, "Bob", false);
  // Thirty others online, who list carl (who does not list them) but not Bob.
  std::vector<std::unique_ptr<CityTestClient>> others;
  for (const std::string& name : crowd) {
    others.push_back(user(name, "127.0.1.1"));
    ASSERT_TRUE(others.back()->changeFriend("carl", true));
    expectPresence(*others.back(), "carl", false);
  }
  const std::uint64_t told = daemon().counts().stats.presence;

  auto bob = user("bob", "127.0.0.2");
  expectPresence(*ann, "Bob", true);
  bob.reset();  // the client closes
  expectPresence(*ann, "Bob", false);
  EXPECT_TRUE(daemon().waitForLog("logout Bob from 127.0.0.2"));
  EXPECT_EQ(daemon().counts().stats.presence, told + 2) << "one message per follower and change";
  EXPECT_FALSE(carl->read(200)) << "carl does not list Bob";
  for (auto& o : others) EXPECT_FALSE(o->read(10)) << "nor do the others";
}

TEST_F(FriendsTest, AClientThatVanishesIsSeenOfflineAfterTheIdleTime) {
  options().times.idleMs = 600;
  start();
  daemon().listFriends("Bob", {"ann"});
  auto ann = user("ann");
  ASSERT_TRUE(ann->changeFriend("bob", true));
  expectPresence(*ann, "Bob", false);
  auto bob = user("bob", "127.0.0.2");
  expectPresence(*ann, "Bob", true);
  // Bob's client stays connected but says nothing more; ann keeps her link
  // alive and waits (bounded) for Bob to go.
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::optional<CityMsg> m;
  while (!m && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(ann->sendFrame(0, ByteVec{0}));
    m = ann->read(150);
  }
  ASSERT_TRUE(m) << "Bob's inactivity was never noticed";
  EXPECT_EQ(m->code, kCityPresence);
  EXPECT_EQ(m->text(), "Bob");
  EXPECT_EQ(m->byteAfterText(), 0);
  EXPECT_TRUE(daemon().waitForLog("logout Bob from 127.0.0.2: nothing heard for"));
}

TEST_F(FriendsTest, ATakeOverIsNoChangeForFriendsAndTheNewSessionWatchesTheList) {
  start();
  daemon().listFriends("Bob", {"ann"});
  daemon().listFriends("carl", {"Bob"});
  auto ann = user("ann");
  ASSERT_TRUE(ann->changeFriend("bob", true));
  expectPresence(*ann, "Bob", false);
  auto bob1 = user("bob", "127.0.0.2");
  expectPresence(*ann, "Bob", true);
  ASSERT_TRUE(bob1->changeFriend("carl", true));
  expectPresence(*bob1, "carl", false);

  auto bob2 = started("127.0.0.3");
  ASSERT_EQ(bob2->login("bob", kPw), Login::kElsewhere);
  ASSERT_TRUE(bob2->send(CityLogOthersOff{"bob"}));
  ASSERT_EQ(bob2->afterKeySwitch(), Login::kOnline);
  EXPECT_EQ(bob2->friends, (std::vector<CityFriend>{{"carl", false}, {"ann", true}}));
  EXPECT_TRUE(bob1->expect(kCityLoggedOutElsewhere));
  EXPECT_TRUE(bob1->closedByPeer(2000));
  EXPECT_FALSE(ann->read(400)) << "no offline-then-online flap for a take-over";

  auto carl = user("carl", "127.0.0.4");
  expectPresence(*bob2, "carl", true);
  bob2.reset();
  expectPresence(*ann, "Bob", false);
}

}  // namespace
}  // namespace nuvro::test
