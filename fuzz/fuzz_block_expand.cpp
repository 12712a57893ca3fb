// Any bytes as a compressed block, expanded into destinations of exactly
// their capacity so the sanitizers see any write past them: a generous one
// and a tight one. A block that expands must expand the same into exactly its
// length and fail one byte short of it. The input, taken as plain data, must
// also survive compress and expand (by both encoders), as it is and repeated
// to a long block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/expand_check.h"
#include "wire/block_codec.h"

namespace {

using nuvro::fuzz::check;

int expandInto(const std::uint8_t* data, std::size_t size, std::size_t cap,
               std::vector<std::uint8_t>& out) {
  return nuvro::fuzz::expandInto(nuvro::blockExpand, data, size, cap, out);
}

// Both encoders, each into a destination of exactly the room it may use.
void roundTrip(const std::uint8_t* data, std::size_t n) {
  static nuvro::BlockDeepState deepState{};
  for (int deep = 0; deep < 2; ++deep) {
    std::vector<std::uint8_t> packed(nuvro::blockCompressBound(n));
    const int c = deep ? nuvro::blockCompressDeep(deepState, data, packed.data(), n, packed.size())
                       : nuvro::blockCompress(data, packed.data(), n, packed.size());
    check(c >= 1 && static_cast<std::size_t>(c) <= n + 1);
    packed.resize(static_cast<std::size_t>(c));
    std::vector<std::uint8_t> back;
    check(expandInto(packed.data(), packed.size(), n, back) == static_cast<int>(n));
    check(n == 0 || std::memcmp(back.data(), data, n) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvro;
  std::vector<std::uint8_t> wide, tight;
  const int len = expandInto(data, size, 1 << 18, wide);
  expandInto(data, size, size * 3, tight);
  if (len >= 0) {
    const auto n = static_cast<std::size_t>(len);
    check(expandInto(data, size, n, tight) == len && tight == wide);
    if (n > 0) check(expandInto(data, size, n - 1, tight) == -1);
  }

  roundTrip(data, std::min(size, kBlockMaxSize));
  // Repeated to a long block, so that the encoder's last stretch (from 36,863
  // on, where nothing matches any more) sees the same shapes.
  if (size > 0) {
    std::vector<std::uint8_t> block(40000);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = data[k % size];
    roundTrip(block.data(), block.size());
  }
  return 0;
}
