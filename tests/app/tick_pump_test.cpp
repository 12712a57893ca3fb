// guiTick and sharePump must never run their work at the same time, and
// shutdown must wait for a pump run under way. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <unistd.h>

#include "app/app_state.h"
#include "app/shutdown.h"
#include "app/tick.h"
#include "tests/app/host_link.h"

namespace nuvro {
namespace {

using namespace std::chrono_literals;

// Work that notices when the other side is inside at the same time. The plain
// counter is shared without atomics on purpose: ThreadSanitizer reports it if
// the exclusion ever fails.
struct Exclusive {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  long plainCounter = 0;

  void work() {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    ++plainCounter;
    std::this_thread::yield();  // widen the window in which an overlap would show
    inside.fetch_sub(1);
  }
};

TEST(TickPumpExclusion, TickAndPumpNeverWorkTogether) {
  AppState app;
  Exclusive ex;
  std::atomic<int> ticks{0}, pumps{0};
  app.tickWorkHook = [&](AppState&) {
    ex.work();
    ticks.fetch_add(1);
  };
  app.pumpWorkHook = [&](AppState&) {
    ex.work();
    pumps.fetch_add(1);
  };

  // Both sides keep trying until each has worked many times (or time is up),
  // so the two threads really overlap in time whatever the scheduler does.
  constexpr int kWorkEach = 2000;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::atomic<bool> go{false};
  auto enough = [&] {
    return (ticks.load() >= kWorkEach && pumps.load() >= kWorkEach) ||
           std::chrono::steady_clock::now() > deadline;
  };
  std::thread gui([&] {
    while (!go.load()) std::this_thread::yield();
    while (!enough()) guiTick(app);
  });
  std::thread timer([&] {
    while (!go.load()) std::this_thread::yield();
    while (!enough()) sharePump(app);
  });
  go.store(true);
  gui.join();
  timer.join();

  EXPECT_EQ(ex.overlaps.load(), 0);
  EXPECT_GT(ticks.load(), 0);
  EXPECT_GT(pumps.load(), 0);
  EXPECT_EQ(ex.plainCounter, ticks.load() + pumps.load());
  EXPECT_EQ(app.gate.guiTickBusy.load(), 0);
  EXPECT_EQ(app.gate.pumpBusy.load(), 0);
}

TEST(TickPumpExclusion, TickIsSkippedWhilePumpHoldsItsFlag) {
  AppState app;
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  app.pumpWorkHook = [&](AppState&) {
    entered.set_value();
    releaseFuture.wait();
  };
  int tickWork = 0;
  app.tickWorkHook = [&](AppState&) { ++tickWork; };

  std::thread timer([&] { sharePump(app); });
  entered.get_future().wait();
  for (int i = 0; i < 5; ++i) guiTick(app);
  EXPECT_EQ(tickWork, 0) << "a tick ran while the pump was working";
  EXPECT_EQ(app.gate.guiTickBusy.load(), 0) << "a skipped tick must clear its flag";

  release.set_value();
  timer.join();
  guiTick(app);
  EXPECT_EQ(tickWork, 1);
}

TEST(TickPumpExclusion, PumpIsSkippedWhileTickWorksAndNotRearmed) {
  AppState app;
  app.pump = std::make_unique<PumpTimer>(app);
  std::atomic<int> pumps{0};
  app.pumpWorkHook = [&](AppState&) { pumps.fetch_add(1); };
  app.gate.guiTickBusy.store(1);  // as if a tick were under way
  sharePump(app);
  EXPECT_EQ(pumps.load(), 0);
  EXPECT_EQ(app.gate.pumpBusy.load(), 0);
  app.gate.guiTickBusy.store(0);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(pumps.load(), 0) << "a skipped run must not arm the timer again";
}

TEST(PumpTimer, RearmsItselfAfterEachRunWhileTheHostHasALink) {
  AppState app;
  const int client = test::giveTheHostALink(app);
  ASSERT_GE(client, 0);
  std::atomic<int> pumps{0};
  app.pumpWorkHook = [&](AppState&) { pumps.fetch_add(1); };
  pumpStart(app);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pumps.load() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(pumps.load(), 5);
  app.pump->stop();
  ::close(client);
}

// Without a link the pump runs once and rests; the tick that sees a link
// wakes it, and it keeps running.
TEST(PumpTimer, RestsWithoutALinkUntilTheTickSeesOne) {
  AppState app;
  std::atomic<int> pumps{0};
  app.pumpWorkHook = [&](AppState&) { pumps.fetch_add(1); };
  pumpStart(app);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pumps.load() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(pumps.load(), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pumps.load(), 1) << "nothing to pump: no further runs";

  // The link is made on the GUI side inside the gate, as sharing starts and
  // guiTick's accept do.
  int client = -1;
  {
    const WorkGate::GuiHold hold(app.gate);
    client = test::giveTheHostALink(app);
  }
  ASSERT_GE(client, 0);
  guiTick(app);
  deadline = std::chrono::steady_clock::now() + 30s;
  while (pumps.load() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(pumps.load(), 5);
  app.pump->stop();
  ::close(client);
}

TEST(Shutdown, WaitsForPumpRunUnderWayBeforeClosingAnything) {
  AppState app;
  app.options.dataDir = ::testing::TempDir();
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> pumpFinished{false};
  app.pumpWorkHook = [&](AppState&) {
    entered.set_value();
    releaseFuture.wait();
    pumpFinished.store(true);
  };

  std::thread timer([&] { sharePump(app); });
  entered.get_future().wait();
  auto done = std::async(std::launch::async, [&] {
    appShutdown(app);
    return pumpFinished.load();
  });
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout) << "shutdown did not wait";
  EXPECT_FALSE(app.quitRequested.load());

  release.set_value();
  timer.join();
  EXPECT_TRUE(done.get()) << "shutdown went on before the pump run finished";
  EXPECT_TRUE(app.quitRequested.load());

  // After shutdown began no pump run does any work.
  int late = 0;
  app.pumpWorkHook = [&](AppState&) { ++late; };
  sharePump(app);
  EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace nuvro
