// Events per address in fixed windows: the limit, the window's end, and a
// table that cannot grow without bound.
#include "guard/address_window.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvro {
namespace {

TEST(AddressWindow, RefusesAtTheLimitUntilTheWindowEnds) {
  // The window opens with the first add at t0 and allows three events.
  AddressWindow w({.limit = 3, .windowMs = 60000});
  const std::uint32_t t0 = 5000;
  EXPECT_EQ(w.add("198.51.100.7", t0), 0u);
  EXPECT_EQ(w.add("198.51.100.7", t0 + 1000), 0u);
  EXPECT_EQ(w.blockedFor("198.51.100.7", t0 + 1000), 0u) << "two of three: still free";
  // The third event reaches the limit, so add returns the rest of the window: 60000 - 20000 =
  // 40000.
  EXPECT_EQ(w.add("198.51.100.7", t0 + 20000), 40000u) << "the third fills the window";
  EXPECT_EQ(w.blockedFor("198.51.100.7", t0 + 59999), 1u);
  EXPECT_EQ(w.blockedFor("198.51.100.7", t0 + 60000), 0u)
      << "the window is measured from its start";
  // The old window ended at t0 + 60000, so this add opens a new window with a count of 1.
  EXPECT_EQ(w.add("198.51.100.7", t0 + 60000), 0u) << "a fresh window";
  EXPECT_EQ(w.count("198.51.100.7", t0 + 60000), 1);
  EXPECT_EQ(w.blockedFor("198.51.100.8", t0 + 30000), 0u) << "another address never waits";
}

TEST(AddressWindow, EventsPastTheLimitDoNotLengthenTheWait) {
  AddressWindow w({.limit = 2, .windowMs = 1000});
  w.add("a", 0);
  w.add("a", 0);
  for (int i = 0; i < 50; ++i) w.add("a", 500);
  // The wait is still measured from the window's start at 0, so at 500 it is 500 whatever the
  // count.
  EXPECT_EQ(w.blockedFor("a", 500), 500u);
  EXPECT_EQ(w.blockedFor("a", 1000), 0u);
}

TEST(AddressWindow, WindowsHoldAcrossTheClockWrapping) {
  AddressWindow w({.limit = 1, .windowMs = 10000});
  const std::uint32_t now = 0xFFFFF000u;
  // A limit of 1 fills the window on the first add, so the whole 10000 ms is returned.
  EXPECT_EQ(w.add("a", now), 10000u);
  EXPECT_EQ(w.blockedFor("a", now + 5000), 5000u);  // past the wrap
  EXPECT_EQ(w.blockedFor("a", now + 10000), 0u);
}

TEST(AddressWindow, AFloodOfAddressesStaysWithinTheTableAndKeepsTheNewest) {
  AddressWindow w({.limit = 1, .windowMs = 3600000, .maxAddresses = 100});
  // Each address stays blocked for an hour after its one add, so the table can only make room by
  // evicting.
  for (int i = 0; i < 10000; ++i) w.add("10.0." + std::to_string(i), static_cast<std::uint32_t>(i));
  EXPECT_LE(w.size(), 100u);
  EXPECT_GT(w.blockedFor("10.0.9999", 10000), 0u) << "the newest are kept";
  EXPECT_EQ(w.blockedFor("10.0.0", 10000), 0u) << "the oldest made room";
}

TEST(AddressWindow, EndedWindowsMakeRoomBeforeOpenOnes) {
  AddressWindow w({.limit = 1, .windowMs = 1000, .maxAddresses = 3});
  w.add("old1", 0);
  w.add("old2", 0);
  w.add("fresh", 1500);
  // The windows opened at 0 ended at 1000, so at 1600 they can be evicted while the window of
  // "fresh" is still open.
  w.add("new", 1600);  // full: the two ended windows go, "fresh" stays
  EXPECT_GT(w.blockedFor("fresh", 1600), 0u);
  EXPECT_GT(w.blockedFor("new", 1600), 0u);
  EXPECT_LE(w.size(), 3u);
}

}  // namespace
}  // namespace nuvro
