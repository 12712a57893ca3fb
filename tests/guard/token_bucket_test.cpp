// The token bucket behind every message rate: full at the start, refilled
// at its rate, never above its burst, over a clock that wraps.
#include "guard/token_bucket.h"

#include <gtest/gtest.h>

namespace nuvro {
namespace {

int takeAll(TokenBucket& b, std::uint32_t now) {
  int n = 0;
  while (b.take(now)) ++n;
  return n;
}

TEST(TokenBucket, BurstAtOnceThenTheRate) {
  TokenBucket b(20, 5, 1000);
  EXPECT_EQ(takeAll(b, 1000), 5) << "full at the start";
  EXPECT_EQ(takeAll(b, 1049), 0) << "one token takes 50 ms at 20 a second";
  EXPECT_EQ(takeAll(b, 1050), 1);
  EXPECT_EQ(takeAll(b, 1050 + 10 * 1000), 5) << "a long quiet refills to the burst, no more";
  TokenBucket several(10, 10, 0);
  EXPECT_FALSE(several.take(0, 11)) << "more than there is takes nothing";
  EXPECT_TRUE(several.take(0, 10));
}

TEST(TokenBucket, TheClockMayWrap) {
  const std::uint32_t near = 0xFFFFFFFFu - 20;
  TokenBucket b(100, 3, near);
  EXPECT_EQ(takeAll(b, near), 3);
  EXPECT_EQ(takeAll(b, near + 40), 3) << "40 ms later, past the wrap: 4 tokens, held to 3";
}

TEST(TokenBucket, AHugeBurstIsHeldWithinItsCounter) {
  TokenBucket b(1000000, 0xFFFFFFFFu, 0);
  EXPECT_EQ(b.available(0), 4000000u);
  EXPECT_EQ(b.available(100000), 4000000u);
}

}  // namespace
}  // namespace nuvro
