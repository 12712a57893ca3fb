// The work a desktop log-in adds between two upgraded peers, each side's
// share: the host's key pair and mark, the viewer's key pair, shared secret
// and proof, the host reading and matching it and proving itself, and the
// sealing keys on both ends. Against it, the plain log-in's two MD5 proofs.

#include <benchmark/benchmark.h>

#include <string>

#include "desk/auth.h"
#include "desk/exchange.h"
#include "desk/link.h"

namespace nuvro {
namespace {

const std::string kChallenge = "Sun Dec 13 22:34:35 2026\n12345";

void BM_PlainLogIn(benchmark::State& state) {
  const SharedPassword pw = sharedPasswordFrom("secret");
  for (auto _ : state) {
    benchmark::DoNotOptimize(proofCompute(kChallenge, "ann", pw));  // the viewer's
    benchmark::DoNotOptimize(proofCompute(kChallenge, "ann", pw));  // the host checks it
    benchmark::DoNotOptimize(proofCompute("viewer challenge", "ann", pw));
    benchmark::DoNotOptimize(proofCompute("viewer challenge", "ann", pw));
  }
}
BENCHMARK(BM_PlainLogIn);

void BM_ProtectedLogIn(benchmark::State& state) {
  const SharedPassword pw = sharedPasswordFrom("secret");
  for (auto _ : state) {
    DeskExchange host, viewer;
    host.hostChallenge = kChallenge + deskExchangeMark(host, kDeskUpgradesBuilt);
    const auto proof = deskViewerProof(viewer, host.hostChallenge, kDeskUpgradesBuilt, "ann", pw);
    if (!proof || deskViewerProofRead(host, *proof) != DeskProofForm::kReady ||
        !deskViewerProofMatches(host, "ann", pw)) {
      state.SkipWithError("the log-in failed");
      break;
    }
    host.viewerChallenge = viewer.viewerChallenge = "viewer challenge";
    host.hostProof = deskHostProof(host, "ann", pw);
    viewer.hostProof = deskHostProof(viewer, "ann", pw);
    host.hostOptions = viewer.hostOptions = deskOptionsRequest(nullptr, kDeskUpgradesBuilt);
    host.viewerOptions = viewer.viewerOptions = deskOptionsRequest(nullptr, kDeskUpgradesBuilt);
    benchmark::DoNotOptimize(deskExchangeSealKeys(host, pw));
    benchmark::DoNotOptimize(deskExchangeSealKeys(viewer, pw));
  }
}
BENCHMARK(BM_ProtectedLogIn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nuvro

BENCHMARK_MAIN();
