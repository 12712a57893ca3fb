/*
 * Tests a block codec and a run codec against fixed byte strings, round trips and crafted
 * malformed input. A block starts with 0x80 for stored bytes or 0x40 for compressed data.
 * Compressed data is 16-bit control words whose bits, most significant first, mark each following
 * item as a literal byte or a code. A code is a two-byte match (distance, length) or, when its top
 * 12 bits are zero, a four-byte run. plainBlockCompress restates the fast encoder byte by byte so
 * most tests demand identical output, items() decodes blocks to check where matches point, and
 * expand() decodes into an exact-size buffer followed by guard bytes.
 */
#include "wire/block_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace nuvro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Guard bytes go after the destination's capacity. Any byte that is no longer 0xA5 after a call
// shows a write past cap.
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardSize = 64;

Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// 640x480 RGB565 (little-endian) capture of an Xvfb desktop: two xterms full
// of text and a clock.
const Bytes& screenshot() {
  // Read once and kept for the whole binary. If the file cannot be read the vector comes out
  // empty, and slice turns that into a reported failure.
  static const Bytes data = [] {
    std::ifstream in(std::string(NUVRO_TEST_DATA) + "/screen_rgb565_640x480.bin", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }();
  return data;
}

// Copies n bytes starting at from. A request past the end records a test failure and returns an
// empty vector instead of reading out of range.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  if (from + n > b.size()) {
    ADD_FAILURE() << "slice past the end of " << b.size() << " bytes (test data missing?)";
    return {};
  }
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

using Encoder = int (*)(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t);

// Sizes the destination with blockCompressBound and keeps only the len bytes written. Any result
// below 1 is a failure, since even an empty block takes one header byte.
Bytes compressWith(Encoder encode, const Bytes& src) {
  Bytes dst(blockCompressBound(src.size()));
  const int len = encode(src.data(), dst.data(), src.size(), dst.size());
  EXPECT_GE(len, 1);
  dst.resize(static_cast<std::size_t>(std::max(len, 0)));
  return dst;
}

Bytes compress(const Bytes& src) { return compressWith(static_cast<Encoder>(blockCompress), src); }

// The deep encoder with one state for the whole test binary, as a caller
// that compresses block after block would hold it.
int deepCompress(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t cap) {
  // Static, so every deepCompress call in this binary shares one state, including calls from
  // unrelated tests.
  static BlockDeepState state{};
  return blockCompressDeep(state, src, dst, n, cap);
}

Bytes compressDeep(const Bytes& src) { return compressWith(deepCompress, src); }

Bytes runCompressed(const Bytes& src) {
  Bytes dst(runCompressBound(src.size()));
  const int len = runCompress(src.data(), dst.data(), src.size(), dst.size());
  // Zero is accepted here, unlike for the block codec, because an empty input run-compresses to
  // nothing.
  EXPECT_GE(len, 0);
  dst.resize(static_cast<std::size_t>(std::max(len, 0)));
  return dst;
}

using Expander = int (*)(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t);

struct Expanded {
  // Stays -1 when the decoder rejects its input, and out is filled only on success.
  int len = -1;
  Bytes out;
  bool guardIntact = true;
};

// Expands into exactly `cap` bytes followed by a guard area that must stay
// untouched; the input sits in a buffer of exactly its size.
Expanded expand(Expander fn, const Bytes& in, std::size_t cap) {
  Bytes dst(cap + kGuardSize, kGuard);
  // Copying the input into a vector of exactly its size lets memory checkers catch any read past
  // its end.
  const Bytes src(in);
  Expanded r;
  r.len = fn(src.data(), dst.data(), src.size(), cap);
  r.guardIntact = std::all_of(dst.begin() + static_cast<std::ptrdiff_t>(cap), dst.end(),
                              [](std::uint8_t b) { return b == kGuard; });
  if (r.len >= 0) r.out.assign(dst.begin(), dst.begin() + r.len);
  return r;
}

// The encoder written out plainly, one byte at a time, to hold the fast one
// to byte-identical output. Reads zeros past the end for the last hashes.
Bytes plainBlockCompress(const Bytes& s) {
  const std::size_t n = s.size();
  // 4,096 slots holding 16-bit positions, all 0xFFFF at first. 0xFFFF fails the c < 32768 test
  // below, so an unused slot never yields a match.
  std::vector<std::uint16_t> table(4096, 0xFFFF);
  auto at = [&](std::size_t k) -> unsigned { return k < n ? s[k] : 0; };
  // The header byte is followed by room for the first control word. ctrlAt marks where the current
  // control word is written once its items are known.
  Bytes out{0x40, 0, 0};
  std::size_t ctrlAt = 1, i = 0;
  unsigned ctrl = 0, items = 0;
  // Stops as soon as the output exceeds n bytes, since the block will be stored anyway.
  while (i < n && out.size() <= n) {
    // A control word is written and a new one opened only when a 17th item arrives, so a block of
    // exactly 16 items carries no empty trailing word.
    if (items == 16) {
      out[ctrlAt] = static_cast<std::uint8_t>(ctrl >> 8);
      out[ctrlAt + 1] = static_cast<std::uint8_t>(ctrl);
      ctrlAt = out.size();
      out.insert(out.end(), {0, 0});
      ctrl = items = 0;
    }
    ++items;
    std::size_t k = 0;
    while (i + k < n && k < 4095 && s[i + k] == s[i]) ++k;
    // A run of 16 or more is written as 0, (k-16)>>8, (k-16) low byte, value. Since k-16 is at
    // most 4,079, the first two bytes have their top 12 bits zero, which marks a run. Runs never
    // touch the hash table, so no position inside a run becomes a candidate.
    if (k >= 16) {
      out.insert(out.end(), {0, static_cast<std::uint8_t>((k - 16) >> 8),
                             static_cast<std::uint8_t>(k - 16), s[i]});
      i += k;
      ctrl = ctrl << 1 | 1;
      continue;
    }
    // Hashes the next three bytes to 12 bits: the low 16 bits of the product, shifted right by 4,
    // index the 4,096 slots. Each slot remembers only the latest position with that hash.
    const unsigned x = at(i) << 8 ^ at(i + 1) << 4 ^ at(i + 2);
    const unsigned h = (x * 40543 % 65536) >> 4;
    const std::size_t c = table[h];
    table[h] = static_cast<std::uint16_t>(i);
    std::size_t m = 0;
    // A candidate counts only below position 32,768 and at most 4,095 bytes back, so no match can
    // start at 36,863 or later. The comparison may run into bytes the match itself covers, as
    // "abab..." does at distance 2, and it stops at 18 bytes.
    if (c < 32768 && i - c <= 4095)
      while (m < 18 && i + m < n && s[c + m] == s[i + m]) ++m;
    if (m >= 3) {
      // The distance fills the top 12 bits and the length minus 3 the low 4. For example, distance
      // 1 with 14 bytes gives 1*16+11 = 0x001B.
      const std::size_t code = (i - c) * 16 + m - 3;
      out.insert(out.end(),
                 {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)});
      i += m;
      ctrl = ctrl << 1 | 1;
    } else {
      out.push_back(s[i++]);
      ctrl <<= 1;
    }
  }
  // Moves the last word's bits to the top. A final word with 3 items thus leaves its low 13 bits
  // zero, and the decoder stops at the end of input before reading them.
  ctrl <<= 16 - items;
  out[ctrlAt] = static_cast<std::uint8_t>(ctrl >> 8);
  out[ctrlAt + 1] = static_cast<std::uint8_t>(ctrl);
  // When compression did not shrink the data, the block falls back to 0x80 followed by the input,
  // n + 1 bytes.
  if (out.size() <= n) return out;
  out = {0x80};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

struct Item {
  // Literals have dist 0 and len 1, runs dist 0.
  std::size_t pos;  // where in the expanded data the item starts
  enum Kind { kLiteral, kMatch, kRun } kind;
  std::size_t dist;
  std::size_t len;
};

// Lists the items of a well-formed compressed block.
std::vector<Item> items(const Bytes& c) {
  std::vector<Item> list;
  // ip starts past the header byte. pos is the offset of the next item in the expanded data.
  std::size_t ip = 1, pos = 0;
  while (ip < c.size()) {
    unsigned ctrl = unsigned{c[ip]} << 8 | c[ip + 1];
    ip += 2;
    // The ip < c.size() test ignores the padding bits of a final, partly filled control word.
    for (int b = 0; b < 16 && ip < c.size(); ++b, ctrl <<= 1) {
      if ((ctrl & 0x8000) == 0) {
        list.push_back({pos++, Item::kLiteral, 0, 1});
        ++ip;
        continue;
      }
      const unsigned code = unsigned{c[ip]} << 8 | c[ip + 1];
      if (code >> 4 == 0) {
        // Only the low 4 bits of code are set here, joined with the third byte. For example, 0x0F,
        // 0xEF gives 0xFEF + 16 = 4,095.
        const std::size_t len = (code << 8 | c[ip + 2]) + 16;
        list.push_back({pos, Item::kRun, 0, len});
        pos += len;
        ip += 4;
      } else {
        // Distance is the top 12 bits and length the low 4 plus 3. For example, 0x010F is 16 back
        // for 18 bytes.
        list.push_back({pos, Item::kMatch, code >> 4, (code & 15) + 3});
        pos += (code & 15) + 3;
        ip += 2;
      }
    }
  }
  return list;
}

Bytes repeat(std::uint8_t v, std::size_t n) { return Bytes(n, v); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Example {
  const char* name;
  Bytes in;
  Bytes out;
};

TEST(BlockCompress, ProducesTheDocumentedBytes) {
  Bytes sixteen;
  for (std::uint8_t b = 0; b < 16; ++b) sixteen.push_back(b);
  // In the last example the sixteen literals leave the first control word all zero. The next item
  // finds position 0, 16 bytes back, and is cut at 18 bytes (0x010F). The one after finds position
  // 2 at distance 32 and matches the 14 bytes left (0x020B), so the second word is 0xC000.
  const Example examples[] = {
      {"16 equal bytes are one run", repeat(0x5A, 16), {0x40, 0x80, 0x00, 0x00, 0x00, 0x00, 0x5A}},
      {"15 equal bytes are a literal and a match at distance 1",
       repeat(0x5A, 15),
       {0x40, 0x40, 0x00, 0x5A, 0x00, 0x1B}},
      {"overlapping match at distance 2",
       text("abababababababababab"),
       {0x40, 0x20, 0x00, 'a', 'b', 0x00, 0x2F}},
      {"runs stop at 4,095 bytes",
       repeat(0x5A, 5000),
       {0x40, 0xC0, 0x00, 0x00, 0x0F, 0xEF, 0x5A, 0x00, 0x03, 0x79, 0x5A}},
      {"runs leave the hash table alone",
       repeat(0x5A, 4100),
       {0x40, 0xA0, 0x00, 0x00, 0x0F, 0xEF, 0x5A, 0x5A, 0x00, 0x11}},
      {"a match reaches back 4,095 bytes",
       concat({text("XYZ"), repeat(0, 4092), text("XYZ")}),
       {0x40, 0x18, 0x00, 'X', 'Y', 'Z', 0x00, 0x0F, 0xEC, 0x00, 0xFF, 0xF0}},
      {"4,096 bytes back is out of reach",
       concat({text("XYZ"), repeat(0, 4093), text("XYZ")}),
       {0x40, 0x10, 0x00, 'X', 'Y', 'Z', 0x00, 0x0F, 0xED, 0x00, 'X', 'Y', 'Z'}},
      {"the 17th item opens a new control word", concat({sixteen, sixteen, sixteen}),
       concat({{0x40, 0x00, 0x00}, sixteen, {0xC0, 0x00, 0x01, 0x0F, 0x02, 0x0B}})},
      {"empty block is stored", {}, {0x80}},
      {"too short to shrink is stored", text("abc"), {0x80, 'a', 'b', 'c'}},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.name);
    // Each example must come out the same from both encoders and expand back into a destination of
    // exactly the input's size.
    EXPECT_EQ(compress(e.in), e.out);
    EXPECT_EQ(plainBlockCompress(e.in), e.out);
    const Expanded back = expand(blockExpand, e.out, e.in.size());
    EXPECT_EQ(back.len, static_cast<int>(e.in.size()));
    EXPECT_EQ(back.out, e.in);
  }
}

TEST(BlockCompress, StoresDataThatDoesNotShrink) {
  // Random data of these sizes does not shrink, so each comes out as 0x80 followed by the input.
  for (std::size_t n : {1u, 100u, 4096u, 65535u}) {
    SCOPED_TRACE(n);
    const Bytes in = randomBytes(n, static_cast<unsigned>(n));
    const Bytes c = compress(in);
    // 65,535 bytes are stored as 65,536, past a 16-bit length.
    ASSERT_EQ(c.size(), n + 1);
    EXPECT_EQ(c[0], 0x80);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), c.begin() + 1));
    EXPECT_EQ(expand(blockExpand, c, n).out, in);
  }
}

TEST(BlockCompress, RefusesOversizedBlocksAndShortDestinations) {
  Bytes src(65536, 1), dst(65536 + 8);
  EXPECT_EQ(blockCompress(src.data(), dst.data(), 65536, dst.size()), -1);
  // 100 bytes of 1 compress to 7 bytes, yet a 107-byte destination is refused and 108 accepted.
  // The check is on the capacity given, not on the size produced.
  EXPECT_EQ(blockCompress(src.data(), dst.data(), 100, 107), -1);
  EXPECT_EQ(blockCompress(src.data(), dst.data(), 100, 108), 7);
  EXPECT_EQ(runCompress(src.data(), dst.data(), 65536, dst.size()), -1);
  EXPECT_EQ(runCompress(src.data(), dst.data(), 127, 127), -1);
}

// Table entries holding positions of 32,768 and up are never used, as the
// peers' encoder does: a periodic block matches only while the source of a
// match lies below 32,768, and is literal from 36,863 on.
TEST(BlockCompress, IgnoresCandidatesAtOrPast32768) {
  const Bytes period = randomBytes(1000, 7);
  Bytes in;
  while (in.size() < 50000) in.insert(in.end(), period.begin(), period.end());
  in.resize(50000);
  const Bytes c = compress(in);
  ASSERT_EQ(c[0], 0x40);
  EXPECT_EQ(c, plainBlockCompress(in));

  // Counts matches that start at or past 32,768 while their source still lies below it, and
  // literals from 36,863 on, where no candidate is in reach.
  std::size_t matchesInWindow = 0, literalsPastWindow = 0;
  for (const Item& it : items(c)) {
    ASSERT_NE(it.kind, Item::kRun);
    if (it.kind == Item::kMatch) {
      EXPECT_LT(it.pos - it.dist, 32768u) << "match at " << it.pos;
      if (it.pos >= 32768) ++matchesInWindow;
    } else if (it.pos >= 36863) {
      ++literalsPastWindow;
    }
  }
  EXPECT_GT(matchesInWindow, 0u);
  // Only the tail of a match begun before 36,863 may cover bytes past it.
  EXPECT_GT(literalsPastWindow, 50000u - 36863u - 18u);
  EXPECT_EQ(expand(blockExpand, c, in.size()).out, in);
}

TEST(BlockCompress, UsesACandidateAt32767ButNotAt32768) {
  // Zero runs leave the table alone, so the second "XYZ" finds the first.
  for (std::size_t at : {32767u, 32768u}) {
    SCOPED_TRACE(at);
    // With at = 32767 the second "XYZ" starts at 36,862, 4,095 bytes after the first and the
    // furthest a match may reach. With 32768 the candidate is at the ignored position 32,768.
    const Bytes in = concat({Bytes(at, 0), text("XYZ"), Bytes(4092, 0), text("XYZ")});
    const Bytes c = compress(in);
    EXPECT_EQ(c, plainBlockCompress(in));
    const Item last = items(c).back();
    if (at == 32767) {
      EXPECT_EQ(last.kind, Item::kMatch);
      EXPECT_EQ(last.dist, 4095u);
      EXPECT_EQ(last.len, 3u);
    } else {
      EXPECT_EQ(last.kind, Item::kLiteral);
    }
    EXPECT_EQ(expand(blockExpand, c, in.size()).out, in);
  }
}

struct Source {
  const char* name;
  Bytes (*make)(std::size_t n);
};

// The five generators stress different parts of the codecs. Zeros make long runs, random bytes
// make stored blocks, and the repeated listing line makes matches. "short runs" cycles 0, 40, 80
// in groups of five, below the 16-byte run threshold.
const Source kSources[] = {
    {"random", [](std::size_t n) { return randomBytes(n, 99); }},
    {"zeros", [](std::size_t n) { return Bytes(n, 0); }},
    {"spaces and text",
     [](std::size_t n) {
       Bytes b;
       const std::string line = "-rwxr-xr-x 1 root root   14280 Jan 11  2023 atktopbm      \n";
       while (b.size() < n) b.insert(b.end(), line.begin(), line.end());
       b.resize(n);
       return b;
     }},
    {"screen", [](std::size_t n) { return slice(screenshot(), 100000, n); }},
    {"short runs",
     [](std::size_t n) {
       Bytes b(n);
       for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i / 5) % 3 * 40);
       return b;
     }},
};

// Sizes on either side of the limits the codecs care about. These are the 16-byte run threshold,
// 127- and 255-byte token counts, the 4,095- and 4,111-byte run lengths, the 32,768 and 36,863
// window marks, and the largest block.
const std::size_t kSizes[] = {0,    1,     2,     3,     4,     15,    16,    17,   18,   19,
                              126,  127,   128,   129,   255,   256,   257,   4095, 4096, 4111,
                              4112, 32767, 32768, 36862, 36863, 36864, 65534, 65535};

TEST(BlockCodec, RoundTripsEverySizeAndSource) {
  // 640 by 480 pixels at two bytes each, 614,400 bytes.
  ASSERT_EQ(screenshot().size(), 640u * 480 * 2);
  for (const Source& s : kSources) {
    for (std::size_t n : kSizes) {
      SCOPED_TRACE(std::string(s.name) + " n=" + std::to_string(n));
      const Bytes in = s.make(n);
      const Bytes c = compress(in);
      // Never more than one byte over the input, the stored form's header.
      EXPECT_LE(c.size(), n + 1);
      EXPECT_EQ(c, plainBlockCompress(in));
      const Expanded exact = expand(blockExpand, c, n);
      EXPECT_EQ(exact.out, in);
      EXPECT_TRUE(exact.guardIntact);
      if (n > 0) {
        // One byte short of room must fail outright rather than return a truncated result.
        EXPECT_EQ(expand(blockExpand, c, n - 1).len, -1);
      }
    }
  }
}

TEST(RunCodec, RoundTripsEverySizeAndSource) {
  for (const Source& s : kSources) {
    for (std::size_t n : kSizes) {
      SCOPED_TRACE(std::string(s.name) + " n=" + std::to_string(n));
      const Bytes in = s.make(n);
      const Bytes c = runCompressed(in);
      EXPECT_LE(c.size(), runCompressBound(n));
      const Expanded exact = expand(runExpand, c, n);
      EXPECT_EQ(exact.out, in);
      EXPECT_TRUE(exact.guardIntact);
      if (n > 0) {
        EXPECT_EQ(expand(runExpand, c, n - 1).len, -1);
      }
    }
  }
}

// Blocks pieced together from runs just under and over 16 bytes, repeats at
// near and far distances and noise, so that every path of the encoder meets
// every other, before and after the 36,863-byte mark.
Bytes mixedBlock(std::mt19937& rng) {
  // Half the blocks are the largest size and the rest between 30,000 and 65,534 bytes.
  const std::size_t n = rng() % 2 == 0 ? kBlockMaxSize : 30000 + rng() % 35535;
  Bytes b;
  while (b.size() < n) {
    const unsigned len = 1 + rng() % 40;
    switch (rng() % 4) {
      case 0:
        // Runs of 1 to 40 bytes of 0, 0x7F or 0xFE, so some fall below and some above the 16-byte
        // run threshold.
        b.insert(b.end(), len, static_cast<std::uint8_t>(rng() % 3 * 0x7F));
        break;
      case 1:
        if (b.size() > 5000) {
          // Copies from up to 5,000 bytes back, some within the 4,095-byte reach and some beyond
          // it. The copy goes byte by byte, so it may overlap itself.
          const std::size_t dist = 1 + rng() % 5000;
          for (unsigned k = 0; k < len; ++k) b.push_back(b[b.size() - dist]);
          break;
        }
        [[fallthrough]];
      default:
        for (unsigned k = 0; k < len; ++k) b.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  b.resize(n);
  return b;
}

TEST(BlockCompress, MatchesThePlainEncoderOnMixedBlocks) {
  std::mt19937 rng(2024);
  int compressed = 0;
  for (int k = 0; k < 40; ++k) {
    const Bytes in = mixedBlock(rng);
    const Bytes c = compress(in);
    ASSERT_EQ(c, plainBlockCompress(in)) << "block " << k;
    ASSERT_EQ(expand(blockExpand, c, in.size()).out, in) << "block " << k;
    compressed += c[0] == 0x40;
  }
  EXPECT_GT(compressed, 30);  // stored blocks would test nothing
}

using Compressor = int (*)(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t);

// Blocks whose output ends close to n, in many alignments: noise first, then
// noise broken by runs, which shrinks a little. The encoder may use its 8
// bytes of slack but not one more.
void checkSlackNearTheBreakEven(Compressor compressor) {
  std::mt19937 rng(5);
  const Bytes noise = randomBytes(kBlockMaxSize, 6);
  int stored = 0, shrunk = 0;
  for (std::size_t lead = 44500; lead < 47000; lead += 11) {
    Bytes in(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(lead));
    while (in.size() < kBlockMaxSize) {
      // Runs of only 16 to 18 bytes save little each, so as lead moves, the output lands on either
      // side of n.
      in.insert(in.end(), 16 + rng() % 3, static_cast<std::uint8_t>(rng()));
      for (unsigned k = rng() % 40; k > 0; --k) in.push_back(static_cast<std::uint8_t>(rng()));
    }
    in.resize(kBlockMaxSize);
    const std::size_t cap = blockCompressBound(in.size());
    Bytes dst(cap + kGuardSize, kGuard);
    const int len = compressor(in.data(), dst.data(), in.size(), cap);
    ASSERT_GT(len, 0);
    // Guard bytes after cap catch any write beyond blockCompressBound.
    ASSERT_TRUE(std::all_of(dst.begin() + static_cast<std::ptrdiff_t>(cap), dst.end(),
                            [](std::uint8_t b) { return b == kGuard; }))
        << "lead " << lead;
    dst.resize(static_cast<std::size_t>(len));
    ASSERT_EQ(expand(blockExpand, dst, in.size()).out, in) << "lead " << lead;
    (dst[0] == 0x80 ? stored : shrunk) += 1;
  }
  // Both outcomes must occur often enough to show that the sweep straddled the break-even.
  EXPECT_GT(stored, 10);
  EXPECT_GT(shrunk, 10);
}

TEST(BlockCompress, StaysWithinItsSlackNearTheBreakEven) {
  checkSlackNearTheBreakEven([](const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
                                std::size_t cap) { return blockCompress(src, dst, n, cap); });
}

TEST(BlockCompressDeep, StaysWithinItsSlackNearTheBreakEven) {
  checkSlackNearTheBreakEven(deepCompress);
}

TEST(BlockCodec, RoundTripsTheScreenshotIn64KiBBlocks) {
  const Bytes& screen = screenshot();
  ASSERT_EQ(screen.size(), 640u * 480 * 2);
  std::size_t total = 0;
  // Splits the screen into largest-size blocks, with a shorter last one.
  for (std::size_t at = 0; at < screen.size(); at += kBlockMaxSize) {
    const Bytes block = slice(screen, at, std::min(kBlockMaxSize, screen.size() - at));
    const Bytes c = compress(block);
    EXPECT_EQ(c, plainBlockCompress(block)) << "block at " << at;
    EXPECT_EQ(expand(blockExpand, c, block.size()).out, block) << "block at " << at;
    total += c.size();
  }
  // Mostly background and text: far smaller, though matches cannot reach
  // past 36,862 bytes into a block.
  EXPECT_LT(total, screen.size() / 3);
}

// A directory listing: lines alike in layout, different in names, sizes and
// dates, as text on a screen is.
Bytes listing(std::size_t n) {
  // A fixed seed makes each call with the same n return the same text.
  std::mt19937 rng(17);
  const char* const names[] = {"atktopbm", "bmptopnm", "pnmscale", "ppmquant", "giftopnm"};
  std::string s;
  while (s.size() < n) {
    s += "-rwxr-xr-x 1 root root " + std::to_string(1000 + rng() % 90000) + " Jan " +
         std::to_string(1 + rng() % 28) + "  2023 " + names[rng() % 5] +
         std::to_string(rng() % 100) + "\n";
  }
  s.resize(n);
  return text(s);
}

// A largest block of 1,000 random bytes over and over.
Bytes periodicBlock() {
  const Bytes period = randomBytes(1000, 7);
  Bytes b;
  while (b.size() < kBlockMaxSize) b.insert(b.end(), period.begin(), period.end());
  b.resize(kBlockMaxSize);
  return b;
}

// One block after another through a single state, so that what a block
// leaves behind meets the next one.
Bytes compressDeepWith(BlockDeepState& state, const Bytes& in) {
  Bytes dst(blockCompressBound(in.size()));
  const int len = blockCompressDeep(state, in.data(), dst.data(), in.size(), dst.size());
  EXPECT_GE(len, 1);
  dst.resize(static_cast<std::size_t>(std::max(len, 0)));
  return dst;
}

TEST(BlockCompressDeep, RoundTripsEverySizeAndSource) {
  for (const Source& s : kSources) {
    for (std::size_t n : kSizes) {
      SCOPED_TRACE(std::string(s.name) + " n=" + std::to_string(n));
      const Bytes in = s.make(n);
      const std::size_t cap = blockCompressBound(n);
      Bytes dst(cap + kGuardSize, kGuard);
      // Goes through the static shared state, so every size and source is compressed after
      // whatever the previous call left behind.
      const int len = deepCompress(in.data(), dst.data(), n, cap);
      ASSERT_GE(len, 1);
      ASSERT_LE(static_cast<std::size_t>(len), n + 1);
      EXPECT_TRUE(std::all_of(dst.begin() + static_cast<std::ptrdiff_t>(cap), dst.end(),
                              [](std::uint8_t b) { return b == kGuard; }));
      dst.resize(static_cast<std::size_t>(len));
      const Expanded exact = expand(blockExpand, dst, n);
      EXPECT_EQ(exact.len, static_cast<int>(n));
      EXPECT_EQ(exact.out, in);
      if (n > 0) {
        EXPECT_EQ(expand(blockExpand, dst, n - 1).len, -1);
      }
    }
  }
}

TEST(BlockCompressDeep, ShrinksAtLeastAsMuchAsBlockCompress) {
  std::mt19937 rng(3);
  Bytes interleaved;
  while (interleaved.size() < 20000) {
    // Runs of 16 to 40 bytes of a value from 0 to 3, separated by 1 to 5 random bytes.
    interleaved.insert(interleaved.end(), 16 + rng() % 25, static_cast<std::uint8_t>(rng() % 4));
    for (unsigned k = 1 + rng() % 5; k > 0; --k)
      interleaved.push_back(static_cast<std::uint8_t>(rng()));
  }
  const Bytes r = randomBytes(20, 11);

  const struct {
    const char* name;
    Bytes in;
    bool stored;  // too short or too random to shrink
  } cases[] = {
      {"empty", {}, true},
      {"1 byte", {7}, true},
      {"2 bytes", {7, 7}, true},
      {"15 equal bytes", repeat(0x5A, 15), false},
      {"16 equal bytes", repeat(0x5A, 16), false},
      {"17 equal bytes", repeat(0x5A, 17), false},
      {"4,111 equal bytes", repeat(0x5A, 4111), false},
      {"directory listing", listing(20000), false},
      {"repeat 4,095 bytes back", concat({r, Bytes(4075, 0), r}), false},
      {"repeat 4,096 bytes back", concat({r, Bytes(4076, 0), r}), false},
      {"65,535 bytes repeating every 1,000", periodicBlock(), false},
      {"random, 1,000 bytes", randomBytes(1000, 8), true},
      {"random, 65,535 bytes", randomBytes(kBlockMaxSize, 9), true},
      {"listing, then random", concat({listing(30000), randomBytes(30000, 10)}), false},
      {"runs between literals", interleaved, false},
      {"screen", slice(screenshot(), 100000, kBlockMaxSize), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes deep = compressDeep(c.in);
    const Expanded back = expand(blockExpand, deep, c.in.size());
    EXPECT_EQ(back.len, static_cast<int>(c.in.size()));
    EXPECT_EQ(back.out, c.in);
    // Deep output may equal the fast encoder's in size but must never be larger.
    EXPECT_LE(deep.size(), compress(c.in).size());
    if (c.stored) {
      // Stored cases must be exactly 0x80 followed by the input.
      EXPECT_EQ(deep, concat({{0x80}, c.in}));
    } else {
      EXPECT_EQ(deep[0], 0x40);
    }
  }
}

// No 32,768 limit: a match reaches back exactly 4,095 bytes wherever it is
// in the block, and never 4,096.
TEST(BlockCompressDeep, MatchesReach4095BytesBackAnywhereInTheBlock) {
  // Zero runs remember only their tail, so the first copy of r is still a
  // candidate when the second comes.
  const Bytes r = randomBytes(20, 11);
  for (std::size_t lead : {0u, 40000u, 61000u}) {
    for (std::size_t dist : {4095u, 4096u}) {
      SCOPED_TRACE("lead " + std::to_string(lead) + " dist " + std::to_string(dist));
      // The second copy of r starts at lead + dist. At a distance of 4,095 it must be an 18-byte
      // match back to the first copy, and at 4,096 a literal.
      const Bytes in = concat({Bytes(lead, 0x33), r, Bytes(dist - r.size(), 0), r});
      const Bytes c = compressDeep(in);
      ASSERT_EQ(c[0], 0x40);
      EXPECT_EQ(expand(blockExpand, c, in.size()).out, in);
      const std::vector<Item> list = items(c);
      const auto second = std::find_if(list.begin(), list.end(),
                                       [&](const Item& it) { return it.pos == lead + dist; });
      ASSERT_NE(second, list.end());
      if (dist == 4095) {
        EXPECT_EQ(second->kind, Item::kMatch);
        EXPECT_EQ(second->dist, 4095u);
        EXPECT_EQ(second->len, 18u);
      } else {
        EXPECT_EQ(second->kind, Item::kLiteral);
      }
    }
  }

  const Bytes c = compressDeep(periodicBlock());
  std::size_t literalsPastBlockCompressReach = 0;
  for (const Item& it : items(c))
    literalsPastBlockCompressReach += it.kind == Item::kLiteral && it.pos >= 36863;
  EXPECT_EQ(literalsPastBlockCompressReach, 0u);
  // The first period is literals (9/8 bytes each with their control bits),
  // all the rest matches of 18 bytes (17/8 bytes each).
  EXPECT_LE(c.size(), 1 + 1000 * 9 / 8 + (kBlockMaxSize - 1000) / 18 * 17 / 8 + 8);
}

TEST(BlockCompressDeep, RefusesOversizedBlocksAndShortDestinations) {
  Bytes src(65536, 1), dst(65536 + 8);
  EXPECT_EQ(deepCompress(src.data(), dst.data(), 65536, dst.size()), -1);
  EXPECT_EQ(deepCompress(src.data(), dst.data(), 100, 107), -1);
  // The same capacity rule as blockCompress: for 100 bytes, 107 is refused and 108 gives a 7-byte
  // result.
  EXPECT_EQ(deepCompress(src.data(), dst.data(), 100, 108), 7);
}

TEST(BlockCompressDeep, OutputDoesNotDependOnEarlierBlocks) {
  std::mt19937 rng(77);
  const Bytes blocks[] = {slice(screenshot(), 0, kBlockMaxSize), mixedBlock(rng), listing(300),
                          slice(screenshot(), 300000, 5000), randomBytes(70, 4)};
  std::vector<Bytes> alone;
  for (const Bytes& b : blocks) {
    // Each block compressed with a fresh state gives the reference. All blocks then go twice, in
    // order, through one shared state and must give the same bytes.
    auto fresh = std::make_unique<BlockDeepState>();
    alone.push_back(compressDeepWith(*fresh, b));
  }
  auto shared = std::make_unique<BlockDeepState>();
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < std::size(blocks); ++k) {
      EXPECT_EQ(compressDeepWith(*shared, blocks[k]), alone[k])
          << "round " << round << " block " << k;
    }
  }
}

TEST(BlockCompressDeep, RoundTripsMixedBlocksSmallerThanBlockCompress) {
  std::mt19937 rng(2024);
  // The seed is the same as in MatchesThePlainEncoderOnMixedBlocks, so these are the same 40
  // blocks. Summed over them, the deep encoder must come out smaller.
  std::size_t deepTotal = 0, blockTotal = 0;
  for (int k = 0; k < 40; ++k) {
    const Bytes in = mixedBlock(rng);
    const Bytes c = compressDeep(in);
    ASSERT_EQ(expand(blockExpand, c, in.size()).out, in) << "block " << k;
    deepTotal += c.size();
    blockTotal += compress(in).size();
  }
  EXPECT_LT(deepTotal, blockTotal);
}

TEST(RunCompress, ProducesTheDocumentedBytes) {
  Bytes distinct;
  for (int i = 0; i < 200; ++i) distinct.push_back(static_cast<std::uint8_t>(i));
  // Tokens seen here: 1 to 127 counts the literal bytes that follow, so 200 distinct bytes split
  // into 127 and 73. 128 is a run with a one-byte count, then the value. 129 has a two-byte
  // little-endian count, so 300 is 44, 1. 130 is a run of spaces with a one-byte count. 131 to 255
  // repeat the next byte token minus 128 times.
  const Example examples[] = {
      {"300 zeros", Bytes(300, 0), {129, 44, 1, 0}},
      {"200 spaces", Bytes(200, ' '), {130, 200}},
      {"5 times A", text("AAAAA"), {0x85, 'A'}},
      {"200 times B", Bytes(200, 'B'), {128, 200, 'B'}},
      {"127 times B", Bytes(127, 'B'), {255, 'B'}},
      {"256 spaces", Bytes(256, ' '), {129, 0, 1, ' '}},
      {"65,535 sevens", Bytes(65535, 7), {129, 0xFF, 0xFF, 7}},
      {"two equal bytes stay literal", text("AAB"), {3, 'A', 'A', 'B'}},
      {"a run closes the literal token", text("xyAAAz"), {2, 'x', 'y', 0x83, 'A', 1, 'z'}},
      {"200 distinct bytes", distinct,
       concat({{127}, slice(distinct, 0, 127), {73}, slice(distinct, 127, 73)})},
      {"empty", {}, {}},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(runCompressed(e.in), e.out);
    const Expanded back = expand(runExpand, e.out, e.in.size());
    EXPECT_EQ(back.len, static_cast<int>(e.in.size()));
    EXPECT_EQ(back.out, e.in);
  }
}

struct Crafted {
  const char* name;
  Bytes in;
  std::size_t cap;
  int expected;
};

TEST(BlockExpand, RejectsMalformedInputWithinBounds) {
  // After one literal, code 0x0020 (distance 2) points before the output and must fail. 0x001F
  // (distance 1, 18 bytes) repeats 'a' into 19 bytes. A run code needs 4,111 bytes of room.
  const Crafted cases[] = {
      {"empty input", {}, 100, -1},
      {"stored block", {0x80, 1, 2, 3}, 3, 3},
      {"stored block too large", {0x80, 1, 2, 3}, 2, -1},
      {"half a control word", {0x40, 0x80}, 100, -1},
      {"half a code", {0x40, 0x80, 0x00, 0x12}, 100, -1},
      {"three quarters of a run", {0x40, 0x80, 0x00, 0x00, 0x01, 0x02}, 1000, -1},
      {"reference before the start", {0x40, 0x80, 0x00, 0x00, 0x10}, 100, -1},
      {"reference one byte too far", {0x40, 0x40, 0x00, 'a', 0x00, 0x20}, 100, -1},
      {"reference to the first byte, length 18", {0x40, 0x40, 0x00, 'a', 0x00, 0x1F}, 100, 19},
      {"longest run fits", {0x40, 0x80, 0x00, 0x00, 0x0F, 0xFF, 7}, 4111, 4111},
      {"longest run one byte too long", {0x40, 0x80, 0x00, 0x00, 0x0F, 0xFF, 7}, 4110, -1},
      {"match past the destination", {0x40, 0x40, 0x00, 'a', 0x00, 0x1F}, 18, -1},
      {"literal past the destination", {0x40, 0x00, 0x00, 'a', 'b'}, 1, -1},
      {"any other first byte reads as compressed", {0x13, 0x00, 0x00, 'a', 'b'}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expanded r = expand(blockExpand, c.in, c.cap);
    EXPECT_EQ(r.len, c.expected);
    EXPECT_TRUE(r.guardIntact);
  }
  EXPECT_EQ(expand(blockExpand, {0x40, 0x40, 0x00, 'a', 0x00, 0x1F}, 100).out, Bytes(19, 'a'));
}

TEST(RunExpand, RejectsMalformedInputWithinBounds) {
  // The last case is a zero token, a space token and a byte token, each with count 0. They add
  // nothing, so they fit a destination of zero bytes.
  const Crafted cases[] = {
      {"literal token cut short", {5, 'a', 'b'}, 100, -1},
      {"zero token without count", {0}, 100, -1},
      {"space token without count", {130}, 100, -1},
      {"byte token without value", {128, 10}, 100, -1},
      {"long token cut short", {129, 1, 0}, 100, -1},
      {"short run without value", {131}, 100, -1},
      {"long run past the destination", {129, 0xFF, 0xFF, 1}, 65534, -1},
      {"long run fits", {129, 0xFF, 0xFF, 1}, 65535, 65535},
      {"literals past the destination", {3, 'a', 'b', 'c'}, 2, -1},
      {"empty runs", {0, 0, 130, 0, 128, 0, 9}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expanded r = expand(runExpand, c.in, c.cap);
    EXPECT_EQ(r.len, c.expected);
    EXPECT_TRUE(r.guardIntact);
  }
}

// A block cut anywhere either fails or yields a prefix of the data; it never
// reads past what it was given (the sanitizer builds watch that too).
void checkEveryPrefix(Expander fn, const Bytes& data, const Bytes& packed) {
  // Tries every proper prefix, including the empty one, each with room for the full data.
  for (std::size_t len = 0; len < packed.size(); ++len) {
    const Expanded r = expand(fn, slice(packed, 0, len), data.size());
    ASSERT_TRUE(r.guardIntact) << "prefix " << len;
    if (r.len < 0) continue;
    ASSERT_LE(r.out.size(), data.size()) << "prefix " << len;
    ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << "prefix " << len;
  }
}

TEST(BlockExpand, TruncatedBlocksFailOrGiveAPrefix) {
  // Screen bytes around 5,000 bytes of 0xFF, so the block holds literals, matches and runs, and
  // the cuts land inside each kind of item.
  const Bytes data = concat(
      {slice(screenshot(), 20000, 3000), Bytes(5000, 0xFF), slice(screenshot(), 400000, 2000)});
  const Bytes c = compress(data);
  ASSERT_EQ(c[0], 0x40);
  checkEveryPrefix(blockExpand, data, c);
}

TEST(RunExpand, TruncatedInputFailsOrGivesAPrefix) {
  const Bytes data = concat({slice(screenshot(), 20000, 3000), Bytes(500, 0), Bytes(300, ' '),
                             randomBytes(300, 3), Bytes(140, 9)});
  checkEveryPrefix(runExpand, data, runCompressed(data));
}

TEST(BlockCompress, ThreadsCompressingAtOnceDoNotDisturbEachOther) {
  const Bytes a = slice(screenshot(), 0, 65535);
  const Bytes b = slice(screenshot(), 300000, 65535);
  const Bytes ca = plainBlockCompress(a), cb = plainBlockCompress(b);
  bool okA = true, okB = true;
  // Each thread compresses its own block 50 times and compares the result with the plain encoder's
  // output computed up front. The && keeps a flag false after the first mismatch, and each thread
  // writes only its own flag.
  auto work = [](const Bytes& in, const Bytes& want, bool& ok) {
    for (int k = 0; k < 50; ++k) ok = ok && compress(in) == want;
  };
  std::thread t1(work, std::cref(a), std::cref(ca), std::ref(okA));
  std::thread t2(work, std::cref(b), std::cref(cb), std::ref(okB));
  t1.join();
  t2.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}

}  // namespace
}  // namespace nuvro
