#include "transport/block_codec.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace nuvro {
namespace {

constexpr std::size_t kGroupItems = 16;
constexpr std::size_t kMinRun = 16;
constexpr std::size_t kMaxRun = 4095;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr std::size_t kMaxDistance = 4095;
constexpr std::uint16_t kEmpty = 0xFFFF;
// The peers' encoder reads table entries as signed 16-bit positions, so an
// entry at 32,768 or more never matches. Kept so the output stays identical.
constexpr std::size_t kCandidateLimit = 32768;
static_assert(kCandidateLimit == 1u << 15 && kMaxDistance + 1 == 1u << 12);
// From here on no usable candidate is within reach: skip hashing.
constexpr std::size_t kLastMatchPos = kCandidateLimit - 1 + kMaxDistance;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Index of the first differing byte in a non-zero XOR of two 8-byte loads.
std::size_t firstDiff(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(x) / 8;
  return std::countl_zero(x) / 8;
}

// Number of leading bytes of a and b that agree, at most max. `a` may overlap
// `b`; both are read only below max.
std::size_t commonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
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
std::size_t matchTail(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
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
std::size_t runLength(const std::uint8_t* p, std::uint8_t v, std::size_t max) {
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
unsigned first3(const std::uint8_t* p) {
  std::uint16_t two;
  std::memcpy(&two, p, sizeof two);
  return unsigned{two} << 8 | p[2];
}

void put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

std::size_t clampCap(std::size_t cap) { return std::min<std::size_t>(cap, INT_MAX); }

// Output side of blockCompress: items under 16-bit control words. Whether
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
bool uniform(std::uint64_t w) { return std::rotr(w, 8) == w; }

// Whether a run item starts at p: 16 equal bytes. `left` bytes are readable.
bool runStarts(const std::uint8_t* p, std::size_t left) {
  if (left < kMinRun) return false;
  const std::uint64_t w = load64(p);
  return uniform(w) && load64(p + 8) == w;
}

// Length of the run item starting at p (runStarts is true).
std::size_t runItemLength(const std::uint8_t* p, std::size_t left) {
  return kMinRun + runLength(p + kMinRun, p[0], std::min(left, kMaxRun) - kMinRun);
}

// First position in [from, n) where a run item could start, or n.
std::size_t nextRunStart(const std::uint8_t* src, std::size_t from, std::size_t n) {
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

int storeBlock(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  dst[0] = kBlockStored;
  if (n > 0) std::memcpy(dst + 1, src, n);
  return static_cast<int>(n + 1);
}

}  // namespace

int blockCompress(BlockCompressState& state, const std::uint8_t* src, std::uint8_t* dst,
                  std::size_t n, std::size_t dstCap) {
  if (n > kBlockMaxSize || dstCap < blockCompressBound(n)) return -1;
  std::uint16_t* const table = state.table.data();
  state.table.fill(kEmpty);

  dst[0] = kBlockCompressed;
  ItemWriter out{dst};
  std::size_t i = 0;
  // While a match can still reach a candidate: runs, matches and literals,
  // one item at a time. An item adds at most 6 bytes, so checking op before
  // each one keeps it within n + 8.
  while (i < n && i <= kLastMatchPos) {
    if (out.op > n) return storeBlock(src, dst, n);
    out.next();
    const std::size_t left = n - i;
    if (runStarts(src + i, left)) {
      const std::size_t k = runItemLength(src + i, left);
      out.run(k, src[i]);
      i += k;
      continue;
    }
    // The last two positions cannot start a match, so their hash (which would
    // read past the end) is not needed.
    if (left >= kMinMatch) {
      const unsigned x = (unsigned{src[i]} << 8) ^ (unsigned{src[i + 1]} << 4) ^ src[i + 2];
      const unsigned h = ((x * 40543u) & 0xFFFFu) >> 4;
      const std::size_t c = table[h];
      table[h] = static_cast<std::uint16_t>(i);
      // Whether the candidate is usable is close to a coin toss on varied
      // data, so it is folded into the 3-byte test in plain arithmetic rather
      // than branched on: non-zero when c >= 32,768 or i - c > 4,095.
      const std::size_t unusable = (c >> 15) | ((i - c) >> 12);
      const std::size_t from = c & (std::size_t{0} - std::size_t{unusable == 0});
      if (((first3(src + from) ^ first3(src + i)) | unusable) == 0) {
        const std::size_t m = kMinMatch + matchTail(src + from + kMinMatch, src + i + kMinMatch,
                                                    std::min(left, kMaxMatch) - kMinMatch);
        out.match(i - c, m);
        i += m;
        continue;
      }
    }
    out.literal(src[i++]);
  }
  // Past the reach of every candidate: runs, and literals in between.
  while (i < n) {
    if (out.op > n) return storeBlock(src, dst, n);
    if (runStarts(src + i, n - i)) {
      const std::size_t k = runItemLength(src + i, n - i);
      out.next();
      out.run(k, src[i]);
      i += k;
      continue;
    }
    const std::size_t end = nextRunStart(src, i + 1, n);
    if (!out.literals(src + i, end - i, n - i, n)) return storeBlock(src, dst, n);
    i = end;
  }
  out.finish();
  if (out.op > n) return storeBlock(src, dst, n);
  return static_cast<int>(out.op);
}

int blockCompress(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t dstCap) {
  thread_local BlockCompressState state;
  return blockCompress(state, src, dst, n, dstCap);
}

int blockExpand(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t dstCap) {
  if (n == 0) return -1;
  const std::size_t cap = clampCap(dstCap);
  if (src[0] == kBlockStored) {
    if (n - 1 > cap) return -1;
    if (n > 1) std::memcpy(dst, src + 1, n - 1);
    return static_cast<int>(n - 1);
  }

  std::size_t ip = 1;
  std::size_t op = 0;
  while (ip < n) {
    if (n - ip < 2) return -1;
    unsigned ctrl = unsigned{src[ip]} << 8 | src[ip + 1];
    ip += 2;
    for (std::size_t b = 0; b < kGroupItems && ip < n; ++b, ctrl <<= 1) {
      if ((ctrl & 0x8000u) == 0) {
        if (op >= cap) return -1;
        dst[op++] = src[ip++];
        continue;
      }
      if (n - ip < 2) return -1;
      const unsigned code = unsigned{src[ip]} << 8 | src[ip + 1];
      const std::size_t dist = code >> 4;
      if (dist == 0) {
        if (n - ip < 4) return -1;
        const std::size_t len = (std::size_t{code} << 8 | src[ip + 2]) + kMinRun;
        if (len > cap - op) return -1;
        std::memset(dst + op, src[ip + 3], len);
        op += len;
        ip += 4;
        continue;
      }
      const std::size_t len = (code & 0x0Fu) + kMinMatch;
      if (dist > op || len > cap - op) return -1;
      const std::uint8_t* from = dst + op - dist;
      std::uint8_t* to = dst + op;
      if (dist >= 8 && cap - op >= 24) {
        // Whole 8-byte steps: each reads only bytes written before it. The
        // overshoot lands inside the destination and is overwritten later.
        std::memcpy(to, from, 8);
        std::memcpy(to + 8, from + 8, 8);
        std::memcpy(to + 16, from + 16, 8);
      } else {
        for (std::size_t k = 0; k < len; ++k) to[k] = from[k];
      }
      op += len;
      ip += 2;
    }
  }
  return static_cast<int>(op);
}

int runCompress(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t dstCap) {
  if (n > kBlockMaxSize || dstCap < runCompressBound(n)) return -1;
  std::size_t op = 0;
  std::size_t i = 0;
  std::uint8_t* literal = nullptr;  // count byte of the open literal token
  while (i < n) {
    const std::uint8_t v = src[i];
    if (n - i >= 3 && src[i + 1] == v && src[i + 2] == v) {
      const std::size_t a = runLength(src + i, v, n - i);
      const auto lo = static_cast<std::uint8_t>(a);
      literal = nullptr;
      if (a < 256 && v == 0x00) {
        dst[op++] = 0;
        dst[op++] = lo;
      } else if (a < 256 && v == 0x20) {
        dst[op++] = 130;
        dst[op++] = lo;
      } else if (a >= 256) {
        dst[op++] = 129;
        dst[op++] = lo;
        dst[op++] = static_cast<std::uint8_t>(a >> 8);
        dst[op++] = v;
      } else if (a >= 128) {
        dst[op++] = 128;
        dst[op++] = lo;
        dst[op++] = v;
      } else {
        dst[op++] = static_cast<std::uint8_t>(a | 0x80);
        dst[op++] = v;
      }
      i += a;
      continue;
    }
    if (literal == nullptr) {
      literal = dst + op++;
      *literal = 0;
    }
    dst[op++] = v;
    ++i;
    if (++*literal == 127) literal = nullptr;
  }
  return static_cast<int>(op);
}

int runExpand(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t dstCap) {
  const std::size_t cap = clampCap(dstCap);
  std::size_t ip = 0;
  std::size_t op = 0;
  while (ip < n) {
    const std::uint8_t c = src[ip++];
    const std::size_t left = n - ip;
    if (c >= 1 && c <= 127) {
      if (left < c || c > cap - op) return -1;
      std::memcpy(dst + op, src + ip, c);
      ip += c;
      op += c;
      continue;
    }
    std::size_t len;
    std::uint8_t v;
    if (c == 0 || c == 130) {
      if (left < 1) return -1;
      len = src[ip];
      v = c == 0 ? 0x00 : 0x20;
      ip += 1;
    } else if (c == 128) {
      if (left < 2) return -1;
      len = src[ip];
      v = src[ip + 1];
      ip += 2;
    } else if (c == 129) {
      if (left < 3) return -1;
      len = src[ip] | std::size_t{src[ip + 1]} << 8;
      v = src[ip + 2];
      ip += 3;
    } else {
      if (left < 1) return -1;
      len = c & 0x7Fu;
      v = src[ip];
      ip += 1;
    }
    if (len > cap - op) return -1;
    std::memset(dst + op, v, len);
    op += len;
  }
  return static_cast<int>(op);
}

}  // namespace nuvro
