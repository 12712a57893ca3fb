// The desktop benchmark's client for our host: a headless viewer on the
// viewer library (no toolkit) that logs in over loopback TCP, takes the
// screen at the given depth and prints the figures of bench/desktop/probe.h.
//   bench_wire HOST PORT USER PASSWORD_FILE [--depth 8|16|24] [--plain] [probe options]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "base/prefs.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "transport/cm.h"
#include "view/viewer.h"

// Last: probe.h brings in the X headers and their macros.
#include "bench/desktop/probe.h"
#include "bench/headless_viewer.h"

namespace nuvro {
namespace {

// Counts the screen updates the session applied.
class CountingUi : public ViewerUi {
 public:
  void viewDraw(ViewerSession&, const DeskRect&) override { ++updates; }
  long updates = 0;
};

int run(int argc, char** argv) {
  // --plain (anywhere after the four operands): offer no upgrades, as a
  // viewer of the plain protocol.
  bool plain = false;
  for (int i = 5; i < argc; ++i) {
    if (std::string(argv[i]) != "--plain") continue;
    plain = true;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: bench_wire HOST PORT USER PASSWORD_FILE [--depth 8|16|24] [--plain] %s\n",
                 bench::kProbeOptionsUsage);
    return 2;
  }
  int depth = 16;
  int first = 5;
  if (argc > 6 && std::string(argv[5]) == "--depth") {
    depth = std::atoi(argv[6]);
    first = 7;
  }
  bench::ProbeOptions opts;
  if (!bench::parseProbeOptions(argc, argv, first, opts) ||
      (depth != 8 && depth != 16 && depth != 24)) {
    std::fprintf(stderr, "bench_wire: bad options\n");
    return 2;
  }
  std::string password;
  std::ifstream(argv[4]) >> password;

  bench::ProbeWindow probe;
  if (!probe.open(opts.display, opts.x, opts.y)) {
    std::fprintf(stderr, "bench_wire: cannot open display %s\n", opts.display.c_str());
    return 1;
  }

  CountingUi ui;
  bench::HeadlessViewer viewer(argv[1], std::atoi(argv[2]), argv[3], ui);
  ViewerTable& table = viewer.table;
  if (plain) prefsSetInt(viewer.prefs, "deskupgrades", 0);

  const auto dialled = std::chrono::steady_clock::now();
  const bool started = viewerStartDirect(table, password) == 1;
  if (started) viewerWaitDial(table);
  if (!started || !table.slots[0] || !table.slots[0]->conn) {
    std::fprintf(stderr, "bench_wire: cannot connect to %s:%s\n", argv[1], argv[2]);
    return 1;
  }
  table.slots[0]->colourBits = depth;  // sent with the colour mode once the session starts
  // The slot is freed when the link goes: look it up each time.
  auto live = [&]() -> ViewerSession* {
    ViewerSession* s = table.slots[0].get();
    return s && s->conn ? s : nullptr;
  };
  std::uint64_t lastBytes = 0;

  // The log-in: both proofs, the key switch and the screen information, with
  // the viewer polling all the time so that only the two ends' work counts.
  double loginMs = -1;
  for (const auto until = dialled + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < until && live() != nullptr;) {
    viewerPollAll(table);
    if (live() != nullptr && live()->started) {
      loginMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - dialled)
              .count();
      break;
    }
  }

  bench::ProbeClient client;
  client.pump = [&] {
    viewerPollAll(table);
    if (ViewerSession* s = live()) lastBytes = s->conn->connBytesReceived;
    return live() != nullptr;
  };
  client.pixel = [&](int x, int y) -> std::uint32_t {
    const ViewerSession* s = live();
    const DeskFrameBuffer* fb = s ? deskViewFrame(s->frames, 1) : nullptr;
    if (!fb || x >= fb->width || y >= fb->height) return 0xFFFFFFFF;
    return fb->at(x, y);
  };
  client.bytes = [&] { return lastBytes; };
  client.updates = [&] { return ui.updates; };

  if (!bench::pumpFor(client, opts.settle) || !live()->started) {
    std::fprintf(stderr, "bench_wire: the session did not start\n");
    return 1;
  }
  bench::ProbeResults results;
  results.loginMs = loginMs;
  const bool alive = bench::runProbes(client, opts, probe, results);
  if (ViewerSession* s = live()) viewerDisconnect(table, *s);
  viewerPollAll(table);
  bench::printResults("nuvro", results);
  return alive ? 0 : 1;
}

}  // namespace
}  // namespace nuvro

int main(int argc, char** argv) { return nuvro::run(argc, argv); }
