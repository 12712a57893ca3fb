#include "app/tick.h"

#include "app/alerts.h"
#include "app/app_state.h"
#include "app/idle.h"
#include "app/instance_link.h"
#include "app/menus.h"
#include "app/sharing_watch.h"
#include "app/shutdown.h"
#include "app/subsystem.h"

namespace nuvro {

void guiTick(AppState& app) {
  if (app.tickInProgress) return;  // re-entered from a modal dialog's loop
  const WorkGate::TickPass pass(app.gate);
  if (!pass.entered()) return;  // the pump is in a pass: skip this tick
  app.tickInProgress = true;

  if (app.tickWorkHook) app.tickWorkHook(app);
  for (const Subsystem* s : app.subsystems)
    if (s->tick) s->tick(app);

  if (app.instanceLinkFd >= 0) instanceLinkPoll(app, app.instanceLinkFd);
  if (app.imMenuDirty.exchange(0)) imMenuRebuild(app);
  alertFlush(app);
  appSharingAnnounce(app, app.share);
  appSaveChangedSettings(app);

  app.tickInProgress = false;
  // What may open a modal box runs after the tick, so that the ticks go on
  // in the box's loop.
  for (const Subsystem* s : app.subsystems)
    if (s->afterTick) s->afterTick(app);
}

void sharePump(AppState& app) {
  const WorkGate::PumpPass pass(app.gate);
  // Skipped: the timer is not armed again. guiTick's share host poll does
  // the same work, so updates go on.
  if (!pass.entered()) return;

  if (app.pumpWorkHook) app.pumpWorkHook(app);
  for (const Subsystem* s : app.subsystems)
    if (s->pump) s->pump(app);

  // Without a link the pump has nothing to do: it rests until guiTick sees
  // one and wakes it.
  if (app.pump) {
    if (appSharePumpPeriod(app) == kTickPeriod)
      app.pump->arm();
    else
      app.pump->rest();
  }
}

PumpTimer::PumpTimer(AppState& app) : app_(app), thread_([this] { run(); }) {}

PumpTimer::~PumpTimer() { stop(); }

void PumpTimer::arm(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(m_);
  armed_ = true;
  resting_ = false;
  due_ = std::chrono::steady_clock::now() + delay;
  cv_.notify_one();
}

void PumpTimer::rest() {
  std::lock_guard<std::mutex> lock(m_);
  resting_ = true;
}

void PumpTimer::hurry() {
  std::lock_guard<std::mutex> lock(m_);
  const auto soon = std::chrono::steady_clock::now() + kTickPeriod;
  if (resting_) {
    resting_ = false;
    armed_ = true;
  } else if (!armed_ || due_ <= soon) {
    return;  // running, due soon, or stopped by a skipped run
  }
  due_ = soon;
  cv_.notify_one();
}

void PumpTimer::stop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
    cv_.notify_one();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PumpTimer::run() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || armed_; });
    if (stopping_) return;
    if (cv_.wait_until(lock, due_, [this] { return stopping_; })) return;
    if (!armed_ || std::chrono::steady_clock::now() < due_) continue;  // re-armed later
    armed_ = false;
    lock.unlock();
    sharePump(app_);
    lock.lock();
  }
}

void pumpStart(AppState& app) {
  if (app.pump) return;
  app.pump = std::make_unique<PumpTimer>(app);
  app.pump->arm();
}

}  // namespace nuvro
