// The pace of judged log-ins over all addresses: free failures, then a
// spacing that doubles with every further failure up to its maximum, a level
// that leaks away, and a clock that wraps.
#include "guard/failure_pacer.h"

#include <gtest/gtest.h>

namespace nuvro {
namespace {

// 4 free failures a 40-s window (one leaks away every 10 s); 1 s, doubling
// up to 16 s.
PacerSettings settings() { return {4, 40000, 1000, 16000}; }

TEST(FailurePacer, FreeFailuresThenASpacingThatDoublesUpToItsMaximum) {
  FailurePacer p(settings());
  const std::uint32_t t = 5000;
  for (int i = 0; i < 3; ++i) {
    p.judged(t, true);
    EXPECT_EQ(p.waitFor(t), 0u) << "failure " << i + 1 << " is still free";
  }
  // From the fourth failure on, each sets the spacing after the last one.
  const std::uint32_t spacing[] = {1000, 2000, 4000, 8000, 16000, 16000};
  for (const std::uint32_t expected : spacing) {
    p.judged(t, true);
    EXPECT_EQ(p.waitFor(t), expected) << "level " << p.level(t);
    EXPECT_EQ(p.waitFor(t + expected / 2), expected / 2);
    if (expected < 10000) {  // before the first failure leaks away
      EXPECT_EQ(p.waitFor(t + expected - 1), 1u);
      EXPECT_EQ(p.waitFor(t + expected), 0u);
    }
  }
  EXPECT_EQ(p.level(t), 9);
}

TEST(FailurePacer, SuccessesSpaceButDoNotRaiseTheLevel) {
  FailurePacer p(settings());
  for (int i = 0; i < 4; ++i) p.judged(0, true);
  ASSERT_EQ(p.waitFor(0), 1000u);
  p.judged(600, false);  // the owner, judged at once by the caller's choice
  EXPECT_EQ(p.level(600), 4);
  EXPECT_EQ(p.waitFor(600), 1000u) << "counted from the last judgement";
  EXPECT_EQ(p.waitFor(1600), 0u);
  FailurePacer fresh(settings());
  fresh.judged(0, false);
  EXPECT_EQ(fresh.waitFor(0), 0u) << "successes alone never pace";
}

TEST(FailurePacer, TheLevelLeaksAwayOneFailureAPeriod) {
  const struct {
    std::uint32_t later;
    int level;
  } cases[] = {{0, 6}, {9999, 6}, {10000, 5}, {25000, 4}, {30000, 3}, {60000, 0}, {600000, 0}};
  for (const auto& c : cases) {
    FailurePacer p(settings());
    for (int i = 0; i < 6; ++i) p.judged(1000, true);
    EXPECT_EQ(p.level(1000 + c.later), c.level) << c.later;
    EXPECT_EQ(p.waitFor(1000 + c.later) == 0, c.level < 4 || c.later >= 4000) << c.later;
  }
  // What leaked is gone for good: a failure after the leak counts from there.
  FailurePacer p(settings());
  for (int i = 0; i < 6; ++i) p.judged(0, true);
  p.judged(20000, true);  // 6 - 2 leaked + 1
  EXPECT_EQ(p.level(20000), 5);
  EXPECT_EQ(p.level(29999), 5);
  EXPECT_EQ(p.level(30000), 4);
}

TEST(FailurePacer, ASteadyAttackIsHeldToAboutTheFreeFailuresAWindow) {
  // Guessers always ready: each judgement comes the moment it may.
  FailurePacer p(settings());
  std::uint32_t t = 0;
  int judged = 0;
  while (t < 400000) {
    if (const std::uint32_t wait = p.waitFor(t); wait > 0) {
      t += wait;
      continue;
    }
    p.judged(t, true);
    ++judged;
    ++t;
  }
  // Ten windows of 40 s: 4 a window, the first burst, and the level it
  // takes for the spacing to outgrow the leak.
  EXPECT_LE(judged, 10 * 4 + 4 + 5);
  EXPECT_GE(judged, 10 * 4 - 4) << "paced, not stopped";
}

TEST(FailurePacer, TheClockMayWrap) {
  FailurePacer p(settings());
  const std::uint32_t near = 0xFFFFFFFFu - 500;
  for (int i = 0; i < 5; ++i) p.judged(near, true);
  EXPECT_EQ(p.waitFor(near), 2000u);
  EXPECT_EQ(p.waitFor(near + 1999), 1u) << "past the wrap";
  EXPECT_EQ(p.waitFor(near + 2000), 0u);
  EXPECT_EQ(p.level(near + 10000), 4);
}

}  // namespace
}  // namespace nuvro
