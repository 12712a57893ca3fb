// A token bucket: `rate` events a second on average, at most `burst` at
// once. It starts full. Tokens are kept in thousandths, so rates below one a
// millisecond refill smoothly.
//
// Times are milliseconds of a wrapping 32-bit clock (platform/clock.h).
#pragma once

#include <cstdint>

namespace nuvro {

class TokenBucket {
 public:
  // `burst` is at most 4,000,000 (the tokens are kept in 32 bits, as every
  // session of a daemon holds a few buckets).
  TokenBucket(std::uint32_t rate, std::uint32_t burst, std::uint32_t now)
      : rate_(rate),
        burst_(burst < kBurstMax ? burst : kBurstMax),
        tokens_(burst_ * 1000u),
        stamp_(now) {}

  // Takes `n` events' tokens when they are there; false (and nothing taken)
  // when they are not.
  bool take(std::uint32_t now, std::uint32_t n = 1) {
    refill(now);
    const std::uint64_t need = std::uint64_t{n} * 1000u;
    if (tokens_ < need) return false;
    tokens_ -= static_cast<std::uint32_t>(need);
    return true;
  }
  // Whole events that could be taken now.
  std::uint64_t available(std::uint32_t now) {
    refill(now);
    return tokens_ / 1000u;
  }

 private:
  void refill(std::uint32_t now) {
    const std::uint64_t cap = std::uint64_t{burst_} * 1000u;
    const std::uint64_t added = std::uint64_t{now - stamp_} * rate_;
    tokens_ = static_cast<std::uint32_t>(tokens_ + added >= cap ? cap : tokens_ + added);
    stamp_ = now;
  }

  static constexpr std::uint32_t kBurstMax = 4000000;
  std::uint32_t rate_;
  std::uint32_t burst_;
  std::uint32_t tokens_;  // thousandths
  std::uint32_t stamp_;
};

}  // namespace nuvro
