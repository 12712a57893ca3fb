// Pieces shared by the block encoders (block_codec.cpp, block_codec_deep.cpp):
// the item format's limits, word-at-a-time byte comparison, run detection and
// the writer of items under control words. Internal to the transport library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wire/block_codec.h"

namespace nuvro::block_detail {

inline constexpr std::size_t kGroupItems = 16;
inline constexpr std::size_t kMinRun = 16;
inline constexpr std::size_t kMaxRun = 4095;
inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kMaxMatch = 18;
inline constexpr std::size_t kMaxDistance = 4095;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Index of the first differing byte in a non-zero XOR of two 8-byte loads.
inline std::size_t firstDiff(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(x) / 8;
  return std::countl_zero(x) / 8;
}

// Number of leading bytes of a and b that agree, at most max. `a` may overlap
// `b`; both are read only below max.
inline std::size_t commonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
  std::size_t k = 0;
  while (k + 8 <= max) {
    const std::uint64_t x = load64(a + k) ^ load64(b + k);
    if (x != 0) return k + firstDiff(x);
    k += 8;
  }
  while (k < max && a[k] == b[k]) ++k;
  return k;
}

// commonLength for the bytes after the first three of a match, at most 15:
// two overlapping 8-byte compares when all 15 are readable.
inline std::size_t matchTail(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
  constexpr std::size_t kTail = kMaxMatch - kMinMatch;
  static_assert(kTail == 15);
  if (max < kTail) return commonLength(a, b, max);
  std::uint64_t x = load64(a) ^ load64(b);
  if (x != 0) return firstDiff(x);
  x = load64(a + 7) ^ load64(b + 7);
  if (x != 0) return 7 + firstDiff(x);
  return kTail;
}

// Number of leading bytes of p equal to v, at most max.
inline std::size_t runLength(const std::uint8_t* p, std::uint8_t v, std::size_t max) {
  const std::uint64_t pattern = 0x0101010101010101ull * v;
  std::size_t k = 0;
  while (k + 8 <= max) {
    const std::uint64_t x = load64(p + k) ^ pattern;
    if (x != 0) return k + firstDiff(x);
    k += 8;
  }
  while (k < max && p[k] == v) ++k;
  return k;
}

// The first three bytes at p as one value.
inline unsigned first3(const std::uint8_t* p) {
  std::uint16_t two;
  std::memcpy(&two, p, sizeof two);
  return unsigned{two} << 8 | p[2];
}

inline void put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Output side of the encoders: items under 16-bit control words. Whether
// the block shrinks shows only at the end (the output length only grows), so
// callers may stop as soon as `op` passes n; they must never let it pass n by
// more than 8 bytes, the slack of the destination.
struct ItemWriter {
  std::uint8_t* dst;
  std::size_t op = 3;
  std::size_t ctrlAt = 1;
  unsigned ctrl = 0;
  std::size_t items = 0;

  void openGroup() {
    put16(dst + ctrlAt, ctrl);
    ctrlAt = op;
    op += 2;
    ctrl = 0;
    items = 0;
  }
  // Makes room for one more item.
  void next() {
    if (items == kGroupItems) openGroup();
    ++items;
  }
  void literal(std::uint8_t v) {
    dst[op++] = v;
    ctrl <<= 1;
  }
  void match(std::size_t dist, std::size_t len) {
    put16(dst + op, static_cast<unsigned>(dist * 16 + len - kMinMatch));
    op += 2;
    ctrl = ctrl << 1 | 1;
  }
  void run(std::size_t len, std::uint8_t v) {
    const std::size_t count = len - kMinRun;
    dst[op] = 0;
    dst[op + 1] = static_cast<std::uint8_t>(count >> 8);
    dst[op + 2] = static_cast<std::uint8_t>(count);
    dst[op + 3] = v;
    op += 4;
    ctrl = ctrl << 1 | 1;
  }
  // `count` literals at once, a group at a time, from s with `readable`
  // bytes behind it. False once the output has passed `limit` (n), with
  // nothing written past limit + 8.
  bool literals(const std::uint8_t* s, std::size_t count, std::size_t readable, std::size_t limit) {
    while (count > 0) {
      if (items == kGroupItems) openGroup();
      const std::size_t take = std::min(count, kGroupItems - items);
      if (op + take > limit) return false;
      if (op + kGroupItems <= limit + 8 && readable >= kGroupItems) {
        // A fixed-size copy is much cheaper than a variable one; the bytes
        // past `take` are scratch that later output overwrites.
        std::memcpy(dst + op, s, kGroupItems);
      } else {
        std::memcpy(dst + op, s, take);
      }
      op += take;
      s += take;
      readable -= take;
      count -= take;
      items += take;
      ctrl <<= take;
    }
    return true;
  }
  void finish() { put16(dst + ctrlAt, ctrl << (kGroupItems - items)); }
};

// Whether all 8 bytes of w are equal.
inline bool uniform(std::uint64_t w) { return std::rotr(w, 8) == w; }

// Whether a run item starts at p: 16 equal bytes. `left` bytes are readable.
inline bool runStarts(const std::uint8_t* p, std::size_t left) {
  if (left < kMinRun) return false;
  const std::uint64_t w = load64(p);
  return uniform(w) && load64(p + 8) == w;
}

// Length of the run item starting at p (runStarts is true).
inline std::size_t runItemLength(const std::uint8_t* p, std::size_t left) {
  return kMinRun + runLength(p + kMinRun, p[0], std::min(left, kMaxRun) - kMinRun);
}

// First position in [from, n) where a run item could start, or n.
inline std::size_t nextRunStart(const std::uint8_t* src, std::size_t from, std::size_t n) {
  std::size_t p = from;
  while (p + kMinRun <= n) {
    // A run starting anywhere in p..p+8 covers all of p+8..p+15.
    if (uniform(load64(src + p + 8))) {
      for (std::size_t q = p; q <= p + 8 && q + kMinRun <= n; ++q)
        if (runStarts(src + q, n - q)) return q;
    }
    p += 9;
  }
  return n;
}

inline int storeBlock(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  dst[0] = kBlockStored;
  if (n > 0) std::memcpy(dst + 1, src, n);
  return static_cast<int>(n + 1);
}

}  // namespace nuvro::block_detail
