// Failed log-ins per address: free tries, then blocks that double, a fresh
// start after a quiet spell, and a table that cannot grow without bound.
#include "guard/address_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvro {
namespace {

TEST(AddressThrottle, FiveFreeFailuresThenBlocksThatDouble) {
  // Under the default settings the first four failures are free and return 0; failed returns the
  // length in ms of the block it starts, so the fifth failure starts a 10000 ms block.
  AddressThrottle t;  // 5 free, 10 s, doubling
  std::uint32_t now = 1000;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.failed("198.51.100.7", now), 0u) << i;
    EXPECT_EQ(t.blockedFor("198.51.100.7", now), 0u) << i;
  }
  const std::uint32_t expected[] = {10000, 20000, 40000, 80000};
  // Each blocking failure doubles the previous block: 10000, 20000, 40000, 80000.
  for (const std::uint32_t block : expected) {
    EXPECT_EQ(t.failed("198.51.100.7", now), block);
    EXPECT_EQ(t.blockedFor("198.51.100.7", now), block);
    // blockedFor gives the ms still left, so one ms before the block ends leaves exactly 1.
    EXPECT_EQ(t.blockedFor("198.51.100.7", now + block - 1), 1u);
    EXPECT_EQ(t.blockedFor("198.51.100.7", now + block), 0u) << "free again when it ends";
    // Moving now to the block's end makes the next failure land just after the block, where it
    // doubles the block again.
    now += block;
  }
  EXPECT_EQ(t.blockedFor("198.51.100.8", now - 1), 0u) << "another address never waits";
}

TEST(AddressThrottle, TheBlockStopsGrowingAtTheMaximum) {
  ThrottleSettings s;
  s.freeFailures = 1;
  s.firstBlockMs = 1000;
  s.maxBlockMs = 5000;
  AddressThrottle t(s);
  std::uint32_t last = 0;
  // With one free failure the blocks run 1000, 2000, 4000 and then stay at the 5000 cap for every
  // further failure.
  for (int i = 0; i < 40; ++i) last = t.failed("a", 0);
  EXPECT_EQ(last, 5000u);
}

TEST(AddressThrottle, ASuccessClearsTheAddress) {
  AddressThrottle t;
  for (int i = 0; i < 5; ++i) t.failed("a", 0);
  EXPECT_GT(t.blockedFor("a", 0), 0u);
  t.succeeded("a");
  EXPECT_EQ(t.blockedFor("a", 0), 0u);
  EXPECT_EQ(t.failures("a"), 0);
  EXPECT_EQ(t.failed("a", 0), 0u) << "free tries again";
}

TEST(AddressThrottle, OnlyAQuietSpellAfterTheLastBlockStartsAfresh) {
  ThrottleSettings s;
  s.freeFailures = 3;
  s.firstBlockMs = 1000;
  s.maxBlockMs = 8000;
  s.forgetMs = 60000;
  AddressThrottle t(s);
  for (int i = 0; i < 2; ++i) t.failed("ann", 0);
  // The third failure at 0 starts a 1000 ms block, which ends at 1000.
  EXPECT_EQ(t.failed("ann", 0), 1000u);
  // A block as long as the quiet spell does not wipe the count: the spell
  // is measured from the block's end.
  EXPECT_EQ(t.failed("ann", 1000), 2000u);
  // The previous block ended at 3000, so 59999 ms of quiet is one short of forgetMs; the count
  // stays, the block doubles to 4000 and ends at 66999.
  EXPECT_EQ(t.failed("ann", 3000 + 59999), 4000u) << "not yet quiet long enough";
  const std::uint32_t quietFrom = 3000 + 59999 + 4000;
  // 60000 ms after that block's end the count is dropped, and this failure counts as the first
  // again.
  EXPECT_EQ(t.failed("ann", quietFrom + 60000), 0u) << "free tries again";
  EXPECT_EQ(t.failures("ann"), 1);
  EXPECT_EQ(t.failed("ann", quietFrom + 60000), 0u);
  EXPECT_EQ(t.failed("ann", quietFrom + 60000), 1000u) << "and the first block is short again";
}

TEST(AddressThrottle, BlocksHoldAcrossTheClockWrapping) {
  AddressThrottle t;
  // This is 4096 ms before the 32-bit clock wraps. The 10000 ms block ends at 5904 after the wrap,
  // so now + 5000 also wraps and still leaves 5000.
  const std::uint32_t now = 0xFFFFF000u;
  for (int i = 0; i < 5; ++i) t.failed("a", now);
  EXPECT_EQ(t.blockedFor("a", now + 5000), 5000u);  // past the wrap
  EXPECT_EQ(t.blockedFor("a", now + 10000), 0u);
}

TEST(AddressThrottle, AFloodOfAddressesStaysWithinTheTableAndKeepsTheBlocked) {
  ThrottleSettings s;
  s.maxAddresses = 100;
  AddressThrottle t(s);
  for (int i = 0; i < 5; ++i) t.failed("blocked", 0);
  for (int i = 0; i < 10000; ++i)
    t.failed("10.0." + std::to_string(i), static_cast<std::uint32_t>(i / 2));
  EXPECT_LE(t.size(), 100u);
  EXPECT_EQ(t.failures("10.0.9999"), 1) << "the newest are kept";
  // The block started at 0 runs for 10000 ms, so 5000 ms are still left.
  EXPECT_GT(t.blockedFor("blocked", 5000), 0u) << "a block under way outlives the flood";
}

}  // namespace
}  // namespace nuvro
