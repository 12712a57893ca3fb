// What the two desktop benchmark clients (bench_wire for our host, vnc_wire
// for VNC servers) share: the 32 x 32 probe window they recolour on the
// shared display, the timing of its arrival, the server's CPU time and the
// one line of figures the driver (bench/desktop/run) reads.
//
// Both clients run the same schedule: connect, let the first full picture
// arrive, then for SECONDS recolour the probe every 250 ms through their own
// Xlib connection and poll their frame buffer until its pixels show the new
// colour. A probe not seen in 2 s counts as lost and the next one follows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// Last: the X headers define macros such as None and Status.
#include <X11/Xlib.h>

namespace nuvro::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Options both clients take after their own positional arguments.
struct ProbeOptions {
  std::string display;     // --display :N (default $DISPLAY)
  int x = 1860, y = 1020;  // --probe X,Y: where the workloads do not draw
  double seconds = 10;     // --seconds S: the measured stretch
  double settle = 2;       // --settle S: log-in and the first full picture
  int cpuPid = 0;          // --cpu-pid PID: the server, whose CPU time is read
};

// Parses the shared options from argv[first..]; false on anything unknown.
inline bool parseProbeOptions(int argc, char** argv, int first, ProbeOptions& o) {
  if (const char* d = std::getenv("DISPLAY")) o.display = d;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--display") {
      o.display = v;
    } else if (a == "--probe") {
      if (std::sscanf(v, "%d,%d", &o.x, &o.y) != 2) return false;
    } else if (a == "--seconds") {
      o.seconds = std::atof(v);
    } else if (a == "--settle") {
      o.settle = std::atof(v);
    } else if (a == "--cpu-pid") {
      o.cpuPid = std::atoi(v);
    } else {
      return false;
    }
  }
  return o.seconds > 0 && !o.display.empty();
}

inline constexpr const char* kProbeOptionsUsage =
    "[--display :N] [--probe X,Y] [--seconds S] [--settle S] [--cpu-pid PID]";

// Colours exact at 16 bits (5-6-5 and 5-5-5), so any lossless encoding at
// any depth brings them back unchanged.
inline constexpr std::uint32_t kProbeColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
inline constexpr int kProbeSize = 32;

// Near enough per channel: lossy encodings (Tight's JPEG) may shift a little.
inline bool sameColour(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = static_cast<int>(a >> shift & 255), cb = static_cast<int>(b >> shift & 255);
    if (std::abs(ca - cb) > 24) return false;
  }
  return true;
}

// The override-redirect probe window on the shared display.
class ProbeWindow {
 public:
  ProbeWindow() = default;
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;
  ~ProbeWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool open(const std::string& display, int x, int y) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return false;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, kProbeSize, kProbeSize, 0,
                         CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    return true;
  }
  // On a 24-bit TrueColor visual the pixel value is 0x00RRGGBB. Raised each
  // time so that a workload window mapped later cannot cover it.
  void colour(std::uint32_t rgb) {
    XRaiseWindow(dpy_, win_);
    XSetWindowBackground(dpy_, win_, rgb);
    XClearWindow(dpy_, win_);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

// utime + stime of a process, in seconds; -1 when it cannot be read.
inline double processCpuSeconds(int pid) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');  // the command name may hold spaces
  if (paren == std::string::npos) return -1;
  std::istringstream rest(text.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Field 3 (state) is the first after the name; utime and stime are 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct ProbeResults {
  std::uint64_t bytes = 0;  // received on the wire during the measured stretch
  long updates = 0;         // screen update messages in it
  double seconds = 0;
  int probes = 0;
  std::vector<double> latencyMs;
  std::vector<std::uint64_t> recolourBytes;  // per seen probe: bytes until the next one
  double cpuPercent = -1;
  double loginMs = -1;  // from dialling to the first screen information; -1 unmeasured
};

inline double percentile(std::vector<double> v, int pct) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(pct) / 100)];
}

// The one line the driver parses: key=value pairs.
inline void printResults(const char* server, const ProbeResults& r) {
  std::vector<double> small(r.recolourBytes.begin(), r.recolourBytes.end());
  std::printf(
      "server=%s seconds=%.2f bytes=%llu kBps=%.2f updates=%ld ups=%.1f probes=%d seen=%zu "
      "p50_ms=%.1f p95_ms=%.1f recolour_bytes=%.0f cpu_pct=%.1f login_ms=%.2f\n",
      server, r.seconds, static_cast<unsigned long long>(r.bytes),
      static_cast<double>(r.bytes) / 1024.0 / r.seconds, r.updates,
      static_cast<double>(r.updates) / r.seconds, r.probes, r.latencyMs.size(),
      percentile(r.latencyMs, 50), percentile(r.latencyMs, 95), percentile(small, 50), r.cpuPercent,
      r.loginMs);
  std::fflush(stdout);
}

// What a client gives the probe loop.
struct ProbeClient {
  std::function<bool()> pump;  // reads what arrived; false when the link is gone
  std::function<std::uint32_t(int x, int y)> pixel;  // 0x00RRGGBB in the frame buffer
  std::function<std::uint64_t()> bytes;              // received so far
  std::function<long()> updates;                     // update messages so far
};

// The probe's pixels show `want`: three points, so a half-drawn probe does not count.
inline bool probeShows(const ProbeClient& c, const ProbeOptions& o, std::uint32_t want) {
  const int pts[3][2] = {
      {1, 1}, {kProbeSize / 2, kProbeSize / 2}, {kProbeSize - 2, kProbeSize - 2}};
  for (const auto& p : pts)
    if (!sameColour(c.pixel(o.x + p[0], o.y + p[1]), want)) return false;
  return true;
}

// Pumps for `s` seconds; false when the link went.
inline bool pumpFor(const ProbeClient& c, double s) {
  const auto start = Clock::now();
  while (secondsSince(start) < s) {
    if (!c.pump()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// The measured stretch. False when the link went.
inline bool runProbes(const ProbeClient& c, const ProbeOptions& o, ProbeWindow& probe,
                      ProbeResults& r) {
  const std::uint64_t bytes0 = c.bytes();
  const long updates0 = c.updates();
  const double cpu0 = processCpuSeconds(o.cpuPid);
  const auto start = Clock::now();
  bool alive = true;
  while (alive && secondsSince(start) < o.seconds) {
    const std::uint32_t want = kProbeColours[r.probes % 4];
    ++r.probes;
    const std::uint64_t before = c.bytes();
    probe.colour(want);
    const auto t0 = Clock::now();
    bool seen = false;
    while (alive && secondsSince(t0) < 2.0) {
      alive = c.pump();
      if (probeShows(c, o, want)) {
        seen = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    if (seen) r.latencyMs.push_back(secondsSince(t0) * 1000.0);
    const auto next = t0 + std::chrono::milliseconds(250);
    while (alive && Clock::now() < next) {
      alive = c.pump();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (seen) r.recolourBytes.push_back(c.bytes() - before);
  }
  r.seconds = secondsSince(start);
  r.bytes = c.bytes() - bytes0;
  r.updates = c.updates() - updates0;
  const double cpu1 = processCpuSeconds(o.cpuPid);
  if (cpu0 >= 0 && cpu1 >= 0) r.cpuPercent = 100.0 * (cpu1 - cpu0) / r.seconds;
  return alive;
}

}  // namespace nuvro::bench
