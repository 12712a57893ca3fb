// Who is online: one session per user, take-over, delivery and presence.
#include "server/directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvro {
namespace {

// Stands in for a session by recording each directory callback as plain data the tests compare.
// Every instance reports the same session id unless a test changes it.
struct Recorder : DirectoryClient {
  std::string id = "test/1";
  const std::string& sessionId() const override { return id; }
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
  std::vector<std::string> listings;
  void listedBy(std::string_view by, bool listed) override {
    listings.push_back(std::string(by) + (listed ? " lists" : " unlists"));
  }
};

// What the delivery's completion said.
bool delivered(Directory& d, std::string_view user, const std::vector<std::uint8_t>& body) {
  // The answer stays false if the completion never runs, so a directory that failed to call back
  // would read as "not found" as well as failing the check below.
  bool answer = false;
  bool called = false;
  d.deliver(user, body, [&](bool found) {
    answer = found;
    called = true;
  });
  EXPECT_TRUE(called) << "the local directory answers at once";
  return answer;
}

TEST(LocalDirectory, OneSessionPerUserInAnyCase) {
  LocalDirectory d;
  Recorder a, b;
  EXPECT_TRUE(d.enterNow("Ann", a));
  // Entering again with the session that already holds the user still reports success.
  EXPECT_TRUE(d.enterNow("Ann", a)) << "entering again is no change";
  EXPECT_FALSE(d.enterNow("ANN", b));
  EXPECT_TRUE(d.isOnline("aNn"));
  EXPECT_EQ(d.size(), 1u);
  // A leave from a session that does not hold the user is ignored, even though the name matches
  // apart from case.
  d.leave("ann", b);
  EXPECT_TRUE(d.isOnline("Ann")) << "only the registered session can leave";
  d.leave("ann", a);
  EXPECT_FALSE(d.isOnline("Ann"));
  EXPECT_EQ(d.size(), 0u);
}

TEST(LocalDirectory, ATakeOverEvictsTheOldSessionAndItsLeaveChangesNothing) {
  LocalDirectory d;
  Recorder a, b, watcher;
  d.watch("ann", watcher);
  ASSERT_TRUE(d.enterNow("Ann", a));
  // These bytes are handed to the evicted session exactly as given, so the check below compares
  // them byte for byte.
  const std::vector<std::uint8_t> last = {0, 235};
  d.takeOver("ann", last, b);
  EXPECT_TRUE(a.evicted);
  EXPECT_EQ(a.evictedWith, last);
  EXPECT_FALSE(b.evicted);
  // Once a take-over has happened, the old session no longer holds the user, so its late leave
  // must not log out the new holder.
  d.leave("Ann", a);  // the old link closing afterwards
  EXPECT_TRUE(d.isOnline("Ann"));
  const std::vector<std::uint8_t> hello = {0, 4};
  EXPECT_TRUE(delivered(d, "ANN", hello));
  EXPECT_TRUE(a.delivered.empty());
  ASSERT_EQ(b.delivered.size(), 1u);
  // The watcher hears only the first entry: a take-over reports neither an "off" nor a second
  // "on".
  EXPECT_EQ(watcher.presence, std::vector<std::string>{"Ann on"}) << "no flicker on a take-over";
  // With no holder to evict, a take-over simply enters the user.
  d.takeOver("bob", last, a);  // nobody to evict: a plain entry
  EXPECT_TRUE(d.isOnline("bob"));
}

TEST(LocalDirectory, WatchersHearComingAndGoing) {
  LocalDirectory d;
  Recorder a, w1, w2;
  d.watch("Ann", w1);
  // Watching with the same session under another case counts once, so w1 gets one "on" and one
  // "off".
  d.watch("ann", w1);  // once is enough
  d.watch("ann", w2);
  d.enterNow("ann", a);
  // w2 stops watching between the entry and the leave, so it hears only "on".
  d.unwatch("ANN", w2);
  d.leave("ann", a);
  EXPECT_EQ(w1.presence, (std::vector<std::string>{"ann on", "ann off"}));
  EXPECT_EQ(w2.presence, std::vector<std::string>{"ann on"});
  // After the leave nobody holds the user, so delivery reports not found.
  EXPECT_FALSE(delivered(d, "ann", std::vector<std::uint8_t>{0, 4}));
}

TEST(LocalDirectory, AListingReachesOnlyTheSessionHoldingTheUser) {
  LocalDirectory d;
  Recorder a, b, watcher;
  d.watch("ann", watcher);
  // A listing sent while the user is offline is dropped; it does not wait for the next entry.
  d.listed("ann", "bob", true);  // ann is away: nobody to tell
  ASSERT_TRUE(d.enterNow("Ann", a));
  d.listed("ANN", "bob", true);
  d.listed("ann", "Carl", false);
  // From here on, listings for ann reach b instead of a.
  d.takeOver("ann", std::vector<std::uint8_t>{0, 235}, b);
  d.listed("ann", "bob", false);
  EXPECT_EQ(a.listings, (std::vector<std::string>{"bob lists", "Carl unlists"}));
  EXPECT_EQ(b.listings, std::vector<std::string>{"bob unlists"});
  EXPECT_TRUE(watcher.listings.empty()) << "watching ann is not being ann";
}

TEST(LocalDirectory, QuestionsCompleteThroughTheirCallbacks) {
  LocalDirectory d;
  Recorder a, b;
  bool entered = false;
  d.enter("ann", a, [&](bool e) { entered = e; });
  EXPECT_TRUE(entered);
  d.enter("ANN", b, [&](bool e) { entered = e; });
  EXPECT_FALSE(entered) << "another session holds the user";
  std::vector<bool> answers;
  const std::vector<std::string> users = {"bob", "Ann", "carol", "ann"};
  // Each name gets its own answer, matched without regard to case; repeated names are answered
  // each time.
  d.onlineMany(users, [&](std::vector<bool> on) { answers = std::move(on); });
  EXPECT_EQ(answers, (std::vector<bool>{false, true, false, true})) << "in the users' order";
  bool none = false;
  // An empty list is still answered, with an empty vector.
  d.onlineMany({}, [&](std::vector<bool> on) { none = on.empty(); });
  EXPECT_TRUE(none) << "no users: answered at once";
}

}  // namespace
}  // namespace nuvro
