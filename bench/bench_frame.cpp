// Frame build + open throughput with digest and cipher on, beside the raw
// Nettle DES and MD5 speeds over the same sizes.
//
// Sizes: 1 KiB, 65,000 bytes and exactly 64 KiB. A 64 KiB payload pads to
// 65,544 bytes, and the cipher length is taken modulo 65,536, so only 8 bytes
// of it are enciphered: its figure is mostly digest and copying and overstates
// the speed. 65,000 bytes (padded 65,008) is the honest large-frame figure.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "wire/crypto.h"
#include "wire/frame.h"

namespace nuvro {
namespace {

constexpr std::int64_t kSizes[] = {1024, 65000, 65536};

std::vector<std::uint8_t> payloadOf(std::size_t n) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 31);
  return p;
}

void BM_FrameBuildOpen(benchmark::State& state) {
  const auto payload = payloadOf(static_cast<std::size_t>(state.range(0)));
  FrameSecurity sec;  // digest and cipher on, key "mirth"
  Md5Ctx md5;
  std::vector<std::uint8_t> frame;
  for (auto _ : state) {
    if (!frameBuild(sec, md5, 1, payload.data(), payload.size(), frame)) {
      state.SkipWithError("build failed");
      break;
    }
    FrameView view;
    if (!frameOpen(sec, md5, frame.data() + 4, frame.size() - 4, view)) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(view.payload);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DesEncipher(benchmark::State& state) {
  // Rounded up to whole blocks, as a frame pads it; 64 KiB is 65,536 bytes
  // here, which the modulo rule turns into no work at all, so it is skipped.
  const std::size_t n = (static_cast<std::size_t>(state.range(0)) + 7) / 8 * 8;
  auto buf = payloadOf(n);
  for (auto _ : state) {
    desCryptBuffer(buf.data(), buf.size(), "mirth", DesDir::Encipher);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_Md5(benchmark::State& state) {
  const auto buf = payloadOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(md5Digest(buf.data(), buf.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void frameSizes(benchmark::internal::Benchmark* b) {
  for (auto n : kSizes) b->Arg(n);
}

BENCHMARK(BM_FrameBuildOpen)->Apply(frameSizes);
BENCHMARK(BM_DesEncipher)->Arg(1024)->Arg(65000);
BENCHMARK(BM_Md5)->Apply(frameSizes);

}  // namespace
}  // namespace nuvro

BENCHMARK_MAIN();
