// The GUI thread's entries into the share host (Share, Share Options,
// Disconnect) while the share pump streams a changing X screen to viewers
// that keep logging in. Run under ThreadSanitizer: an entry that does not
// hold the work gate races with the pump's passes and logins.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/share_control.h"
#include "app/shutdown.h"
#include "app/tick.h"
#include "base/prefs.h"
#include "platform/dialogs.h"
#include "platform/x11/x11_screen.h"
#include "share/share_form.h"
#include "share/share_options.h"
#include "tests/support/auto_viewer.h"
#include "tests/support/share_host_env.h"
#include "tests/support/xvfb_server.h"

// Last: its macros (None, Bool) would rewrite names in the headers above.
#include <X11/Xlib.h>

namespace nuvro {
namespace {

using namespace std::chrono_literals;

TEST(GuiEntriesAndPump, ShareOptionsAndDisconnectWhileThePumpStreams) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(640, 480, 24));
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);

  ScriptedDialogs dialogs;
  AppState app;
  app.dialogs = &dialogs;
  app.share.accounts.loaded = true;
  app.share.accounts.accounts = {{"ann", "secret", false, false}};
  prefsSetInt(app.prefs, "defaultport", test::freePort());
  app.share.screen =
      std::make_unique<X11Screen>(shareScreenSettings(app.prefs), realClock(), xvfb.display());
  appShareInit(app);

  // The window as it opens, given a name; its first "Share" starts the host.
  prefsSetString(app.prefs, "computernameb", "desk");
  shareWindowLoad(app.share.windows.sharing.form, app.share.accounts, app.prefs);
  ASSERT_EQ(appShareButton(app, app.share), ShareButtonResult::StartSharing);
  ASSERT_TRUE(app.share.host.cm);
  const std::uint16_t port = app.share.host.cm->listenPort;

  pumpStart(app);
  std::vector<std::unique_ptr<test::AutoViewer>> viewers;
  auto addViewer = [&] {
    viewers.push_back(std::make_unique<test::AutoViewer>("ann", "secret"));
    return viewers.back()->connect(port);
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(addViewer());

  int updatesSeen = 0;
  const auto end = std::chrono::steady_clock::now() + 4s;
  for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
    XSetForeground(d, gc, static_cast<unsigned long>(step * 0x10203) & 0xFFFFFF);
    XFillRectangle(d, DefaultRootWindow(d), gc, (step * 37) % 600, (step * 23) % 440, 40, 40);
    XFlush(d);

    guiTick(app);
    // A tick that met the pump stops its timer (the specified rule); start
    // it again so the two keep overlapping for the whole test.
    app.pump->arm(1ms);
    for (auto& v : viewers) cmTick(v->cm);

    // Each entry a few times a second, so viewers get to the stream between.
    switch (step % 150) {
      case 50:
        appShareButton(app, app.share);  // while listening: stores the accounts and the port
        break;
      case 100:
        app.share.windows.shareOptions.form.usingDib =
            !app.share.windows.shareOptions.form.usingDib;
        appShareOptionsOk(app, app.share);  // the screen back end changes under the viewers
        break;
      case 149:
        if (appViewerDisconnect(app.share, 0) >= 0) {
          ASSERT_TRUE(addViewer());
        }
        break;
      default:
        break;
    }
    std::this_thread::sleep_for(2ms);
  }
  for (auto& v : viewers) {
    updatesSeen += v->updates;
  }
  EXPECT_GT(updatesSeen, 0) << "the viewers were streamed to\n" << app.ui.alerts.text;

  appShutdown(app);
  XFreeGC(d, gc);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace nuvro
