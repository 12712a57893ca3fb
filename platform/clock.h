// Milliseconds as the timers and the connection managers count them: a 32-bit
// clock that wraps. Real by default; tests drive a manual one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace nuvro {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t nowMs() = 0;
};

class SteadyClock : public Clock {
 public:
  std::uint32_t nowMs() override {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(std::uint32_t start = 1000) : now_(start) {}
  std::uint32_t nowMs() override { return now_.load(); }
  void advance(std::uint32_t ms) { now_.fetch_add(ms); }
  void set(std::uint32_t ms) { now_.store(ms); }

 private:
  std::atomic<std::uint32_t> now_;
};

// The process's real clock, shared by default.
inline Clock& realClock() {
  static SteadyClock c;
  return c;
}

// Milliseconds from `since` to `now` on the wrapping 32-bit clock.
inline std::uint32_t msSince(std::uint32_t now, std::uint32_t since) { return now - since; }

}  // namespace nuvro
