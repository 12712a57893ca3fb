// Any bytes as run tokens, expanded into destinations of exactly their
// capacity so the sanitizers see any write past them: a generous one and a
// tight one. Input that expands must expand the same into exactly its length
// and fail one byte short of it. The input, taken as plain data, must also
// survive runCompress and runExpand.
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
  return nuvro::fuzz::expandInto(nuvro::runExpand, data, size, cap, out);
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

  const std::size_t n = std::min(size, kBlockMaxSize);
  std::vector<std::uint8_t> packed(runCompressBound(n));
  const int c = runCompress(data, packed.data(), n, packed.size());
  check(c >= 0 && static_cast<std::size_t>(c) <= packed.size());
  packed.resize(static_cast<std::size_t>(c));
  std::vector<std::uint8_t> back;
  check(expandInto(packed.data(), packed.size(), n, back) == static_cast<int>(n));
  check(n == 0 || std::memcmp(back.data(), data, n) == 0);
  return 0;
}
