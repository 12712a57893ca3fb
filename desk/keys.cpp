/*
 * Holds one fixed table that pairs Windows virtual-key codes with their wire codes. Two lookups
 * scan it linearly in opposite directions and return the first match, or 0 when there is none.
 */
#include "desk/keys.h"

namespace nuvro {

namespace {

// Every virtual-key code and every wire code appears once, so the two lookups invert each other:
// 37 gives 8592 and 8592 gives 37.
constexpr DeskSpecialKey kSpecialKeys[] = {
    {37, 8592, "Left"},    {38, 8593, "Up"},        {39, 8594, "Right"}, {40, 8595, "Down"},
    {33, 8670, "Page Up"}, {34, 8671, "Page Down"}, {35, 8600, "End"},   {36, 8632, "Home"},
    {45, 8257, "Insert"},  {46, 8998, "Delete"},    {112, 10092, "F1"},  {113, 10093, "F2"},
    {114, 10094, "F3"},    {115, 10095, "F4"},      {116, 10096, "F5"},  {117, 10097, "F6"},
    {118, 10098, "F7"},    {119, 10099, "F8"},      {120, 10100, "F9"},  {121, 10101, "F10"},
};

}  // namespace

std::span<const DeskSpecialKey> deskSpecialKeys() { return kSpecialKeys; }

int deskSpecialKeyCode(int virtualKey) {
  for (const DeskSpecialKey& k : kSpecialKeys)
    if (k.virtualKey == virtualKey) return k.wireCode;
  // 0 can mean "none" because no entry uses 0 in either column.
  return 0;
}

int deskSpecialKeyVirtual(int wireCode) {
  for (const DeskSpecialKey& k : kSpecialKeys)
    if (k.wireCode == wireCode) return k.virtualKey;
  return 0;
}

}  // namespace nuvro
