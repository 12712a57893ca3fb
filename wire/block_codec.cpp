#include "wire/block_codec.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "wire/block_codec_items.h"

namespace nuvro {
namespace {

using namespace block_detail;

constexpr std::uint16_t kEmpty = 0xFFFF;
// The peers' encoder reads table entries as signed 16-bit positions, so an
// entry at 32,768 or more never matches. Kept so the output stays identical.
constexpr std::size_t kCandidateLimit = 32768;
static_assert(kCandidateLimit == 1u << 15 && kMaxDistance + 1 == 1u << 12);
// From here on no usable candidate is within reach: skip hashing.
constexpr std::size_t kLastMatchPos = kCandidateLimit - 1 + kMaxDistance;

std::size_t clampCap(std::size_t cap) { return std::min<std::size_t>(cap, INT_MAX); }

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
