// Input sinks name keys by X keysym values (platform/input.h); viewers name
// them by Windows virtual-key codes. This maps the one onto the other.
#pragma once

#include <cstdint>

namespace nuvro {

// Windows virtual-key code to keysym; 0 for a code with no key here.
std::uint32_t virtualKeyKeysym(int vk);

// The keysym a single-byte character of key frames means (Latin-1: the
// printable characters are their own keysyms; Backspace, Tab, Return,
// Escape and Delete get their keys); 0 for the other control characters.
std::uint32_t characterKeysym(std::uint8_t ch);

}  // namespace nuvro
