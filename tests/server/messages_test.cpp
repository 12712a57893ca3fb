// Instant messages and what else travels between two users' windows, as
// clients see them over loopback links to a daemon in this process: delivery
// and its confirmation (by the recipient when it lists the sender, at once
// otherwise), messages that wait for a login, the limits on them, the
// relayed typing notices, keys and window closes, and the client's reports
// and banner links.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "city/messages.h"
#include "tests/server/daemon_fixture.h"

namespace nuvro::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPw = "messages pw";
constexpr std::int64_t kDay = 86400;

class MessagesTest : public DaemonTest {
 protected:
  void start() {
    startDaemon();
    daemon().addUsers({"ann", "Bob", "carl", "dora", "erin"}, kPw);
  }
  std::unique_ptr<CityTestClient> user(const std::string& name,
                                       const std::string& from = "127.0.0.1") {
    return online(name, kPw, from);
  }
  // Waits until `n` messages have been stored: messages from two links
  // are then known to be stored in the order a test sent them.
  void waitStored(std::uint64_t n) {
    ASSERT_TRUE(daemon().waitFor([n](const auto& c) { return c.stats.instantMessages == n; }));
  }
};

// Nothing is on its way to the client: the refusal of a message to a user
// who does not exist is the next message, so whatever the daemon sent
// before it would be read first.
void expectNothingSent(CityTestClient& c) {
  ASSERT_TRUE(c.sendIm("nobody", "?"));
  const auto m = c.read();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->code, kCityNotice) << "first came " << m->code << " " << m->text();
  EXPECT_EQ(m->text(), "There is no user named nobody.");
}

// The next message is `code` with the two texts.
void expectTwo(CityTestClient& c, std::uint16_t code, const std::string& first,
               const std::string& second) {
  const auto m = c.read();
  ASSERT_TRUE(m) << "no " << code << " " << first << ": " << second;
  ASSERT_EQ(m->code, code) << "notices: " << testing::PrintToString(c.notices);
  EXPECT_EQ(m->text(), first);
  EXPECT_EQ(m->second(), second);
}

TEST_F(MessagesTest, TheSenderHearsOfTheDeliveryOnlyWhenTheRecipientAcknowledges) {
  start();
  daemon().listFriends("Bob", {"ann"});
  auto ann = user("ann");
  auto bob = user("bob", "127.0.0.2");
  ASSERT_TRUE(ann->sendIm("BOB", "hello Bob"));
  expectTwo(*bob, kCityImReceived, "ann", "hello Bob");
  EXPECT_FALSE(ann->read(300)) << "written to Bob's link is not delivered";
  ASSERT_TRUE(bob->ackIm("ann", "hello Bob"));
  expectTwo(*ann, kCityImDelivered, "Bob", "hello Bob");
  ASSERT_TRUE(bob->ackIm("ann", "hello Bob"));
  EXPECT_FALSE(ann->read(300)) << "a second acknowledgement confirms nothing";
  EXPECT_TRUE(daemon().waitForLog("acknowledgement by Bob from 127.0.0.2 of a message from ann"));
  EXPECT_EQ(daemon().counts().stats.acknowledged, 1u);
}

TEST_F(MessagesTest, AMessageNotAcknowledgedComesAgainAtTheNextLoginAndIsConfirmedThen) {
  start();
  daemon().listFriends("Bob", {"ann"});
  auto ann = user("ann");
  auto bob = user("bob", "127.0.0.2");
  ASSERT_TRUE(ann->sendIm("bob", "are you there?"));
  expectTwo(*bob, kCityImReceived, "ann", "are you there?");
  bob.reset();  // gone before its acknowledgement
  EXPECT_TRUE(daemon().waitForLog("logout Bob from 127.0.0.2"));
  EXPECT_FALSE(ann->read(200));

  bob = user("bob", "127.0.0.2");
  expectTwo(*bob, kCityImReceived, "ann", "are you there?");
  ASSERT_TRUE(bob->ackIm("ann", "are you there?"));
  expectTwo(*ann, kCityImDelivered, "Bob", "are you there?");
  bob.reset();
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.online == 1; }));
  bob = user("bob", "127.0.0.2");
  EXPECT_FALSE(bob->read(300)) << "never delivered again once acknowledged";
}

TEST_F(MessagesTest, MessagesToAnOfflineUserComeInOrderRightAfterItsFriendsList) {
  start();
  daemon().listFriends("carl", {"ann", "dora"});
  auto ann = user("ann");
  auto dora = user("dora", "127.0.0.4");
  for (const char* text : {"first", "second"}) ASSERT_TRUE(ann->sendIm("carl", text));
  waitStored(2);
  ASSERT_TRUE(dora->sendIm("carl", "from dora"));
  EXPECT_FALSE(ann->read(200)) << "nothing to say while carl is away";

  auto carl = user("carl", "127.0.0.3");  // online() has read the 11
  expectTwo(*carl, kCityImReceived, "ann", "first");
  expectTwo(*carl, kCityImReceived, "ann", "second");
  expectTwo(*carl, kCityImReceived, "dora", "from dora");
  EXPECT_TRUE(daemon().waitForLog("3 waiting messages delivered to carl from 127.0.0.3"));
  ASSERT_TRUE(carl->ackIm("ann", "second"));
  expectTwo(*ann, kCityImDelivered, "carl", "second");
  ASSERT_TRUE(carl->ackIm("dora", "from dora"));
  expectTwo(*dora, kCityImDelivered, "carl", "from dora");
  EXPECT_FALSE(ann->read(200));
  ann.reset();  // the sender is offline when the last acknowledgement comes
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.online == 2; }));
  ASSERT_TRUE(carl->ackIm("ann", "first"));
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.stats.acknowledged == 3; }));
}

TEST_F(MessagesTest, AnAcknowledgementTakesTheOldestMessageOfThatSenderWithThatText) {
  start();
  daemon().listFriends("carl", {"ann", "dora"});
  auto ann = user("ann");
  auto dora = user("dora", "127.0.0.4");
  ASSERT_TRUE(ann->sendIm("carl", "same"));
  waitStored(1);
  ASSERT_TRUE(dora->sendIm("carl", "same"));
  waitStored(2);
  ASSERT_TRUE(ann->sendIm("carl", "same"));
  ASSERT_TRUE(ann->sendIm("carl", "other"));
  // All four wait: one passed on while carl logs in could come before his list.
  waitStored(4);
  auto carl = user("carl", "127.0.0.3");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(carl->expect(kCityImReceived)) << i;
  ASSERT_TRUE(carl->ackIm("ANN", "same"));  // names in any case
  expectTwo(*ann, kCityImDelivered, "carl", "same");
  EXPECT_FALSE(dora->read(200)) << "dora's message with the same text still waits";
  ASSERT_TRUE(carl->ackIm("ann", "not sent"));
  ASSERT_TRUE(carl->ackIm("bob", "same"));
  EXPECT_FALSE(ann->read(200));
  carl.reset();
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.online == 2; }));
  carl = user("carl", "127.0.0.3");
  // In the order they were sent, without ann's first.
  expectTwo(*carl, kCityImReceived, "dora", "same");
  expectTwo(*carl, kCityImReceived, "ann", "same");
  expectTwo(*carl, kCityImReceived, "ann", "other");
  EXPECT_FALSE(carl->read(200));
}

TEST_F(MessagesTest, RefusedMessagesAreToldToTheSenderLoggedAndNotKept) {
  start();
  daemon().listFriends("Bob", {"ann"});
  auto ann = user("ann");
  auto bob = user("bob", "127.0.0.2");
  struct Case {
    std::string to;
    std::string text;
    std::string notice;  // empty: delivered
    std::string logged;
  } cases[] = {
      {"bob", std::string(950, 'a'), "", ""},
      {"bob", std::string(951, 'b'),
       "Your message to bob is too long: a message can hold at most 950 characters.",
       "to bob: 951 characters"},
      {"bob", std::string(1500, 'c'),
       "Your message to bob is too long: a message can hold at most 950 characters.",
       "to bob: 1500 characters"},
      {"nobody", "hi", "There is no user named nobody.", "to nobody: no such user"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.to + " " + std::to_string(k.text.size()));
    ASSERT_TRUE(ann->sendIm(k.to, k.text));
    if (k.notice.empty()) {
      expectTwo(*bob, kCityImReceived, "ann", k.text);
      continue;
    }
    const auto m = ann->read();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->code, kCityNotice);
    EXPECT_EQ(m->text(), k.notice);
    EXPECT_FALSE(bob->read(200));
    EXPECT_TRUE(daemon().waitForLog("instant message refused: ann from 127.0.0.1 " + k.logged));
  }
  EXPECT_EQ(daemon().counts().stats.instantMessages, 1u);
}

// Only a user who lists the sender lets the sender learn when a message
// reaches them; to anyone else it is confirmed once, when it is stored.
TEST_F(MessagesTest, AMessageToAUserWhoDoesNotListTheSenderIsConfirmedOnceWhenStored) {
  start();
  auto ann = user("ann");
  auto bob = user("bob", "127.0.0.2");
  ASSERT_TRUE(ann->sendIm("bob", "hi stranger"));  // to one online
  expectTwo(*ann, kCityImDelivered, "Bob", "hi stranger");
  expectTwo(*bob, kCityImReceived, "ann", "hi stranger");
  ASSERT_TRUE(bob->ackIm("ann", "hi stranger"));
  ASSERT_TRUE(ann->sendIm("carl", "while away"));  // to one offline
  expectTwo(*ann, kCityImDelivered, "carl", "while away");
  auto carl = user("carl", "127.0.0.3");
  expectTwo(*carl, kCityImReceived, "ann", "while away");
  ASSERT_TRUE(carl->ackIm("ann", "while away"));
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.stats.acknowledged == 2; }));
  expectNothingSent(*ann);  // the acknowledgements confirm nothing again

  // Once carl lists ann, her messages wait for his acknowledgement.
  ASSERT_TRUE(carl->changeFriend("ann", true));
  ASSERT_TRUE(carl->expect(kCityPresence));
  ASSERT_TRUE(ann->sendIm("carl", "now listed"));
  expectTwo(*carl, kCityImReceived, "ann", "now listed");
  expectNothingSent(*ann);  // not before carl acknowledges it
  ASSERT_TRUE(carl->ackIm("ann", "now listed"));
  expectTwo(*ann, kCityImDelivered, "carl", "now listed");
}

// One sender can not fill a recipient's queue: past its share the sender is
// told, and the others can still write.
TEST_F(MessagesTest, OneSenderKeepsAtMostTwentyMessagesWaitingForOneRecipient) {
  start();
  daemon().listFriends("carl", {"ann", "dora"});  // nothing is confirmed before carl reads it
  auto ann = user("ann");
  for (int i = 0; i < 130; ++i) ASSERT_TRUE(ann->sendIm("carl", "m" + std::to_string(i)));
  for (int i = 20; i < 130; ++i) {
    const auto m = ann->expect(kCityNotice);
    ASSERT_TRUE(m) << i;
    ASSERT_EQ(m->text(),
              "carl has 20 messages from you waiting to be read; yours was not kept.  Please try "
              "again later.")
        << i;
  }
  EXPECT_TRUE(daemon().waitForLog("to carl: 20 messages from the sender wait for it already"));
  auto dora = user("dora", "127.0.0.4");
  ASSERT_TRUE(dora->sendIm("carl", "from dora"));
  waitStored(21);

  auto carl = user("carl", "127.0.0.3");
  for (int i = 0; i < 20; ++i) expectTwo(*carl, kCityImReceived, "ann", "m" + std::to_string(i));
  expectTwo(*carl, kCityImReceived, "dora", "from dora");
  EXPECT_FALSE(carl->read(200));
  EXPECT_TRUE(dora->notices.empty());
}

TEST_F(MessagesTest, AtMostAHundredMessagesWaitForOneRecipient) {
  start();
  const std::vector<std::string> senders = {"ann", "Bob", "dora", "erin", "fay", "gus"};
  daemon().addUsers({"fay", "gus"}, kPw);
  daemon().listFriends("carl", senders);
  std::vector<std::unique_ptr<CityTestClient>> from;
  for (const std::string& name : senders) from.push_back(user(name, "127.0.0.5"));
  // Five senders' shares fill carl's queue; the sixth finds it full.
  for (std::size_t s = 0; s < 5; ++s) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(from[s]->sendIm("carl", "m" + std::to_string(i)));
    waitStored(20 * (s + 1));  // stored sender after sender
  }
  ASSERT_TRUE(from[5]->sendIm("carl", "one too many"));
  const auto m = from[5]->read();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->code, kCityNotice);
  EXPECT_EQ(m->text(),
            "carl has 100 messages waiting to be read; yours was not kept.  Please try again "
            "later.");
  EXPECT_TRUE(daemon().waitForLog("to carl: 100 messages wait for it already"));

  auto carl = user("carl", "127.0.0.3");
  for (std::size_t s = 0; s < 5; ++s)
    for (int i = 0; i < 20; ++i)
      expectTwo(*carl, kCityImReceived, senders[s], "m" + std::to_string(i));
  EXPECT_FALSE(carl->read(200));
  // An acknowledgement makes room.
  ASSERT_TRUE(carl->ackIm("ann", "m0"));
  expectTwo(*from[0], kCityImDelivered, "carl", "m0");
  ASSERT_TRUE(from[5]->sendIm("carl", "room again"));
  expectTwo(*carl, kCityImReceived, "gus", "room again");
}

TEST_F(MessagesTest, MessagesOlderThanThirtyDaysAreNeitherDeliveredNorKept) {
  options().times.expireMs = 50;
  start();
  const std::int64_t t0 = 1800000000;
  daemon().setWallClock(t0);
  auto ann = user("ann");
  // Each is stored before the clock moves on, so it is stamped with the time
  // it was sent at.
  ASSERT_TRUE(ann->sendIm("carl", "old"));
  waitStored(1);
  daemon().setWallClock(t0 + 29 * kDay);
  ASSERT_TRUE(ann->sendIm("carl", "recent"));
  waitStored(2);
  daemon().setWallClock(t0 + 30 * kDay);
  {
    auto carl = user("carl", "127.0.0.3");
    expectTwo(*carl, kCityImReceived, "ann", "old");  // thirty days to the second: still kept
    expectTwo(*carl, kCityImReceived, "ann", "recent");
  }
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.online == 1; }));
  daemon().setWallClock(t0 + 30 * kDay + 1);
  EXPECT_TRUE(daemon().waitForLog("1 instant messages not acknowledged in 30 days deleted"))
      << daemon().log();
  auto carl = user("carl", "127.0.0.3");
  expectTwo(*carl, kCityImReceived, "ann", "recent");
  EXPECT_FALSE(carl->read(200));
}

// 13, 400, 420 or 480 from a client, naming `to`.
ByteVec relayed(std::uint16_t code, const std::string& to) {
  if (code == kCityImKeySend) return cityEncode(CityImKeySend{to, 3, 5, 'x'});
  if (code == kCityTarotMoveSend) return cityEncode(CityTarotMoveSend{to, 77, 110, 225, 1});
  if (code == kCityImClosedSend) return cityEncode(CityImClosedSend{to});
  return cityEncode(CityTypingSend{to});
}

// What the recipient of relayed(code, ...) from `from` receives.
ByteVec relayedAs(std::uint16_t code, const std::string& from) {
  if (code == kCityImKeySend) return cityEncode(CityImKey{from, 3, 5, 'x'});
  if (code == kCityTarotMoveSend) return cityEncode(CityTarotMove{from, 77, 110, 225, 1});
  if (code == kCityImClosedSend) return cityEncode(CityImClosed{from});
  return cityEncode(CityTyping{from});
}

TEST_F(MessagesTest, TypingKeysAndWindowClosesReachTheRecipientUnderTheSendersName) {
  start();
  auto ann = user("ann");
  auto bob = user("bob", "127.0.0.2");
  for (const std::uint16_t code :
       {kCityTypingSend, kCityImKeySend, kCityImClosedSend, kCityTarotMoveSend}) {
    ASSERT_TRUE(ann->send(relayed(code, "BOB")));
    const auto m = bob->read();
    ASSERT_TRUE(m) << code;
    EXPECT_EQ(m->code, code + 1);
    EXPECT_EQ(m->body, relayedAs(code, "ann")) << "the fields as sent, under ann's name";
  }
  // To users who are not online they are dropped, and said once a second.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ann->send(relayed(kCityImKeySend, "carl")));
  ASSERT_TRUE(ann->send(relayed(kCityTypingSend, "nobody")));
  EXPECT_FALSE(ann->read(200));
  EXPECT_TRUE(daemon().waitForLog("from ann from 127.0.0.1 to carl dropped: the recipient is not"));
  EXPECT_EQ(daemon().counts().stats.relayed, 4u);

  // A link that has not logged in passes nothing on, whoever it names.
  auto stranger = started("127.0.0.4");
  ASSERT_TRUE(stranger->send(relayed(kCityTarotMoveSend, "bob")));
  ASSERT_TRUE(stranger->send(relayed(kCityTypingSend, "bob")));
  EXPECT_FALSE(bob->read(300));
  EXPECT_EQ(daemon().counts().stats.relayed, 4u);
}

TEST_F(MessagesTest, EachSenderIsHeldToTheRelayRate) {
  start();
  auto bob = user("bob", "127.0.0.2");
  // One sender per kind, so each starts with a full allowance.
  const std::pair<const char*, std::uint16_t> cases[] = {{"ann", kCityTypingSend},
                                                         {"carl", kCityImKeySend},
                                                         {"dora", kCityImClosedSend},
                                                         {"erin", kCityTarotMoveSend}};
  for (const auto& [sender, code] : cases) {
    SCOPED_TRACE(sender);
    auto c = user(sender, "127.0.0.5");
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 60; ++i) {
      const auto f = c->frame(1, relayed(code, "bob"));
      burst.insert(burst.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(c->sendRaw(burst));
    int got = 0;
    while (auto m = bob->read(300)) got += m->code == code + 1;
    EXPECT_GE(got, 20);
    EXPECT_LE(got, 23) << "20 at once, then 20 a second";
    EXPECT_TRUE(daemon().waitForLog("message " + std::to_string(code) + " from " + sender +
                                    " from 127.0.0.5 to bob dropped: over the relay rate"));
  }
}

TEST_F(MessagesTest, SearchesAndBannerClicksAreLoggedAndGoNoFurther) {
  start();
  auto ann = user("ann");
  auto bob = user("bob", "127.0.0.2");
  ASSERT_TRUE(ann->send(CitySearchText{"remote desktop\n"}));
  ASSERT_TRUE(ann->send(CityFriendsListSeen{2, 0}));
  for (const std::uint8_t banner : {3, 0, 5}) ASSERT_TRUE(ann->send(CityBannerClicked{banner}));
  EXPECT_TRUE(daemon().waitForLog("web search by ann from 127.0.0.1: \"remote desktop\\x0a\""));
  EXPECT_TRUE(daemon().waitForLog("banner 3 clicked by ann from 127.0.0.1"));
  EXPECT_FALSE(ann->read(200)) << "none of them is answered";
  EXPECT_FALSE(bob->read(10));
  const std::string log = daemon().log();
  EXPECT_EQ(log.find("banner 0"), std::string::npos);
  EXPECT_EQ(log.find("banner 5"), std::string::npos);
  EXPECT_EQ(daemon().counts().stats.dropped, 2u) << "the banners that do not exist";
}

TEST_F(MessagesTest, BannerLinksFollowTheFriendsListAndTheWaitingMessages) {
  const fs::path file = dir_.path() / "banners.txt";
  std::ofstream(file) << "https://one.example/a\r\nhttps://two.example/b\n\n"
                         "https://three.example/c\nhttps://four.example/d\n";
  options().bannerLinksFile = file.string();
  start();
  {
    auto ann = user("ann");
    EXPECT_TRUE(ann->expect(kCityBannerLinks)) << "with nothing waiting, right after 11";
    ASSERT_TRUE(ann->sendIm("carl", "hi"));
    waitStored(1);
  }
  auto carl = user("carl", "127.0.0.3");
  expectTwo(*carl, kCityImReceived, "ann", "hi");
  const auto m = carl->read();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->code, kCityBannerLinks);
  EXPECT_EQ(m->body,
            cityEncode(CityBannerLinks{"https://one.example/a", "https://two.example/b",
                                       "https://three.example/c", "https://four.example/d"}));
}

TEST_F(MessagesTest, ABannerLinksFileThatDoesNotHoldFourAddressesStopsTheStart) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    const char* says;
  } cases[] = {
      {"missing", nullptr, "cannot read the file"},
      {"three", "http://a\nhttp://b\nhttp://c\n", "it holds 3 addresses, not four"},
      {"five", "http://a\nhttp://b\nhttp://c\nhttp://d\nhttp://e\n", "line 5 is a fifth address"},
      {"space", "http://a\nhttp://b b\nhttp://c\nhttp://d\n", "line 2 holds a space"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path file = dir_.path() / k.name;
    if (k.content) std::ofstream(file) << k.content;
    ServerOptions o = testOptions(dir_.path() / (std::string(k.name) + "-data"));
    o.bannerLinksFile = file.string();
    TestDaemon d(o);
    EXPECT_FALSE(d.start());
    EXPECT_TRUE(
        d.waitForLog("error: cannot start: --banner-links " + file.string() + ": " + k.says))
        << d.log();
    EXPECT_EQ(d.log().find("listening on"), std::string::npos);
  }
}

}  // namespace
}  // namespace nuvro::test
