// Block codecs for screen updates, camera frames, clipboard pictures and
// voice data. Both work on one block of at most 65,535 bytes.
//
// blockCompress: LZ77 with a 4,096-entry hash table, 12-bit distances,
// 3..18-byte matches and runs of 16..4,111 equal bytes, grouped under 16-bit
// big-endian control words (most significant bit first; 1 = code, 0 = literal).
// Byte 0 is 0x40 (compressed) or 0x80 (stored: the source bytes follow as
// they are). The compressed bytes are identical to those of the peers'
// encoder, including its rule that a table entry at an input position of
// 32,768 or more never matches (so no match starts past position 36,862).
// blockCompressDeep writes the same format, smaller, in more time.
//
// runCompress: a byte-run format offered as an alternative for screen updates.
//
// Results are lengths in an int: a 65,535-byte block that does not shrink is
// stored as 65,536 bytes. The expanders take the destination's capacity and
// return -1 for input that is truncated, refers before the start of the
// output, or would not fit; they never read or write outside the buffers.
// Every function may use all of its destination's capacity as scratch: bytes
// past the returned length are unspecified.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nuvro {

inline constexpr std::size_t kBlockMaxSize = 65535;

inline constexpr std::uint8_t kBlockCompressed = 0x40;
inline constexpr std::uint8_t kBlockStored = 0x80;

// Room blockCompress needs in its destination for n source bytes.
inline constexpr std::size_t blockCompressBound(std::size_t n) { return n + 8; }
// Room runCompress needs: one count byte per 127 literal bytes at worst.
inline constexpr std::size_t runCompressBound(std::size_t n) { return n + (n + 126) / 127; }

// The compressor's work state: input positions by hash, reset per block.
// Kept outside the call so that compressing allocates nothing; one state per
// thread that compresses.
struct BlockCompressState {
  std::array<std::uint16_t, 4096> table;
};

// Compresses n (0..65,535) bytes into dst, which must hold
// blockCompressBound(n) bytes. Returns the compressed length (1..n + 1), or
// -1 when n is too large or dst too small.
int blockCompress(BlockCompressState& state, const std::uint8_t* src, std::uint8_t* dst,
                  std::size_t n, std::size_t dstCap);
// As above with a state private to the calling thread.
int blockCompress(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t dstCap);

// The deeper compressor's work state: buckets picked by a hash of 3 bytes,
// each with the latest four input positions that hashed there and 16 more
// bits of each one's hash to tell them apart (newest in the low 16 bits of
// each word). Reset per block, only as many buckets as the block can use.
// As with BlockCompressState, one per thread that compresses.
struct BlockDeepState {
  struct Bucket {
    std::uint64_t positions;
    std::uint64_t tags;
  };
  std::array<Bucket, 4096> buckets;
};

// Same format and contract as blockCompress, but smaller output for more
// time: several earlier candidates are tried for every position, every
// position is remembered, and matches may start anywhere in the block. The
// bytes differ from blockCompress's; any blockExpand reads them.
int blockCompressDeep(BlockDeepState& state, const std::uint8_t* src, std::uint8_t* dst,
                      std::size_t n, std::size_t dstCap);

// Expands n compressed bytes into dst. Returns the expanded length, or -1.
int blockExpand(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t dstCap);

// Compresses n (0..65,535) bytes into dst, which must hold
// runCompressBound(n) bytes. Returns the output length, or -1.
int runCompress(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t dstCap);

// Expands n bytes of run tokens into dst. Returns the expanded length, or -1.
int runExpand(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t dstCap);

}  // namespace nuvro
