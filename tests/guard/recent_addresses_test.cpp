// The addresses a user last logged in from: the last few, the newest first,
// in a table that cannot grow without bound.
#include "guard/recent_addresses.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvro {
namespace {

TEST(RecentAddresses, KeepsTheLastFewOfEachKey) {
  RecentAddresses r(3, 100);
  for (const char* a : {"198.51.100.1", "198.51.100.2", "198.51.100.3"}) r.add("ann", a, 0);
  r.add("ann", "198.51.100.1", 10);  // used again: the newest now
  r.add("ann", "198.51.100.4", 20);  // pushes out the oldest, .2
  EXPECT_TRUE(r.has("ann", "198.51.100.1"));
  EXPECT_FALSE(r.has("ann", "198.51.100.2"));
  EXPECT_TRUE(r.has("ann", "198.51.100.3"));
  EXPECT_TRUE(r.has("ann", "198.51.100.4"));
  EXPECT_FALSE(r.has("bob", "198.51.100.1")) << "each key has its own";
}

TEST(RecentAddresses, AFloodOfKeysStaysWithinTheTableAndKeepsTheRecent) {
  RecentAddresses r(2, 100);
  r.add("owner", "198.51.100.9", 0);
  for (std::uint32_t i = 0; i < 10000; ++i) {
    if (i % 50 == 0) r.add("owner", "198.51.100.9", i);  // keeps logging in
    r.add("user" + std::to_string(i), "198.51.100.1", i);
  }
  EXPECT_LE(r.size(), 100u);
  EXPECT_TRUE(r.has("user9999", "198.51.100.1")) << "the newest are kept";
  EXPECT_TRUE(r.has("owner", "198.51.100.9")) << "so is a key in use";
  EXPECT_FALSE(r.has("user0", "198.51.100.1"));
}

}  // namespace
}  // namespace nuvro
