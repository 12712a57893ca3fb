// Shared by the expander fuzz targets: a trap that libFuzzer reports, and an
// expansion into a destination of exactly `cap` bytes, so the sanitizers see
// any write past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvro::fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

using Expander = int (*)(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t);

inline int expandInto(Expander expand, const std::uint8_t* data, std::size_t size, std::size_t cap,
                      std::vector<std::uint8_t>& out) {
  out.assign(cap, 0);
  const int len = expand(data, out.data(), size, cap);
  check(len >= -1 && (len < 0 || static_cast<std::size_t>(len) <= cap));
  if (len >= 0) out.resize(static_cast<std::size_t>(len));
  return len;
}

}  // namespace nuvro::fuzz
