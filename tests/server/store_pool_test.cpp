// Store calls off the loop thread: the pool's own order and threads, and a
// daemon whose sessions keep their messages in order while their store
// calls are under way. Run under ThreadSanitizer too.
#include "server/store_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "tests/server/daemon_fixture.h"

namespace nuvro::test {
namespace {

TEST(StorePool, WorkRunsOffTheLoopAndCompletionsComeBackOnItInOrder) {
  asio::io_context loop(1);
  auto guard = asio::make_work_guard(loop);
  std::thread::id loopThread;
  std::vector<int> done;
  std::atomic<int> offLoop{0};
  {
    StorePool pool(loop, 1);
    std::atomic<bool> running{false};
    std::thread runner([&] {
      loopThread = std::this_thread::get_id();
      running = true;
      loop.run();
    });
    while (!running) std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
      pool.run(
          [&, i] {
            if (std::this_thread::get_id() != loopThread) ++offLoop;
            (void)i;
          },
          [&, i] {
            EXPECT_EQ(std::this_thread::get_id(), loopThread);
            done.push_back(i);
            if (i == 199) guard.reset();
          });
    runner.join();
  }
  ASSERT_EQ(done.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(done[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(offLoop.load(), 200);
}

TEST(StorePool, StoppingDropsJobsNotStartedAndJoins) {
  asio::io_context loop(1);
  std::atomic<int> ran{0};
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  {
    StorePool pool(loop, 1);
    pool.run(
        [&] {
          started = true;
          while (!release) std::this_thread::yield();
          ++ran;
        },
        [] {});
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) pool.run([&] { ++ran; }, [] {});
    release = true;
  }  // the job under way finishes; the pool must not hang on the rest
  EXPECT_GE(ran.load(), 1);
  EXPECT_LE(ran.load(), 51);
}

constexpr const char* kPw = "pool pw";

class PooledDaemonTest : public DaemonTest {};

// Every message needs the store; a burst from one link must still be
// handled in the order it was sent, and bursts from several links at once
// must all be kept.
TEST_F(PooledDaemonTest, BurstsOfStoredMessagesKeepTheirOrderPerSender) {
  constexpr int kEach = 30;  // 90 in all: under the 100 that may wait for one user
  options().storeThreads = 1;
  options().limits.messageBurst = 1000;
  options().limits.waitingPerSender = kEach;  // each sender's burst is kept whole
  startDaemon();
  daemon().addUsers({"ann", "bob", "carl", "dora"}, kPw);
  const std::vector<std::string> senders = {"ann", "carl", "dora"};
  std::vector<std::thread> threads;
  for (const std::string& name : senders)
    threads.emplace_back([&, name] {
      CityTestClient c;
      if (!c.connect(port()) || !c.start() || c.login(name, kPw) != CityTestClient::Login::kOnline)
        return;
      std::vector<std::uint8_t> burst;
      for (int i = 0; i < kEach; ++i) {
        const auto f = c.frame(1, cityEncode(CityImSend{"bob", name + " " + std::to_string(i)}));
        burst.insert(burst.end(), f.begin(), f.end());
      }
      c.sendRaw(burst);
      // Stays until everything is stored, so nothing is cut short.
      daemon().waitFor(
          [&](const auto& counts) {
            return counts.stats.instantMessages >= senders.size() * kEach;
          },
          30000);
    });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(daemon().waitFor(
      [&](const auto& c) { return c.stats.instantMessages == senders.size() * kEach; }, 30000));

  // Bob gets them at login, each sender's in the order sent.
  auto bob = online("bob", kPw, "127.0.0.2");
  std::map<std::string, int> next;
  for (std::size_t n = 0; n < senders.size() * kEach; ++n) {
    const auto m = bob->expect(kCityImReceived, 30000);
    ASSERT_TRUE(m) << "after " << n;
    const std::string from = m->text();
    EXPECT_EQ(m->second(), from + " " + std::to_string(next[from]++));
  }
  for (const std::string& name : senders) EXPECT_EQ(next[name], kEach) << name;
}

}  // namespace
}  // namespace nuvro::test
