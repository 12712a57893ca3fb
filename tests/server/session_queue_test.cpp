// A session whose store call is under way: the messages that come meanwhile
// wait and are handled in order when it completes, and a client still
// logging in cannot make it keep more than a little.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "city/messages.h"
#include "city/session.h"
#include "server/directory.h"
#include "server/log.h"
#include "server/session.h"
#include "server/sqlite_store.h"

namespace nuvro {
namespace {

// Holds every store call until the test lets them go.
struct HeldRunner : StoreRunner {
  std::vector<std::pair<std::function<void()>, std::function<void()>>> jobs;
  void run(std::function<void()> work, std::function<void()> done) override {
    jobs.emplace_back(std::move(work), std::move(done));
  }
  void release() {
    auto now = std::move(jobs);
    jobs.clear();
    for (auto& [work, done] : now) {
      work();
      done();
    }
  }
};

struct Host : SessionHost {
  std::vector<std::uint16_t> sent;
  ByteVec last;  // the last body sent
  std::string id = "test/1";
  const std::string& sessionId() const override { return id; }
  void send(std::span<const std::uint8_t> body) override {
    sent.push_back(static_cast<std::uint16_t>(body[0] << 8 | body[1]));
    last.assign(body.begin(), body.end());
  }
  void setSendKey(std::string_view) override {}
  void setRecvKey(std::string_view) override {}
  void closeAfterSend(std::string_view) override {}
  void deliver(std::span<const std::uint8_t> body) override { send(body); }
  void evict(std::span<const std::uint8_t>) override {}
  void presenceChanged(std::string_view, bool) override {}
  void listedBy(std::string_view, bool) override {}
  int count(std::uint16_t code) const {
    int n = 0;
    for (const std::uint16_t c : sent) n += c == code;
    return n;
  }
  // Proofs answered: a login result (20), or now and then a fresh challenge
  // (18, past the first) when the proof would have been too short to judge.
  int proofsAnswered() const { return count(kCityLoginResult) + count(kCityServerChallenge) - 1; }
};

// One session over an in-memory store that knows "ann", its store calls
// held.
class SessionQueue : public ::testing::Test {
 protected:
  static std::unique_ptr<SqliteStore> openStore() {
    std::string error;
    auto store = SqliteStore::open(":memory:", 0, error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }
  static ServiceKey makeKey() {
    std::array<std::uint8_t, kServiceKeySize> k{};
    k.fill(7);
    return ServiceKey(k);
  }
  void SetUp() override {
    ASSERT_NE(store, nullptr);
    AccountRecord ann;
    ann.name = "ann";
    ann.sealedPassword = key.seal("ann pw", "ann");
    ASSERT_EQ(store->create(ann), StoreStatus::kOk);
    ctx.storeRunner = &runner;
  }

  std::unique_ptr<SqliteStore> store = openStore();
  ServiceKey key = makeKey();
  ServerOptions options;
  Log log{[](std::string_view) {}};
  LocalDirectory directory;
  ServerContext ctx{options, *store, *store, key, directory, log};
  HeldRunner runner;
  Host host;
  Session s{ctx, host, 0x7f000001u};
};

TEST_F(SessionQueue, WhileItsProofIsCheckedALoggingInClientGetsSixteenMessagesKeptAndNoMore) {
  s.onMessage(cityEncode(CityHello{50, 2}));
  ASSERT_EQ(host.sent.back(), kCityServerChallenge);
  // The proof waits for the store...
  s.onMessage(cityEncode(CityClientProof{"ann", ""}));
  ASSERT_EQ(runner.jobs.size(), 1u);
  // ... and what comes meanwhile: 16 kept, the rest dropped.
  for (int i = 0; i < 40; ++i) s.onMessage(cityEncode(CityClientChallenge{"ann", "c"}));
  EXPECT_EQ(ctx.stats.dropped, 24u);
  EXPECT_EQ(host.count(kCityServerProof), 0);
  runner.release();
  // The proof was wrong: refused, and the kept messages are not for a
  // client that has not logged in.
  EXPECT_EQ(host.proofsAnswered(), 1);
  EXPECT_EQ(host.count(kCityServerProof), 0);
  EXPECT_EQ(ctx.stats.dropped, 24u + 16u) << "the kept ones were handled, in order, as refused";
}

TEST_F(SessionQueue, MessagesAfterAStoreCallAreHandledInOrderWhenItCompletes) {
  s.onMessage(cityEncode(CityHello{50, 2}));
  s.onMessage(cityEncode(CityClientProof{"ann", "wrong"}));
  s.onMessage(cityEncode(CityClientProof{"ann", "wrong again"}));
  EXPECT_EQ(host.proofsAnswered(), 0) << "both wait for the store";
  runner.release();  // the first completes; the second starts its own call
  EXPECT_EQ(host.proofsAnswered(), 1);
  ASSERT_EQ(runner.jobs.size(), 1u);
  runner.release();
  EXPECT_EQ(host.proofsAnswered(), 2);
}

// Another user's message passed on while this one's login is still sending
// its own messages (the friends list, what waited) comes after them, and a
// message that waited and was also passed on live comes once.
TEST_F(SessionQueue, MessagesPassedOnDuringTheLoginFollowItsOwnAndComeOnce) {
  AccountRecord bob;
  bob.name = "bob";
  bob.sealedPassword = key.seal("bob pw", "bob");
  ASSERT_EQ(store->create(bob), StoreStatus::kOk);
  std::int64_t id = 0;
  ASSERT_EQ(store->storeMessage(1, bob.id, ctx.wallSeconds(), "waited", false, id),
            StoreStatus::kOk);

  s.onMessage(cityEncode(CityHello{50, 2}));
  for (int tries = 0; tries < 4 && host.sent.back() == kCityServerChallenge; ++tries) {
    CityServerChallenge challenge;
    ASSERT_TRUE(cityParse(host.last, challenge));
    s.onMessage(
        cityEncode(CityClientProof{"ann", cityProof(challenge.challenge, "ann", "ann pw")}));
    runner.release();
  }
  ASSERT_EQ(host.sent.back(), kCityLoginResult);
  s.onMessage(cityEncode(CityClientKeySwitch{1}));
  ASSERT_EQ(s.stage(), Session::Stage::kOnline);
  // The friends list is being read: bob's message stored meanwhile, and
  // another one, are passed on now.
  s.deliver(cityEncode(CityImReceived{"bob", "waited"}));
  s.deliver(cityEncode(CityImReceived{"bob", "live"}));
  EXPECT_EQ(host.count(kCityImReceived), 0) << "not before the friends list";
  while (!runner.jobs.empty()) runner.release();
  const auto list = std::find(host.sent.begin(), host.sent.end(), kCityFriendsList);
  ASSERT_NE(list, host.sent.end());
  EXPECT_EQ(std::find(host.sent.begin(), list, kCityImReceived), list);
  EXPECT_EQ(host.count(kCityImReceived), 2) << "\"waited\" once, then \"live\"";
  CityImReceived lastIm;
  ASSERT_TRUE(cityParse(host.last, lastIm));
  EXPECT_EQ(lastIm.text, "live");
  // From now on a message passed on goes out at once.
  s.deliver(cityEncode(CityImReceived{"bob", "later"}));
  EXPECT_EQ(host.count(kCityImReceived), 3);
}

}  // namespace
}  // namespace nuvro
