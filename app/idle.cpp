/*
 * Chooses between the fast and the idle tick by keeping a shared deadline, busyUntil, that every
 * sign of work pushes kBusyLinger ahead. appTickPeriod checks the application's queues, links and
 * sessions, wakes when any is busy, and returns the fast period while the deadline is still ahead.
 * appIdleWait sleeps in poll on the descriptors from appWakeFds and wakes the application when one
 * becomes ready. The deadline is an atomic tick count, so appWake can be called from any thread.
 */
#include "app/idle.h"

#include <poll.h>

#include <algorithm>

#include "app/app_state.h"
#include "app/tick.h"
#include "share/share_host.h"
#include "transport/cm.h"
#include "view/viewer.h"

namespace nuvro {

namespace {

using Steady = std::chrono::steady_clock;

// Raw steady_clock counts fit the atomic busyUntil; they are compared only with counts from this
// same clock.
long long nowTicks() { return Steady::now().time_since_epoch().count(); }

bool hasLinks(const ConnectionManager* m) {
  return m != nullptr && (!m->connections.empty() || !m->relayedConnections.empty());
}

bool viewerBusy(const ViewerTable& t) {
  if (viewerDialing(t) || hasLinks(t.cm.get())) return true;
  // Any occupied slot keeps the ticks fast, even with no link and no dial in progress.
  return std::any_of(t.slots.begin(), t.slots.end(), [](const auto& s) { return s != nullptr; });
}

bool serviceBusy(const ServiceClient& s) {
  const Connection* c = serviceConnection(s);
  if (c == nullptr) return false;
  if (!serviceLoggedIn(s)) return true;
  const std::uint32_t now = c->manager->clock.nowMs();
  const std::uint32_t last = std::max(c->lastReceive, c->lastSend);
  // Unsigned subtraction survives the millisecond clock wrapping: now 5 and last 0xFFFFFFFE give
  // 7, which is still recent.
  return now - last < static_cast<std::uint32_t>(kBusyLinger.count());
}

}  // namespace

void appWake(AppState& app) {
  const long long until =
      nowTicks() + std::chrono::duration_cast<Steady::duration>(kBusyLinger).count();
  long long seen = app.busyUntil.load();
  // The deadline is only ever raised: a failed exchange reloads `seen`, and the loop stops once
  // another thread has stored a later value. A spurious failure of the weak exchange just retries.
  while (seen < until && !app.busyUntil.compare_exchange_weak(seen, until)) {
  }
}

std::chrono::milliseconds appTickPeriod(AppState& app) {
  bool busy = app.gate.takeWake() || app.ui.revision != app.idleSeenRevision ||
              app.alertPending.load() != 0 || app.quitRequested.load() || app.shutdownStarted;
  // Recording the revision makes each window change count once, not on every later tick.
  app.idleSeenRevision = app.ui.revision;
  busy = busy || hasLinks(app.share.host.cm.get()) || viewerBusy(app.view.table) ||
         serviceBusy(app.service.client) || !app.service.console.waiting.empty();
  if (busy) appWake(app);
  // A wake from any thread within the last kBusyLinger keeps the fast period even when nothing is
  // busy now.
  return nowTicks() < app.busyUntil.load() ? kTickPeriod : kIdleTickPeriod;
}

std::chrono::milliseconds appSharePumpPeriod(const AppState& app) {
  return hasLinks(app.share.host.cm.get()) ? kTickPeriod : kIdleTickPeriod;
}

std::vector<int> appWakeFds(const AppState& app) {
  std::vector<int> fds;
  for (const ConnectionManager* m : {app.share.host.cm.get(), app.view.table.cm.get()}) {
    if (m == nullptr) continue;
    if (m->tcpListenSocket >= 0) fds.push_back(m->tcpListenSocket);
    // A UDT handshake's datagram; libudt reads it, the wait only wakes.
    if (m->udtChannelFd >= 0) fds.push_back(m->udtChannelFd);
  }
  if (app.instanceLinkFd >= 0) fds.push_back(app.instanceLinkFd);
  const ConsoleState& c = app.service.console;
  if (c.active && !c.inputEnded && c.inFd >= 0) fds.push_back(c.inFd);
  return fds;
}

bool appIdleWait(AppState& app, Steady::time_point deadline) {
  std::vector<pollfd> polled;
  for (const int fd : appWakeFds(app)) polled.push_back({fd, POLLIN, 0});
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
  // A past deadline gives 0, so poll returns at once; a wait longer than one second is cut to one
  // second.
  const int ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
  const int n = ::poll(polled.data(), polled.size(), ms);
  if (n <= 0) return false;  // the deadline, or a signal
  appWake(app);
  return true;
}

}  // namespace nuvro
