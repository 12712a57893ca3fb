// The special keys: the viewer's mapping and the host's are the same table
// read both ways.
#include "desk/keys.h"

#include <gtest/gtest.h>

#include <set>

namespace nuvro {
namespace {

TEST(DeskSpecialKeys, EveryKeyMapsBothWaysAndOnlyOnce) {
  std::set<int> vks, codes;
  for (const DeskSpecialKey& k : deskSpecialKeys()) {
    EXPECT_EQ(deskSpecialKeyCode(k.virtualKey), k.wireCode) << k.name;
    EXPECT_EQ(deskSpecialKeyVirtual(k.wireCode), k.virtualKey) << k.name;
    EXPECT_TRUE(vks.insert(k.virtualKey).second) << k.name;
    EXPECT_TRUE(codes.insert(k.wireCode).second) << k.name;
  }
}

TEST(DeskSpecialKeys, KnownCodesAndKeysOutsideTheTable) {
  const struct {
    int vk, code;
  } cases[] = {{37, 8592}, {40, 8595}, {33, 8670}, {34, 8671},   {35, 8600},
               {36, 8632}, {45, 8257}, {46, 8998}, {112, 10092}, {121, 10101}};
  for (const auto& c : cases) EXPECT_EQ(deskSpecialKeyCode(c.vk), c.code) << c.vk;
  // Letters, Return and F11 are not special keys; nothing maps to 0.
  for (const int vk : {0, 13, 0x41, 122}) EXPECT_EQ(deskSpecialKeyCode(vk), 0) << vk;
  for (const int code : {0, 10, 13, 8996, 65}) EXPECT_EQ(deskSpecialKeyVirtual(code), 0) << code;
}

}  // namespace
}  // namespace nuvro
