// The ticks stretch to 100 ms only while nothing needs them, and come back
// to 10 ms at once when something does.
#include "app/idle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "app/app_state.h"
#include "app/tick.h"
#include "tests/app/host_link.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

TEST(IdleTicks, EachSignOfWorkBringsBackTheFastTicksAndNothingLeavesThemSlow) {
  const struct {
    const char* what;
    std::function<void(AppState&)> work;
  } cases[] = {
      {"a button or a menu (the gate)", [](AppState& a) { WorkGate::GuiHold hold(a.gate); }},
      {"a window opened or changed", [](AppState& a) { uiChanged(a.ui); }},
      {"an alert waiting", [](AppState& a) { a.alertPending.store(1); }},
      {"queued work", [](AppState& a) { appWake(a); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppState app;
    EXPECT_EQ(appTickPeriod(app), kIdleTickPeriod) << "nothing to do";
    c.work(app);
    EXPECT_EQ(appTickPeriod(app), kTickPeriod);
    app.alertPending.store(0);
    EXPECT_EQ(appTickPeriod(app), kTickPeriod) << "for a while after the work";
    app.busyUntil.store(0);  // as when the while has passed
    EXPECT_EQ(appTickPeriod(app), kIdleTickPeriod);
  }
}

TEST(IdleTicks, AViewerLinkKeepsTheTicksAndThePumpFast) {
  AppState app;
  app.share.host.cm = std::make_unique<ConnectionManager>(app.alertSink);
  ConnectionManager& m = *app.share.host.cm;
  ASSERT_TRUE(cmListenTcp(m, 0));
  EXPECT_EQ(appTickPeriod(app), kIdleTickPeriod) << "listening alone is idle";
  EXPECT_EQ(appSharePumpPeriod(app), kIdleTickPeriod);

  const int fd = test::dialLoopback(m.listenPort);
  ASSERT_GE(fd, 0);
  // A connection waiting on the listener ends an idle wait at once; the
  // wait is capped, so a wait that was not woken returns false.
  EXPECT_TRUE(appIdleWait(app, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (m.connections.empty() && std::chrono::steady_clock::now() < deadline) {
    cmAccept(m);
    ::usleep(1000);
  }
  ASSERT_FALSE(m.connections.empty());
  app.busyUntil.store(0);
  EXPECT_EQ(appTickPeriod(app), kTickPeriod) << "a link, even one still logging in";
  EXPECT_EQ(appSharePumpPeriod(app), kTickPeriod);

  cmCloseAll(m);
  app.busyUntil.store(0);
  EXPECT_EQ(appTickPeriod(app), kIdleTickPeriod);
  ::close(fd);
}

TEST(IdleTicks, AnIdleWaitEndsAtItsDeadlineWhenNothingArrives) {
  AppState app;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(appIdleWait(app, start + std::chrono::milliseconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now(), start + std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace nuvro
