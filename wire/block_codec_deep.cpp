// blockCompressDeep: the block format of blockCompress, parsed with more
// candidates. Every position is remembered; for each position the latest
// kCandidates earlier positions with the same 3-byte hash are tried and the
// longest match wins; a short match gives way to a literal when the next
// position has a match at least 2 bytes longer.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "wire/block_codec.h"
#include "wire/block_codec_items.h"

namespace nuvro {
namespace {

using namespace block_detail;

// Candidates tried per position. Four 16-bit positions fill one word, so a
// bucket's candidates come from one load, and the word of their tags beside
// it is compared with the current tag all at once.
constexpr std::size_t kCandidates = 4;
using Bucket = BlockDeepState::Bucket;
static_assert(kCandidates * 16 == sizeof(Bucket::positions) * 8);
static_assert(kCandidates * 16 == sizeof(Bucket::tags) * 8);
constexpr std::uint64_t kLaneOnes = 0x0001000100010001u;
constexpr std::uint64_t kLaneHigh = kLaneOnes << 15;

// A match shorter than this is put off by a literal when the next position
// has one at least 2 bytes longer. On screen updates looking ahead from
// 3-byte matches took 2-3% off text for about 5% more time; looking ahead
// from longer ones gained under 1% more and cost far more on photos, whose
// short matches seldom improve.
constexpr std::size_t kLazyBelow = 4;

constexpr unsigned kMaxHashBits = 12;
static_assert(std::tuple_size_v<decltype(BlockDeepState::buckets)> == 1u << kMaxHashBits);
// Fewest buckets used for a small block.
constexpr unsigned kMinHashBits = 6;
// No block position: blocks end at 65,535 bytes, so positions end at 65,534.
// Being past every position, it also reads as out of reach.
constexpr std::uint16_t kNone = 0xFFFF;
static_assert(kNone >= kBlockMaxSize);
constexpr Bucket kEmptyBucket{kNone * kLaneOnes, 0};
// Positions with at least this many bytes left take the path that compares
// whole words, up to the longest match.
constexpr std::size_t kWordSlack = kMaxMatch;
// Positions remembered at the end of a run item: enough for a later match
// of any length to find the run's tail and what follows it.
constexpr std::size_t kRunTail = kMaxMatch;

// The first three bytes of the 8 loaded in w, in the order of memory.
std::uint32_t key3(std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::uint32_t>(w) & 0xFFFFFFu;
  } else {
    return static_cast<std::uint32_t>((w >> 56) | ((w >> 40) & 0xFF00u) | ((w >> 24) & 0xFF0000u));
  }
}

std::uint32_t key3(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

// Common length of a and b (a before b, the first 8 bytes equal) up to
// kMaxMatch, with 18 bytes readable at both.
std::size_t wordTail(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t x = load64(a + 8) ^ load64(b + 8);
  if (x != 0) return 8 + firstDiff(x);
  x = load64(a + 10) ^ load64(b + 10);
  if (x != 0) return 10 + firstDiff(x);
  return kMaxMatch;
}

struct Match {
  std::size_t len = 0;  // below kMinMatch: none
  std::size_t dist = 0;
};

// The 16-bit lanes of v that are zero, as their top bits.
std::uint64_t zeroLanes(std::uint64_t v) {
  return ~(((v & ~kLaneHigh) + ~kLaneHigh) | v) & kLaneHigh;
}

class Candidates {
 public:
  Candidates(BlockDeepState& s, const std::uint8_t* src, std::size_t n)
      : buckets_(s.buckets.data()), src_(src), n_(n) {
    // A block of n bytes has fewer than n positions to remember: no more
    // buckets than about that, so that small blocks reset little.
    const unsigned bits =
        std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(n)), kMinHashBits, kMaxHashBits);
    shift_ = 32 - bits;
    std::fill_n(buckets_, std::size_t{1} << bits, kEmptyBucket);
  }

  // Remembers position p and returns the longest match for it.
  Match search(std::size_t p) {
    const std::size_t left = n_ - p;
    if (left >= kWordSlack) {
      const std::uint64_t w = load64(src_ + p);
      const Slots s = link(p, key3(w));
      // Most positions of data that does not repeat end here, with no tag
      // alike: one well-predicted branch instead of one per candidate.
      if (s.alike == 0) return {};
      return longest(p, s, [&](const std::uint8_t* a, const std::uint8_t* b) {
        const std::uint64_t x = load64(a) ^ w;
        return x != 0 ? firstDiff(x) : wordTail(a, b);
      });
    }
    if (left < kMinMatch) return {};
    const Slots s = link(p, key3(src_ + p));
    const std::size_t max = std::min(left, kMaxMatch);
    return longest(p, s, [&](const std::uint8_t* a, const std::uint8_t* b) {
      return commonLength(a, b, max);
    });
  }

  // Remembers the positions from..to-1 without searching.
  void insert(std::size_t from, std::size_t to) {
    std::size_t p = from;
    for (; p < to && n_ - p >= 8; ++p) link(p, key3(load64(src_ + p)));
    for (; p < to && n_ - p >= kMinMatch; ++p) link(p, key3(src_ + p));
  }

 private:
  struct Slots {
    std::uint64_t positions;
    std::uint64_t alike;  // top bits of the lanes whose tag is the current one
  };

  Bucket* buckets_;
  const std::uint8_t* src_;
  std::size_t n_;
  unsigned shift_;

  // Makes p the newest position of its bucket; returns the bucket before.
  Slots link(std::size_t p, std::uint32_t key) {
    // The product is a bijection of the key: its top bits pick the bucket,
    // 16 bits below them are the tag, so equal tags in a bucket almost
    // always mean equal keys.
    const std::uint32_t h = key * 2654435761u;
    const std::uint64_t tag = (h >> 4) & 0xFFFFu;
    Bucket& b = buckets_[h >> shift_];
    const Bucket old = b;
    b.positions = old.positions << 16 | p;
    b.tags = old.tags << 16 | tag;
    return {old.positions, zeroLanes(old.tags ^ (tag * kLaneOnes))};
  }

  // The longest match among the candidates with an alike tag; `length`
  // gives the common length of a candidate and p.
  template <typename Length>
  Match longest(std::size_t p, Slots s, Length length) const {
    Match best{kMinMatch - 1, 0};
    for (std::uint64_t alike = s.alike; alike != 0; alike &= alike - 1) {
      const auto lane = static_cast<unsigned>(std::countr_zero(alike)) / 16 * 16;
      const std::size_t c = (s.positions >> lane) & 0xFFFFu;
      const std::size_t dist = p - c;
      // Lanes go from newest to oldest, and empty ones come last.
      if (dist - 1 >= kMaxDistance) break;
      const std::size_t len = length(src_ + c, src_ + p);
      if (len > best.len) {
        best = {len, dist};
        if (len == kMaxMatch) break;
      }
    }
    return best;
  }
};

}  // namespace

int blockCompressDeep(BlockDeepState& state, const std::uint8_t* src, std::uint8_t* dst,
                      std::size_t n, std::size_t dstCap) {
  if (n > kBlockMaxSize || dstCap < blockCompressBound(n)) return -1;
  Candidates candidates(state, src, n);
  dst[0] = kBlockCompressed;
  ItemWriter out{dst};
  std::size_t i = 0;
  // A match found for i by looking one position ahead.
  Match ahead;
  bool haveAhead = false;
  // One item per step; an item adds at most 6 bytes, so checking op before
  // each keeps it within n + 8.
  while (i < n) {
    if (out.op > n) return storeBlock(src, dst, n);
    out.next();
    const std::size_t left = n - i;
    if (!haveAhead && runStarts(src + i, left)) {
      const std::size_t k = runItemLength(src + i, left);
      out.run(k, src[i]);
      candidates.insert(i + k - std::min(k, kRunTail), i + k);
      i += k;
      continue;
    }
    const Match m = haveAhead ? ahead : candidates.search(i);
    haveAhead = false;
    if (m.len < kMinMatch) {
      out.literal(src[i++]);
      continue;
    }
    std::size_t remembered = i + 1;
    if (m.len < kLazyBelow && left > m.len && !runStarts(src + i + 1, left - 1)) {
      ahead = candidates.search(i + 1);
      if (ahead.len >= m.len + 2) {
        haveAhead = true;
        out.literal(src[i++]);
        continue;
      }
      remembered = i + 2;
    }
    out.match(m.dist, m.len);
    candidates.insert(remembered, i + m.len);
    i += m.len;
  }
  out.finish();
  if (out.op > n) return storeBlock(src, dst, n);
  return static_cast<int>(out.op);
}

}  // namespace nuvro
