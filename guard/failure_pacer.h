// Judgements of log-in proofs paced over all source addresses together, for
// guessing spread over many addresses (AddressThrottle lets each of them try
// a few times). Every failure raises a level that leaks away again, one
// failure every `windowMs / freeFailures`. While the level is at least
// `freeFailures`, a judgement must come `firstDelayMs` after the one before,
// twice that for each failure above `freeFailures` (up to `maxDelayMs`). So a
// burst is held to about `freeFailures` failures and a steady attack to about
// `freeFailures` a window (with `maxDelayMs` longer than the leak period),
// however many addresses take part. Who is paced is
// the caller's choice: the desktop host judges a proof from an address with
// no failures at once, so that its owner is not kept waiting.
//
// Times are milliseconds of a wrapping 32-bit clock (platform/clock.h).
#pragma once

#include <cstdint>

namespace nuvro {

struct PacerSettings {
  int freeFailures = 10;
  std::uint32_t windowMs = 60000;
  std::uint32_t firstDelayMs = 1000;
  std::uint32_t maxDelayMs = 16000;
};

class FailurePacer {
 public:
  explicit FailurePacer(PacerSettings s = {}) : s_(s) {}

  // How long a paced judgement must still wait; 0 when it may be made now.
  std::uint32_t waitFor(std::uint32_t now) const;
  // A judgement was made now (paced or not); `failed` when it refused.
  void judged(std::uint32_t now, bool failed);
  // Failures not yet leaked away.
  int level(std::uint32_t now) const;

  const PacerSettings& settings() const { return s_; }

 private:
  std::uint32_t leakMs() const;
  // The level and the time it was counted at, brought up to `now`.
  void leak(std::uint32_t now, int& level, std::uint32_t& stamp) const;

  PacerSettings s_;
  int level_ = 0;
  std::uint32_t stamp_ = 0;  // when level_ was last brought up to date
  bool judgedOnce_ = false;
  std::uint32_t lastJudged_ = 0;
};

}  // namespace nuvro
