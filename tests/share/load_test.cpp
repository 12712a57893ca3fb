// Eight viewers watch a screen that keeps changing for 30 seconds: every one
// of them keeps getting updates, and the host's memory stays flat.

#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUVRO_HAS_ASAN 1
#endif
#endif
#ifndef NUVRO_HAS_ASAN
#define NUVRO_HAS_ASAN 0
#endif
#if defined(__SANITIZE_ADDRESS__) || NUVRO_HAS_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "base/prefs.h"
#include "platform/dialogs.h"
#include "platform/x11/x11_screen.h"
#include "share/share_host.h"
#include "share/share_options.h"
#include "tests/support/auto_viewer.h"
#include "tests/support/share_host_env.h"
#include "tests/support/xvfb_server.h"

// Xlib last: its macros clash with the C++ headers.
#include <X11/Xlib.h>

namespace nuvro {
namespace {

using namespace std::chrono_literals;

// Bytes of heap in use. Resident size would not do: AddressSanitizer keeps
// freed memory in quarantine, so it grows without any leak.
long heapInUseKiB() {
#if defined(__SANITIZE_ADDRESS__) || NUVRO_HAS_ASAN
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  return static_cast<long>(mallinfo2().uordblks / 1024);
#endif
}

TEST(HostLoad, EightViewersOfAChangingScreenForThirtySeconds) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(640, 480, 24));
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);

  test::ShareHostEnv env;
  X11Screen screen(shareScreenSettings(env.prefs), realClock(), xvfb.display());
  std::vector<std::unique_ptr<test::AutoViewer>> viewers;
  ShareHost host;
  env.wire(host, screen);
  prefsSetInt(env.prefs, "defaultport", test::freePort());
  ASSERT_TRUE(shareStart(host));

  auto run = [&](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    bool pumpTurn = false;
    while (std::chrono::steady_clock::now() < end) {
      // The tick and the pump take turns, as they do in the application.
      if ((pumpTurn = !pumpTurn))
        shareHostPump(host);
      else
        shareHostTick(host);
      for (auto& v : viewers) cmTick(v->cm);
      std::this_thread::sleep_for(1ms);
    }
  };

  for (int i = 0; i < 8; ++i) {
    viewers.push_back(std::make_unique<test::AutoViewer>("ann", "secret"));
    ASSERT_TRUE(viewers.back()->connect(host.cm->listenPort));
    run(50ms);
  }
  run(1s);
  for (auto& v : viewers) ASSERT_TRUE(v->sharing) << "every viewer got to the stream";

  long rssAfterWarmUp = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int step = 0; std::chrono::steady_clock::now() - start < 30s; ++step) {
    // A moving band of changing colour: a few tiles change every 100 ms.
    XSetForeground(d, gc, static_cast<unsigned long>(step * 0x10203) & 0xFFFFFF);
    XFillRectangle(d, DefaultRootWindow(d), gc, (step * 37) % 600, (step * 23) % 440, 40, 40);
    XSync(d, False);
    run(100ms);
    if (step == 50) rssAfterWarmUp = heapInUseKiB();
  }
  const long rssAtEnd = heapInUseKiB();

  int least = viewers.front()->updates, most = least;
  for (auto& v : viewers) {
    least = std::min(least, v->updates);
    most = std::max(most, v->updates);
    EXPECT_FALSE(cmLost(*v->conn));
  }
  std::cout << "updates per viewer: fewest " << least << ", most " << most << "; heap in use "
            << rssAfterWarmUp << " -> " << rssAtEnd << " KiB\n";
  EXPECT_GT(least, 50) << "every viewer keeps getting updates";
  EXPECT_GE(least * 4, most) << "no viewer starves while others are served";
  EXPECT_LT(rssAtEnd - rssAfterWarmUp, 8 * 1024) << "memory stays flat (KiB)";

  XFreeGC(d, gc);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace nuvro
