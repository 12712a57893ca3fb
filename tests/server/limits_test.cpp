// The abuse limits, each against a client that goes past it: failed logins
// per address and per user name, open connections per address, links
// waiting to log in, the message rate of a link and what its sender is told,
// and a client that does not read. Also: no password ever reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "city/messages.h"
#include "city/session.h"
#include "tests/server/daemon_fixture.h"

namespace nuvro::test {
namespace {

using Login = CityTestClient::Login;
using namespace std::chrono_literals;

class LimitsTest : public DaemonTest {
 protected:
  void start() {
    startDaemon();
    daemon().addUser("ann", "ann pw");
  }
  std::unique_ptr<CityTestClient> connected(const std::string& from = "127.0.0.1") {
    auto c = std::make_unique<CityTestClient>();
    EXPECT_TRUE(c->connect(port(), from));
    return c;
  }
  // Whether a new link from `from` is served (its 302 is answered).
  bool served(const std::string& from) {
    CityTestClient c;
    return c.connect(port(), from) && c.start();
  }
};

ByteVec clientChallenge(const std::string& text) {
  return cityEncode(CityClientChallenge{"ann", text});
}

TEST_F(LimitsTest, FailedLoginsFromOneAddressAreCappedForTheRestOfTheWindow) {
  options().limits.failedLoginWindowMs = 3000;
  options().limits.refusalsPerLink = 100;
  options().limits.userFailedLogins = 1000;  // the hold on the name is another test's
  start();
  auto c = connected();
  ASSERT_TRUE(c->start());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(c->login("ann", "guess"), Login::kRefused) << i;
  EXPECT_TRUE(c->notices.empty()) << "ten failures are allowed";
  const auto blockedAt = std::chrono::steady_clock::now();

  // Now even the right password is refused, unchecked, with the reason.
  EXPECT_EQ(c->login("ann", "ann pw"), Login::kRefused);
  ASSERT_EQ(c->notices.size(), 1u);
  EXPECT_TRUE(
      c->notices[0].starts_with("Too many failed logins from your address.  Try again in ") &&
      c->notices[0].ends_with(" seconds."))
      << c->notices[0];
  EXPECT_TRUE(daemon().waitForLog("failed logins from 127.0.0.1 reached 10"));
  EXPECT_TRUE(daemon().waitForLog("too many failed logins from the address"));

  auto other = connected("127.0.0.2");
  ASSERT_TRUE(other->start());
  EXPECT_EQ(other->login("ann", "ann pw"), Login::kOnline) << "another address is not held back";
  other.reset();

  std::this_thread::sleep_until(blockedAt + 3100ms);
  EXPECT_EQ(c->login("ann", "ann pw"), Login::kOnline) << "the window has passed";
}

// Hello and 302 on a new link from `from`, waiting long for the challenge.
bool begin(CityTestClient& c, std::uint16_t port, const std::string& from) {
  if (!c.connect(port, from) || !c.hello() || !c.send(CityHello{kCityClientVersion, 2}))
    return false;
  const auto m = c.expect(kCityServerChallenge);
  if (!m) return false;
  c.challenge = m->as<CityServerChallenge>()->challenge;
  return true;
}

// How guesses were answered: checked (a plain refusal), held back unchecked
// (refused with the notice for the name), or otherwise.
struct Guesses {
  int checked = 0;
  int heldBack = 0;
  std::set<std::string> other;
};

// A hundred addresses, 127.0.`net`.1 to .100, guess ten times each at
// `name`, from ten threads at once (two links an address: the daemon closes
// a link after five refusals).
Guesses guessFromAHundredAddresses(std::uint16_t port, const std::string& name, int net) {
  std::mutex mutex;
  Guesses all;
  std::vector<std::thread> threads;
  for (int t = 0; t < 10; ++t)
    threads.emplace_back([&, t] {
      Guesses mine;
      for (int a = t * 10 + 1; a <= t * 10 + 10; ++a)
        for (int link = 0; link < 2; ++link) {
          CityTestClient c;
          const std::string from = "127.0." + std::to_string(net) + "." + std::to_string(a);
          if (!begin(c, port, from)) {
            mine.other.insert("no link from " + from);
            continue;
          }
          for (int g = 0; g < 5; ++g) {
            c.notices.clear();
            const auto r = c.proofAnswer(name, "guess " + std::to_string(g));
            if (!r || r->byte() != 0)
              mine.other.insert("no refusal");
            else if (c.notices.empty())
              ++mine.checked;
            else if (c.notices.size() == 1 &&
                     c.notices[0].starts_with("Too many failed logins for this user name.  Try "
                                              "again in ") &&
                     c.notices[0].ends_with(" seconds."))
              ++mine.heldBack;
            else
              mine.other.insert(c.notices[0]);
          }
        }
      std::lock_guard<std::mutex> lock(mutex);
      all.checked += mine.checked;
      all.heldBack += mine.heldBack;
      all.other.insert(mine.other.begin(), mine.other.end());
    });
  for (auto& t : threads) t.join();
  return all;
}

TEST_F(LimitsTest, GuessesFromManyAddressesAreHeldBackByTheUserNameButNotItsOwner) {
  // The first hold outlasts each flood of guesses.
  options().limits.userBlockMs = 60000;
  start();
  {
    auto owner = connected();
    ASSERT_TRUE(owner->start());
    ASSERT_EQ(owner->login("ann", "ann pw"), Login::kOnline);
  }

  // A thousand guesses, each address under its own limit.
  const Guesses ann = guessFromAHundredAddresses(port(), "ann", 1);
  EXPECT_TRUE(ann.other.empty()) << testing::PrintToString(ann.other);
  EXPECT_EQ(ann.checked, 10) << "checked of " << ann.checked + ann.heldBack;
  EXPECT_EQ(ann.checked + ann.heldBack, 1000);
  EXPECT_TRUE(
      daemon().waitForLog("failed logins for the user name ann reached 10, the last from "
                          "127.0.1."));

  // Held back, the right password from elsewhere is refused unchecked; the
  // owner, from where it logged in before, is checked and gets in.
  CityTestClient stranger;
  ASSERT_TRUE(begin(stranger, port(), "127.0.3.1"));
  EXPECT_EQ(stranger.login("ann", "ann pw"), Login::kRefused);
  ASSERT_EQ(stranger.notices.size(), 1u);
  EXPECT_TRUE(stranger.notices[0].starts_with("Too many failed logins for this user name."));
  auto owner = connected();
  ASSERT_TRUE(owner->start());
  EXPECT_EQ(owner->login("ann", "ann pw"), Login::kOnline);

  // A name that does not exist is answered the same way.
  const Guesses nobody = guessFromAHundredAddresses(port(), "nobody", 2);
  EXPECT_TRUE(nobody.other.empty()) << testing::PrintToString(nobody.other);
  EXPECT_EQ(nobody.checked, ann.checked);
  EXPECT_EQ(nobody.heldBack, ann.heldBack);
}

TEST_F(LimitsTest, WrongPasswordChecksCountAsFailedLogins) {
  start();
  auto c = connected();
  ASSERT_TRUE(c->start());
  ASSERT_EQ(c->login("ann", "ann pw"), Login::kOnline);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(c->send(CityCheckPassword{"guess " + std::to_string(i)}));
    ASSERT_EQ(c->expect(kCityPasswordChecked)->byte(), 0);
  }
  ASSERT_TRUE(c->send(CityCheckPassword{"ann pw"}));
  EXPECT_EQ(c->expect(kCityPasswordChecked)->byte(), 0) << "blocked, not checked";
  auto again = connected();
  ASSERT_TRUE(again->start());
  EXPECT_EQ(again->login("ann", "ann pw"), Login::kRefused);
}

TEST_F(LimitsTest, OneAddressMayHoldOnlySoManyConnections) {
  options().limits.connectionsPerAddress = 3;
  start();
  std::vector<std::unique_ptr<CityTestClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connected());
    ASSERT_TRUE(held.back()->start()) << i;
  }
  auto fourth = connected();
  EXPECT_TRUE(fourth->closedByPeer(2000)) << "closed at accept";
  EXPECT_TRUE(daemon().waitForLog("connection from 127.0.0.1 refused: it has 3 open"));
  EXPECT_TRUE(served("127.0.0.2"));

  held.pop_back();
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.links == 2; }));
  EXPECT_TRUE(served("127.0.0.1")) << "a closed link frees its place";
}

// Links that wait to log in are capped per address and in total; a full
// waiting room takes the newcomer and closes, to make room, the link of the
// address with the most that was heard from least recently.
TEST_F(LimitsTest, LinksWaitingToLogInAreCappedPerAddressAndAFullRoomMakesRoom) {
  options().limits.pendingLinks = 4;
  options().limits.pendingPerAddress = 2;
  start();
  auto a = connected("127.0.0.10");
  ASSERT_TRUE(a->start());
  auto b = connected("127.0.0.10");
  ASSERT_TRUE(b->start());
  auto third = connected("127.0.0.10");
  EXPECT_TRUE(third->closedByPeer(2000));
  EXPECT_TRUE(
      daemon().waitForLog("connection from 127.0.0.10 refused: 2 links from it already wait"));

  auto c = connected("127.0.0.11");
  ASSERT_TRUE(c->start());
  auto d = connected("127.0.0.12");
  ASSERT_TRUE(d->start());
  // a is heard from after b: b is the idlest of the busiest address.
  ASSERT_EQ(a->login("ann", "guess"), Login::kRefused);
  EXPECT_TRUE(served("127.0.0.20")) << "the newcomer gets in";
  EXPECT_TRUE(b->closedByPeer(2000));
  EXPECT_TRUE(daemon().waitForLog(
      "link from 127.0.0.10 closed to make room: 4 links wait to log in, 2 from that address"));
  for (CityTestClient* stays : {a.get(), c.get(), d.get()}) EXPECT_FALSE(stays->closedByPeer(50));

  // A login leaves the waiting room, and makes room for its address.
  ASSERT_EQ(a->login("ann", "ann pw"), Login::kOnline);
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.pending == 2; }));
  auto e = connected("127.0.0.10");
  ASSERT_TRUE(e->start());
  auto f = connected("127.0.0.10");
  ASSERT_TRUE(f->start());
  EXPECT_FALSE(c->closedByPeer(50));
  EXPECT_FALSE(d->closedByPeer(50));
}

TEST_F(LimitsTest, MessagesOverTheRateAreDroppedAndTheLinkStays) {
  start();
  auto c = connected();
  ASSERT_TRUE(c->start());
  ASSERT_EQ(c->login("ann", "ann pw"), Login::kOnline);
  std::this_thread::sleep_for(1s);  // let the bucket fill up after the login
  std::vector<std::uint8_t> burst;
  for (int i = 0; i < 300; ++i) {
    const auto f = c->frame(1, clientChallenge("challenge " + std::to_string(i)));
    burst.insert(burst.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(c->sendRaw(burst));
  int answers = 0;
  while (c->expect(kCityServerProof, 500)) ++answers;
  EXPECT_GE(answers, 200) << "the burst goes through";
  EXPECT_LT(answers, 260) << "the rest is dropped";
  EXPECT_TRUE(daemon().waitForLog("messages from ann from 127.0.0.1 dropped: over 50 a second"));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(c->send(clientChallenge("later")));
  EXPECT_TRUE(c->expect(kCityServerProof)) << "the link goes on at the rate";
}

TEST_F(LimitsTest, TheSenderIsToldOnceABurstThatMessagesOverTheRateWereDropped) {
  options().limits.messageRate = 5;
  options().limits.messageBurst = 5;
  options().limits.floodFactor = 100;
  start();
  daemon().addUser("bob", "bob pw");
  auto c = connected();
  ASSERT_TRUE(c->start());
  ASSERT_EQ(c->login("ann", "ann pw"), Login::kOnline);
  auto bob = connected("127.0.0.2");
  ASSERT_TRUE(bob->start());
  ASSERT_EQ(bob->login("bob", "bob pw"), Login::kOnline);

  const std::string slowDown =
      "You are sending messages too fast: some were not passed on.  Please slow down.";
  int markers = 0;
  // After a quiet second and more (which also refills the link's rate), a
  // challenge whose answer marks where the burst's answers end; the notices
  // that came before it.
  auto toldAfterQuietSecond = [&] {
    std::this_thread::sleep_for(1200ms);
    const std::string marker = "marker " + std::to_string(++markers);
    c->notices.clear();
    EXPECT_TRUE(c->send(clientChallenge(marker)));
    const std::string proof = cityProof(marker, "ann", "ann pw");
    for (;;) {
      const auto m = c->read();
      if (!m) {
        ADD_FAILURE() << "no answer to " << marker;
        break;
      }
      if (m->code == kCityServerProof && m->as<CityServerProof>()->proof == proof) break;
    }
    return std::count(c->notices.begin(), c->notices.end(), slowDown);
  };
  auto burst = [&](const ByteVec& body, int n) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < n; ++i) {
      const auto f = c->frame(1, body);
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(c->sendRaw(bytes));
  };

  const struct Case {
    const char* what;
    ByteVec body;
    int n;  // well over the rate's allowance at once
    bool told;
  } cases[] = {
      {"messages under the link's rate", clientChallenge("again"), 30, true},
      {"acknowledgements", cityEncode(CityImAck{"bob", "never sent"}), 30, true},
      {"invitations", cityEncode(CityInviteView{"bob"}), 30, true},
      {"typing notices", cityEncode(CityTypingSend{"bob"}), 60, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Two halves a moment apart are one burst: the drops go on.
    burst(k.body, k.n / 2);
    std::this_thread::sleep_for(300ms);
    burst(k.body, k.n / 2);
    EXPECT_EQ(toldAfterQuietSecond(), k.told ? 1 : 0);
    burst(k.body, k.n);
    EXPECT_EQ(toldAfterQuietSecond(), k.told ? 1 : 0) << "a new burst";
  }
}

TEST_F(LimitsTest, ALinkFarOverTheRateIsClosed) {
  options().limits.floodWindowMs = 1000;  // 10 x 50 a second for a second
  start();
  auto c = connected();
  ASSERT_TRUE(c->start());
  ASSERT_EQ(c->login("ann", "ann pw"), Login::kOnline);
  std::vector<std::uint8_t> flood;
  for (int i = 0; i < 600; ++i) {
    const auto f = c->frame(0, ByteVec{0});  // even keep-alives count
    flood.insert(flood.end(), f.begin(), f.end());
  }
  c->sendRaw(flood);
  EXPECT_TRUE(c->closedByPeer(2000));
  EXPECT_TRUE(daemon().waitForLog("closed: 501 messages in 1 s"));
  EXPECT_TRUE(daemon().waitForLog("logout ann from 127.0.0.1: message flood"));
}

TEST_F(LimitsTest, AClientThatDoesNotReadIsDropped) {
  options().limits.maxQueuedBytes = 64 * 1024;
  options().limits.messageRate = 1000000;
  options().limits.messageBurst = 1000000;
  options().limits.floodFactor = 1000;
  start();
  CityTestClient c;
  c.receiveBuffer = 4096;
  ASSERT_TRUE(c.connect(port()));
  ASSERT_TRUE(c.start());
  ASSERT_EQ(c.login("ann", "ann pw"), Login::kOnline);
  std::vector<std::uint8_t> batch;
  for (int i = 0; i < 1000; ++i) {
    const auto f = c.frame(1, clientChallenge("x"));
    batch.insert(batch.end(), f.begin(), f.end());
  }
  // Each challenge is answered; never reading, the answers pile up. Bounded:
  // at most 200 batches (4 MB of answers) or 20 s.
  const auto until = std::chrono::steady_clock::now() + 20s;
  bool dropped = false;
  for (int i = 0; i < 200 && std::chrono::steady_clock::now() < until && !dropped; ++i) {
    if (!c.sendRaw(batch)) break;
    dropped = daemon().counts().links == 0;
  }
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.links == 0; }, 30000));
  EXPECT_TRUE(daemon().waitForLog("closed: not reading"));
  EXPECT_TRUE(served("127.0.0.1")) << "the daemon goes on";
}

TEST_F(LimitsTest, NoPasswordReachesTheLog) {
  start();
  const std::string secrets[] = {"ann pw", "Wrong Guess 77", "brand new pw 5", "newcomer pw 9",
                                 "check guess 3"};
  {
    auto c = connected();
    ASSERT_TRUE(c->start());
    EXPECT_EQ(c->login("ann", secrets[1]), Login::kRefused);
    ASSERT_EQ(c->login("ann", secrets[0]), Login::kOnline);
    for (const std::string& offered : {secrets[0], secrets[4]}) {
      ASSERT_TRUE(c->send(CityCheckPassword{offered}));
      ASSERT_TRUE(c->expect(kCityPasswordChecked));
    }
    ASSERT_TRUE(c->send(CitySetPassword{secrets[2]}));
    ASSERT_TRUE(c->switchSendKey(secrets[2]));
    ASSERT_TRUE(c->expect(kCityServerKeySwitch));
  }
  {
    auto c = connected();
    ASSERT_TRUE(c->start());
    ASSERT_TRUE(c->send(CityCreateUser{"newcomer", secrets[3], 0}));
    ASSERT_EQ(c->expect(kCityUserCreated)->byte(), 1);
  }
  ASSERT_TRUE(daemon().waitForLog("account created: newcomer"));
  ASSERT_TRUE(daemon().waitForLog("password changed: ann"));
  const std::string log = daemon().log();
  for (const std::string& s : secrets)
    EXPECT_EQ(log.find(s), std::string::npos) << s << "\n" << log;
}

}  // namespace
}  // namespace nuvro::test
