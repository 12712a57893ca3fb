// Who is online: one session per user, take-over, delivery and presence.
#include "server/directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvro {
namespace {

struct Recorder : DirectoryClient {
  std::vector<std::vector<std::uint8_t>> delivered;
  std::vector<std::uint8_t> evictedWith;
  bool evicted = false;
  std::vector<std::string> presence;
  void deliver(std::span<const std::uint8_t> b) override {
    delivered.emplace_back(b.begin(), b.end());
  }
  void evict(std::span<const std::uint8_t> b) override {
    evicted = true;
    evictedWith.assign(b.begin(), b.end());
  }
  void presenceChanged(std::string_view user, bool online) override {
    presence.push_back(std::string(user) + (online ? " on" : " off"));
  }
};

TEST(LocalDirectory, OneSessionPerUserInAnyCase) {
  LocalDirectory d;
  Recorder a, b;
  EXPECT_TRUE(d.enter("Ann", a));
  EXPECT_TRUE(d.enter("Ann", a)) << "entering again is no change";
  EXPECT_FALSE(d.enter("ANN", b));
  EXPECT_TRUE(d.online("aNn"));
  EXPECT_EQ(d.size(), 1u);
  d.leave("ann", b);
  EXPECT_TRUE(d.online("Ann")) << "only the registered session can leave";
  d.leave("ann", a);
  EXPECT_FALSE(d.online("Ann"));
  EXPECT_EQ(d.size(), 0u);
}

TEST(LocalDirectory, ATakeOverEvictsTheOldSessionAndItsLeaveChangesNothing) {
  LocalDirectory d;
  Recorder a, b, watcher;
  d.watch("ann", watcher);
  ASSERT_TRUE(d.enter("Ann", a));
  const std::vector<std::uint8_t> last = {0, 235};
  d.takeOver("ann", last, b);
  EXPECT_TRUE(a.evicted);
  EXPECT_EQ(a.evictedWith, last);
  EXPECT_FALSE(b.evicted);
  d.leave("Ann", a);  // the old link closing afterwards
  EXPECT_TRUE(d.online("Ann"));
  const std::vector<std::uint8_t> hello = {0, 4};
  EXPECT_TRUE(d.deliver("ANN", hello));
  EXPECT_TRUE(a.delivered.empty());
  ASSERT_EQ(b.delivered.size(), 1u);
  EXPECT_EQ(watcher.presence, std::vector<std::string>{"Ann on"}) << "no flicker on a take-over";
  d.takeOver("bob", last, a);  // nobody to evict: a plain entry
  EXPECT_TRUE(d.online("bob"));
}

TEST(LocalDirectory, WatchersHearComingAndGoing) {
  LocalDirectory d;
  Recorder a, w1, w2;
  d.watch("Ann", w1);
  d.watch("ann", w1);  // once is enough
  d.watch("ann", w2);
  d.enter("ann", a);
  d.unwatch("ANN", w2);
  d.leave("ann", a);
  EXPECT_EQ(w1.presence, (std::vector<std::string>{"ann on", "ann off"}));
  EXPECT_EQ(w2.presence, std::vector<std::string>{"ann on"});
  EXPECT_FALSE(d.deliver("ann", std::vector<std::uint8_t>{0, 4}));
}

}  // namespace
}  // namespace nuvro
