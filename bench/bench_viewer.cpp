// A headless bench viewer: N viewers in one process log in to a host, watch
// its screen for a while and report what they received.
//   bench_viewer HOST PORT USER PASSWORD_FILE VIEWERS SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/auto_viewer.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: bench_viewer HOST PORT USER PASSWORD_FILE VIEWERS SECONDS\n");
    return 2;
  }
  const std::string user = argv[3];
  std::string password;
  std::ifstream(argv[4]) >> password;
  const int count = std::atoi(argv[5]);
  const auto seconds = std::chrono::seconds(std::atoi(argv[6]));
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));

  std::vector<std::unique_ptr<nuvro::test::AutoViewer>> viewers;
  for (int i = 0; i < count; ++i) {
    viewers.push_back(std::make_unique<nuvro::test::AutoViewer>(user, password));
    if (!viewers.back()->connect(port)) {
      std::fprintf(stderr, "bench_viewer: cannot connect to %s:%u\n", argv[1], port);
      return 1;
    }
  }
  const auto end = std::chrono::steady_clock::now() + seconds;
  while (std::chrono::steady_clock::now() < end) {
    for (auto& v : viewers) nuvro::cmTick(v->cm);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  long updates = 0;
  unsigned long long bytes = 0;
  int sharing = 0;
  for (auto& v : viewers) {
    updates += v->updates;
    bytes += v->cm.bytesReceived;
    sharing += v->sharing ? 1 : 0;
  }
  std::printf("viewers %d sharing %d updates %ld bytes %llu\n", count, sharing, updates, bytes);
  return sharing == count ? 0 : 1;
}
