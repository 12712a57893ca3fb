// Input sinks name keys by X keysym values (platform/input.h); viewers name
// them by Windows virtual-key codes. This maps the one onto the other.
#pragma once

#include <cstdint>

namespace nuvro {

// Windows virtual-key code to keysym; 0 for a code with no key here.
std::uint32_t virtualKeyKeysym(int vk);

}  // namespace nuvro
