#include "guard/failure_pacer.h"

#include <algorithm>

namespace nuvro {

namespace {

// `a` is later than `b` on the wrapping clock.
bool after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

std::uint32_t FailurePacer::leakMs() const {
  const std::uint32_t per =
      s_.freeFailures > 0 ? s_.windowMs / static_cast<std::uint32_t>(s_.freeFailures) : s_.windowMs;
  return std::max<std::uint32_t>(per, 1);
}

void FailurePacer::leak(std::uint32_t now, int& level, std::uint32_t& stamp) const {
  if (level == 0 || after(stamp, now)) return;
  // Half the clock's range or more since the last count reads as "earlier"
  // on the wrapping clock; a quiet that long has leaked everything anyway.
  const std::uint32_t quiet = now - stamp;
  const std::uint32_t leaked = quiet / leakMs();
  if (leaked >= static_cast<std::uint32_t>(level)) {
    level = 0;
    return;
  }
  level -= static_cast<int>(leaked);
  stamp += leaked * leakMs();
}

int FailurePacer::level(std::uint32_t now) const {
  int level = level_;
  std::uint32_t stamp = stamp_;
  leak(now, level, stamp);
  return level;
}

std::uint32_t FailurePacer::waitFor(std::uint32_t now) const {
  const int over = level(now) - s_.freeFailures;
  if (over < 0 || !judgedOnce_) return 0;
  std::uint64_t delay = s_.firstDelayMs;
  for (int i = 0; i < over && delay < s_.maxDelayMs; ++i) delay *= 2;
  const auto spacing = static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, s_.maxDelayMs));
  const std::uint32_t next = lastJudged_ + spacing;
  return after(next, now) ? next - now : 0;
}

void FailurePacer::judged(std::uint32_t now, bool failed) {
  judgedOnce_ = true;
  lastJudged_ = now;
  if (!failed) return;
  leak(now, level_, stamp_);
  if (level_ == 0) stamp_ = now;
  // Held a little above where the delay stops growing, so that the leak
  // brings it down in bounded time once the guessing stops.
  level_ = std::min(level_ + 1, std::max(s_.freeFailures, 0) + 32);
}

}  // namespace nuvro
