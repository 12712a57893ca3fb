// Block codec speed and size ("block": blockCompress, "deep":
// blockCompressDeep) beside LZ4 and LZF on the same data, in the same run: an
// RGB565 screenshot of a desktop with text, and random bytes, both
// 614,400 bytes cut into 65,535-byte blocks (the block codec's largest).
//
// MB/s counts uncompressed bytes in both directions. Counters: packed (total
// compressed bytes) and ratio (packed / original).
//
// The screenshot is tests/data/screen_rgb565_640x480.bin, found beside this
// source file, or wherever the environment variable NUVRO_BENCH_SCREEN says.

#include <benchmark/benchmark.h>
#include <liblzf/lzf.h>
#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "wire/block_codec.h"

namespace nuvro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Blocks are cut at the block codec's largest size, so the 614,400-byte inputs give nine full
// blocks and a tenth of 24,585 bytes.
constexpr std::size_t kBlock = kBlockMaxSize;
// 65,535 + 4,095 + 1,024 = 70,654 bytes of output room per block, for data that grows when
// compressed.
constexpr std::size_t kRoom = kBlock + kBlock / 16 + 1024;  // enough for every codec

// Puts every library behind the same pair of function pointers; compress returns the packed
// length, and expand returns the bytes it restored into at most cap bytes.
struct Codec {
  const char* name;
  int (*compress)(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);
  int (*expand)(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t cap);
};

// The compress entries must be lambdas without captures to convert to function pointers, so the
// block codecs' working state lives here and is reused across every call.
BlockCompressState gState;
BlockDeepState gDeepState;

// Both "block" and "deep" are read back by blockExpand; only the compressing side differs.
const Codec kCodecs[] = {
    {"block",
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
       return blockCompress(gState, s, d, n, kRoom);
     },
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d, std::size_t cap) {
       return blockExpand(s, d, n, cap);
     }},
    {"deep",
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
       return blockCompressDeep(gDeepState, s, d, n, kRoom);
     },
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d, std::size_t cap) {
       return blockExpand(s, d, n, cap);
     }},
    {"run",
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
       return runCompress(s, d, n, kRoom);
     },
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d, std::size_t cap) {
       return runExpand(s, d, n, cap);
     }},
    {"lz4",
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
       return LZ4_compress_default(reinterpret_cast<const char*>(s), reinterpret_cast<char*>(d),
                                   static_cast<int>(n), static_cast<int>(kRoom));
     },
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d, std::size_t cap) {
       return LZ4_decompress_safe(reinterpret_cast<const char*>(s), reinterpret_cast<char*>(d),
                                  static_cast<int>(n), static_cast<int>(cap));
     }},
    {"lzf",
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
       // lzf_compress returns 0 when the output does not fit in the room given.
       return static_cast<int>(
           lzf_compress(s, static_cast<unsigned>(n), d, static_cast<unsigned>(kRoom)));
     },
     [](const std::uint8_t* s, std::size_t n, std::uint8_t* d, std::size_t cap) {
       return static_cast<int>(
           lzf_decompress(s, static_cast<unsigned>(n), d, static_cast<unsigned>(cap)));
     }},
};

std::string screenPath() {
  if (const char* env = std::getenv("NUVRO_BENCH_SCREEN")) return env;
  std::string here = __FILE__;
  // Keeps everything up to and including the last '/'; a name without any '/' becomes empty,
  // leaving a path relative to the working directory.
  here.erase(here.find_last_of('/') + 1);
  return here + "../tests/data/screen_rgb565_640x480.bin";
}

Bytes loadScreen() {
  const std::string path = screenPath();
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as no bytes; main then registers no screen benchmarks.
  Bytes b(std::istreambuf_iterator<char>(in), {});
  if (b.empty()) std::fprintf(stderr, "cannot read %s; screen benchmarks skipped\n", path.c_str());
  return b;
}

Bytes randomData(std::size_t n) {
  // A fixed seed gives the same bytes on every run, so sizes and speeds compare across runs.
  std::mt19937 rng(1);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

struct Packed {
  std::vector<Bytes> blocks;
  std::vector<std::size_t> sizes;  // original size of each block
  std::size_t total = 0;
};

// Compresses the data once, untimed, to get the packed blocks for expanding and the total for the
// counters.
Packed pack(const Codec& codec, const Bytes& data) {
  Packed p;
  Bytes out(kRoom);
  for (std::size_t at = 0; at < data.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, data.size() - at);
    const int len = codec.compress(data.data() + at, n, out.data());
    // A failed compress, which returns 0 or less, is kept as an empty block; the round-trip check
    // in expandBench then fails and skips that benchmark.
    p.blocks.emplace_back(out.begin(), out.begin() + std::max(len, 0));
    p.sizes.push_back(n);
    p.total += p.blocks.back().size();
  }
  return p;
}

void setCounters(benchmark::State& state, const Bytes& data, const Packed& p) {
  // Counts original bytes for each iteration, so MB/s means the same thing for compress and
  // expand.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
  state.counters["packed"] = static_cast<double>(p.total);
  state.counters["ratio"] = static_cast<double>(p.total) / static_cast<double>(data.size());
}

void compressBench(benchmark::State& state, const Codec* codec, const Bytes* data) {
  const Packed p = pack(*codec, *data);
  Bytes out(kRoom);
  for (auto _ : state) {
    for (std::size_t at = 0; at < data->size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, data->size() - at);
      benchmark::DoNotOptimize(codec->compress(data->data() + at, n, out.data()));
      // Makes the writes into out count as observed, so the compress call is not dropped as dead
      // work.
      benchmark::ClobberMemory();
    }
  }
  setCounters(state, *data, p);
}

void expandBench(benchmark::State& state, const Codec* codec, const Bytes* data) {
  const Packed p = pack(*codec, *data);
  // Exactly the largest original block, so any expand that would produce more than a block fails
  // instead of passing.
  Bytes out(kBlock);
  // Check once that every block comes back whole.
  for (std::size_t k = 0; k < p.blocks.size(); ++k) {
    const int len = codec->expand(p.blocks[k].data(), p.blocks[k].size(), out.data(), out.size());
    if (len != static_cast<int>(p.sizes[k]) ||
        !std::equal(out.begin(), out.begin() + len, data->begin() + k * kBlock)) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  for (auto _ : state) {
    for (const Bytes& b : p.blocks) {
      benchmark::DoNotOptimize(codec->expand(b.data(), b.size(), out.data(), out.size()));
      benchmark::ClobberMemory();
    }
  }
  setCounters(state, *data, p);
}

}  // namespace
}  // namespace nuvro

int main(int argc, char** argv) {
  using namespace nuvro;
  // Static, so the data pointers handed to the registered benchmarks stay valid for the whole run.
  static const Bytes screen = loadScreen();
  // The random input is as long as the screenshot, or 614,400 bytes when the screenshot is
  // missing, so the random rows still run.
  static const Bytes random = randomData(screen.empty() ? 614400 : screen.size());
  const struct {
    const char* name;
    const Bytes* data;
  } sets[] = {{"screen", &screen}, {"random", &random}};

  for (const auto& set : sets) {
    if (set.data->empty()) continue;
    for (const Codec& c : kCodecs) {
      // Gives names such as "compress/lz4/screen" and "expand/deep/random", so a filter can pick a
      // direction, a codec or a data set.
      const std::string suffix = std::string(c.name) + "/" + set.name;
      benchmark::RegisterBenchmark(("compress/" + suffix).c_str(), compressBench, &c, set.data);
      benchmark::RegisterBenchmark(("expand/" + suffix).c_str(), expandBench, &c, set.data);
    }
  }
  benchmark::Initialize(&argc, argv);
  // Any argument the library did not recognise ends the program with status 1 before anything
  // runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
