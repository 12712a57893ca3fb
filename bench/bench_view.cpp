// Viewer speed, printed as a small table:
//  1. decoding a full 1920 x 1080 desktop picture streamed as depth-16
//     updates into the frame buffer, in megapixels per second;
//  2. the same with drawing: a view window (Qt, offscreen) paints every
//     changed rectangle;
//  3. end-to-end latency: a headless nuvroapp shares an Xvfb display, this
//     program views it over loopback TCP, and a 32 x 32 window on that
//     display is recoloured every 250 ms; the time from the change to its
//     pixels in the viewer's frame buffer, median and 95th percentile.
//
//   bench_view [--probes N]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "base/prefs.h"
#include "bench/headless_viewer.h"
#include "gui/view_window.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "share/encode.h"
#include "tests/support/host_process.h"
#include "tests/support/memory_screen.h"
#include "tests/support/xvfb_server.h"
#include "transport/cm.h"
#include "view/viewer.h"

// Last: the X headers define macros such as None and Status.
#include <X11/Xlib.h>

namespace nuvro {
namespace {

using Clock = std::chrono::steady_clock;
// Size of the decoded picture and of the Xvfb display used for the latency test.
constexpr int kW = 1920, kH = 1080;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A desktop-like 0x00RRGGBB picture: panes, gradients and text strokes.
std::vector<std::uint32_t> desktopPicture() {
  // Every pixel starts as background 0x3A6EA5.
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kW) * kH, 0x3A6EA5);
  std::mt19937 rng(7);
  // Clips each rectangle to the picture, so rectangles near an edge are cut off rather than
  // written past the buffer.
  auto fill = [&](int x, int y, int w, int h, std::uint32_t v) {
    for (int r = std::max(0, y); r < std::min(kH, y + h); ++r)
      for (int c = std::max(0, x); c < std::min(kW, x + w); ++c)
        px[static_cast<std::size_t>(r) * kW + c] = v;
  };
  // 60 panes of random colour, 100 to 699 wide and 80 to 479 tall.
  for (int i = 0; i < 60; ++i)
    fill(static_cast<int>(rng() % kW), static_cast<int>(rng() % kH),
         100 + static_cast<int>(rng() % 600), 80 + static_cast<int>(rng() % 400), rng() & 0xFFFFFF);
  // A 500 x 300 gradient at (1200, 600); its channels come from the low byte of x, of y and of x +
  // y.
  for (int y = 600; y < 900; ++y)
    for (int x = 1200; x < 1700; ++x)
      px[static_cast<std::size_t>(y) * kW + x] =
          static_cast<std::uint32_t>((x & 255) << 16 | (y & 255) << 8 | ((x + y) & 255));
  for (int i = 0; i < 60000; ++i)
    fill(static_cast<int>(rng() % kW), static_cast<int>(rng() % kH),
         1 + static_cast<int>(rng() % 2), 1 + static_cast<int>(rng() % 9), 0x101010);
  return px;
}

// The picture as the host sends it: one depth-16 update per tile.
std::vector<ByteVec> encodePicture(const std::vector<std::uint32_t>& px) {
  // Uses the 4-byte format of a 1 x 1 memory screen as the source layout for conversion.
  const ScreenFormat f = test::MemoryScreen(1, 1, 4).f;
  const PixelConverter conv(f, ColourMode{16, false}, 16);
  std::vector<ByteVec> out;
  std::vector<std::uint8_t> tile(kTileSize * kTileSize * 2), runOut(kUpdateWorkBytes),
      pixOut(kUpdateWorkBytes);
  EncodeScratch scratch;
  StoredFrame frame;  // what the viewer has: black
  frame.create(kW, kH, 2);
  // 1920 = 11 x 164 + 116 and 1080 = 6 x 164 + 96, so the last column of tiles is 116 wide and the
  // last row 96 tall: 84 tiles in all.
  for (int y = 0; y < kH; y += kTileSize)
    for (int x = 0; x < kW; x += kTileSize) {
      const int w = std::min(kTileSize, kW - x), h = std::min(kTileSize, kH - y);
      // Tile rows are packed at w * 2 bytes, so a narrow edge tile has no stride gaps.
      for (int r = 0; r < h; ++r)
        conv.convertRow(
            reinterpret_cast<const std::uint8_t*>(&px[static_cast<std::size_t>(y + r) * kW + x]), w,
            &tile[static_cast<std::size_t>(r) * w * 2]);
      ByteVec payload;
      // Only payloads whose result is kSent are streamed; tiles with any other result are dropped.
      if (encodeTileUpdate({x, y, w, h, 1, 16, 0}, tile.data(), frame, scratch, runOut, pixOut,
                           payload) == EncodeResult::kSent)
        out.push_back(std::move(payload));
    }
  return out;
}

// Megapixels per second over `rounds` full pictures; `afterPicture` runs
// once per picture (drawing).
double decodeRate(ViewerTable& t, ViewerSession& s, const std::vector<ByteVec>& updates, int rounds,
                  const std::function<void()>& afterPicture) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    ByteVec reset;
    // Each round first feeds the message deskResetBuild builds through viewerScreen, then every
    // tile update.
    deskResetBuild(reset);
    viewerScreen(t, s, reset.data(), reset.size());
    for (const auto& u : updates) viewerScreen(t, s, u.data(), u.size());
    if (afterPicture) afterPicture();
  }
  // rounds x 2073600 pixels / 1e6 / seconds: 20 rounds in 0.5 s give 82.9 Mpixel/s. The time
  // includes the resets and afterPicture.
  return static_cast<double>(rounds) * kW * kH / 1e6 / secondsSince(start);
}

void decodeAndDraw(int argc, char** argv) {
  const auto updates = encodePicture(desktopPicture());
  std::size_t bytes = 0;
  for (const auto& u : updates) bytes += u.size();

  // Without a window: the decoder alone.
  ViewerTable table;
  RecordingAlertSink alerts;
  table.deps.alerts = &alerts;
  ViewerUi none;
  table.deps.ui = &none;
  ViewerSession s;
  // Frame buffers at full size with zoom 1, so the decoder writes the picture 1:1.
  deskViewFramesCreate(s.frames, kW, kH);
  viewSelectZoom(s.geo, kW, kH, 1);
  s.viewOpen = true;
  const double decodeOnly = decodeRate(table, s, updates, 20, {});
  // The figures only count if the picture came out right.
  const auto picture = desktopPicture();
  int wrong = 0;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const std::uint32_t v = picture[i];
    // Keeps the top 5, 6 and 5 bits of the channels. For 0x3A6EA5: 7 << 11 | 27 << 5 | 20 =
    // 0x3B74.
    const auto rgb565 =
        static_cast<std::uint16_t>((v >> 19 & 31) << 11 | (v >> 10 & 63) << 5 | (v >> 3 & 31));
    // Counts pixels whose expanded frame-buffer value differs; any mismatch marks the table as
    // DECODED WRONGLY.
    wrong += s.frames.levels[0].pixels[i] != deskRgb565ToRgb(rgb565);
  }

  // With a view window that paints what changed.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qt(argc, argv);
  AppState app;
  QtViewerUi ui(app, app.view);
  table.deps.ui = &ui;
  s.remoteWidth = kW;
  s.remoteHeight = kH;
  // viewOpen leaves the window in s.window, which the next line casts to ViewWindow.
  ui.viewOpen(s);
  auto* w = static_cast<ViewWindow*>(s.window);
  w->resize(kW + 32, kH + 32);
  w->relayout();
  // Lets the resize and layout take effect before timing starts.
  QApplication::processEvents();
  // One event round per picture, so repaints of the changed rectangles fall inside the timed loop.
  const double withDraw = decodeRate(table, s, updates, 20, [] { QApplication::processEvents(); });
  ui.viewClose(s);
  QApplication::processEvents();

  std::printf("Picture: 1920 x 1080, %zu updates, %.1f kB at depth 16, %s\n", updates.size(),
              static_cast<double>(bytes) / 1024.0,
              wrong == 0 ? "decoded exactly" : "DECODED WRONGLY");
  std::printf("%-34s %10.1f Mpixel/s\n", "decode into the frame buffer", decodeOnly);
  std::printf("%-34s %10.1f Mpixel/s\n", "decode and draw (Qt, offscreen)", withDraw);
}

// ---- latency ----

struct Probe {
  Display* dpy = nullptr;
  Window win = 0;
  bool open(const std::string& display) {
    dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    XSetWindowAttributes a{};
    // override_redirect keeps a window manager from moving it. The window sits at (600, 400) and
    // is 32 x 32, so (616, 416) is its centre.
    a.override_redirect = True;
    a.background_pixel = 0;
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), 600, 400, 32, 32, 0, CopyFromParent,
                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    return true;
  }
  // Repaints with the new background; XSync makes the server draw it before the caller starts its
  // clock.
  void colour(unsigned long v) {
    XSetWindowBackground(dpy, win, v);
    XClearWindow(dpy, win);
    XSync(dpy, False);
  }
  ~Probe() {
    if (dpy) XCloseDisplay(dpy);
  }
};

int latency(int probes) {
  test::XvfbServer display;
  if (!display.start(kW, kH, 24)) {
    std::fprintf(stderr, "bench_view: Xvfb could not be started\n");
    return 1;
  }
  // A per-process directory under the temp path, handed to the host and removed at the end.
  const auto dir =
      std::filesystem::temp_directory_path() / ("nuvro-bench-view-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  RecordingAlertSink portAlerts;
  ConnectionManager probePort(portAlerts);
  // Listens on port 0 so the system picks a free port, reads it, closes the listener, and passes
  // the number to the host.
  cmListenTcp(probePort, 0);
  const int port = probePort.listenPort;
  cmCloseAll(probePort);
  test::HostProcess host;
  if (!host.start(NUVRO_APP_BINARY, display.display(), dir, port)) {
    std::fprintf(stderr, "bench_view: the host did not start\n");
    return 1;
  }
  Probe probe;
  if (!probe.open(display.display())) return 1;

  ViewerUi none;
  bench::HeadlessViewer viewer("127.0.0.1", port, "ann", none);
  ViewerTable& table = viewer.table;

  ViewerSession* s = nullptr;
  const auto connectBy = Clock::now() + std::chrono::seconds(10);
  // Retries every 100 ms for up to 10 s. Each attempt waits until the host prints "Sharing at",
  // then dials. A session counts only if slot 0 holds a connection.
  while (Clock::now() < connectBy && !s) {
    const bool started = host.output().find("Sharing at") != std::string::npos &&
                         viewerStartDirect(table, "secret") == 1;
    if (started) viewerWaitDial(table);
    if (started && table.slots[0] && table.slots[0]->conn)
      s = table.slots[0].get();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!s) {
    std::fprintf(stderr, "bench_view: cannot connect\n%s", host.output().c_str());
    return 1;
  }
  // Let the whole picture arrive first.
  const auto settle = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < settle) {
    viewerPollAll(table);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!s->started) {
    std::fprintf(stderr, "bench_view: the session did not start\n");
    return 1;
  }

  const unsigned long colours[2] = {0xFF0000, 0x0000FF};
  std::vector<double> ms;
  for (int i = 0; i < probes; ++i) {
    const unsigned long c = colours[i % 2];
    const std::uint32_t want = c;  // both are exact in RGB565
    probe.colour(c);
    const auto t0 = Clock::now();
    bool seen = false;
    // Polls for up to 2 s. The width check ensures the frame buffer already has the full size
    // before the probe's centre pixel is read.
    while (secondsSince(t0) < 2.0) {
      viewerPollAll(table);
      const DeskFrameBuffer* fb = deskViewFrame(s->frames, 1);
      if (fb && fb->width == kW && fb->at(616, 416) == want) {
        seen = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Unseen probes are left out of ms; the printed line shows how many were seen.
    if (seen) ms.push_back(secondsSince(t0) * 1000.0);
    // The next probe starts 250 ms after this one; polling continues meanwhile so incoming data
    // keeps being read.
    const auto next = t0 + std::chrono::milliseconds(250);
    while (Clock::now() < next) {
      viewerPollAll(table);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  viewerDisconnect(table, *s);
  viewerPollAll(table);
  std::filesystem::remove_all(dir);
  if (ms.empty()) {
    std::printf("latency: no probe change arrived\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  const double p50 = ms[ms.size() / 2];
  // Index size * 95 / 100, capped at the last element: with 40 samples, p50 is ms[20] and p95 is
  // ms[38].
  const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::printf("%-34s %6.1f ms median, %6.1f ms p95 (%zu of %d probes seen)\n",
              "change on the host to frame buffer", p50, p95, ms.size(), probes);
  return 0;
}

}  // namespace
}  // namespace nuvro

int main(int argc, char** argv) {
  int probes = 40;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--probes") == 0 && i + 1 < argc) probes = std::atoi(argv[++i]);
  // The decode table is printed first; the latency test's result becomes the exit code.
  nuvro::decodeAndDraw(argc, argv);
  return nuvro::latency(probes);
}
