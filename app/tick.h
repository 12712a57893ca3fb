// The two drivers of all periodic work: guiTick (GUI thread, every 10 ms) and
// sharePump (its own timer thread, a one-shot 10 ms timer re-armed after each
// run while the share host has a link); guiTick stretches to 100 ms while
// idle and the pump rests (app/idle.h). They exclude each
// other through the application's WorkGate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nuvro {

struct AppState;

inline constexpr std::chrono::milliseconds kTickPeriod{10};

void guiTick(AppState& app);
void sharePump(AppState& app);

// A one-shot timer on a thread of its own that calls sharePump when it fires.
// arm() schedules one run; a run that is not re-armed leaves the timer idle.
class PumpTimer {
 public:
  explicit PumpTimer(AppState& app);
  ~PumpTimer();  // stops the thread (after a run under way)
  PumpTimer(const PumpTimer&) = delete;
  PumpTimer& operator=(const PumpTimer&) = delete;

  void arm(std::chrono::milliseconds delay = kTickPeriod);
  // The pump found nothing to do (no link): it waits for hurry().
  void rest();
  // A run within kTickPeriod: arms a resting timer, or brings an armed run
  // that is further off nearer. A timer stopped by a skipped run stays
  // stopped (guiTick does the work then).
  void hurry();
  void stop();

 private:
  void run();

  AppState& app_;
  std::mutex m_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool resting_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point due_;
  std::thread thread_;
};

// Starts the pump once per process instance: creates the timer and arms it.
void pumpStart(AppState& app);

}  // namespace nuvro
