// Viewer and host as users run them: a headless nuvroapp process shares
// X display A; this test process runs the whole application with its Qt
// windows on display B and views A over TCP or UDT. A client of the test on
// display A paints a picture and records the input that arrives there; the
// test clicks and types on display B with XTest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_main.h"
#include "app/app_state.h"
#include "app/shutdown.h"
#include "gui/qt_host.h"
#include "gui/view_window.h"
#include "platform/dialogs.h"
#include "share/encode.h"
#include "tests/support/host_process.h"
#include "tests/support/xvfb_server.h"
#include "transport/cm.h"
#include "view/remote_desktops.h"

// Last: the X headers define macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace nuvro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kHostWidth = 640;
constexpr int kHostHeight = 480;

// Display B and the Qt application on it, once per test process.
test::XvfbServer* displayB = nullptr;

class QtOnDisplayB : public ::testing::Environment {
 public:
  void SetUp() override {
    displayB = new test::XvfbServer;
    if (!displayB->start(1280, 1024, 24)) return;
    setenv("DISPLAY", displayB->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "view_e2e_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    delete displayB;
  }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtOnDisplayB);

// A window over display A with a picture of bands and gradients, which
// records the button and key events that arrive on it.
class Painter {
 public:
  explicit Painter(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, kHostWidth, kHostHeight, 0,
                         CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(dpy_, win_);
    XEvent e;
    do XNextEvent(dpy_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    paint();
  }
  ~Painter() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Bands of distinct RGB565 colours, a gradient and a few small marks.
  void paint() {
    GC gc = XCreateGC(dpy_, win_, 0, nullptr);
    for (int x = 0; x < kHostWidth; x += 8) {
      const unsigned long v = static_cast<unsigned long>((x * 97) & 0xFFFF);
      XSetForeground(dpy_, gc, v);
      XFillRectangle(dpy_, win_, gc, x, 0, 8, kHostHeight / 2);
    }
    for (int y = kHostHeight / 2; y < kHostHeight; ++y) {
      XSetForeground(dpy_, gc, static_cast<unsigned long>((y * 331) & 0xFFFF));
      XDrawLine(dpy_, win_, gc, 0, y, kHostWidth - 1, y);
    }
    XSetForeground(dpy_, gc, 0xFFFF);
    for (int i = 0; i < 20; ++i) XFillRectangle(dpy_, win_, gc, 13 + i * 31, 300 + i * 7, 3, 5);
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
  }

  // Display A's picture as RGB565 values, row-major.
  std::vector<std::uint16_t> picture() {
    XImage* img =
        XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, kHostWidth, kHostHeight, AllPlanes, ZPixmap);
    std::vector<std::uint16_t> out(static_cast<std::size_t>(kHostWidth) * kHostHeight);
    for (int y = 0; y < kHostHeight; ++y)
      for (int x = 0; x < kHostWidth; ++x)
        out[static_cast<std::size_t>(y) * kHostWidth + x] =
            static_cast<std::uint16_t>(XGetPixel(img, x, y));
    XDestroyImage(img);
    return out;
  }

  // Events seen so far: "press 1 at 120,80", "key h".
  std::vector<std::string> events() {
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      std::ostringstream d;
      if (e.type == ButtonPress)
        d << "press " << e.xbutton.button << " at " << e.xbutton.x_root << "," << e.xbutton.y_root;
      else if (e.type == ButtonRelease)
        d << "release " << e.xbutton.button;
      else if (e.type == KeyPress)
        d << "key " << XKeysymToString(XLookupKeysym(&e.xkey, 0));
      if (!d.str().empty()) seen_.push_back(d.str());
    }
    return seen_;
  }

 private:
  Display* dpy_;
  Window win_ = 0;
  std::vector<std::string> seen_;
};

int freeTcpPort() {
  RecordingAlertSink a;
  ConnectionManager probe(a);
  return cmListenTcp(probe, 0) ? probe.listenPort : 0;
}

// The expected picture at zoom 1, 2 or 4, as the viewer stores it.
std::vector<std::uint32_t> expected(const std::vector<std::uint16_t>& rgb565, int zoom, int& w,
                                    int& h) {
  std::vector<std::uint8_t> be(rgb565.size() * 2);
  for (std::size_t i = 0; i < rgb565.size(); ++i) {
    be[2 * i] = static_cast<std::uint8_t>(rgb565[i] >> 8);
    be[2 * i + 1] = static_cast<std::uint8_t>(rgb565[i]);
  }
  w = kHostWidth;
  h = kHostHeight;
  scaleDown16(be.data(), w, h, zoom == 4 ? 2 : zoom == 2 ? 1 : 0);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = deskRgb565ToRgb(static_cast<std::uint16_t>(be[2 * i] << 8 | be[2 * i + 1]));
  return out;
}

int mismatches(const DeskFrameBuffer& fb, const std::vector<std::uint32_t>& want, int w, int h) {
  if (fb.width != w || fb.height != h) return w * h;
  int bad = 0;
  for (std::size_t i = 0; i < want.size(); ++i) bad += fb.pixels[i] != want[i];
  return bad;
}

class ViewEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(displayB && !displayB->display().empty()) << "Xvfb for display B";
    ASSERT_TRUE(displayA.start(kHostWidth, kHostHeight, 16));
    painter = std::make_unique<Painter>(displayA.display());
    ASSERT_TRUE(painter->ok());
    dir = fs::temp_directory_path() / ("nuvro-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "viewer");
    port = freeTcpPort();
    ASSERT_TRUE(host.start(NUVRO_APP_BINARY, displayA.display(), dir, port));
    // The host is up once it says where it shares.
    ASSERT_TRUE(waitFor([&] { return host.output().find("Sharing at") != std::string::npos; }, 10s))
        << host.output();
  }
  void TearDown() override {
    if (started) appShutdown(app);
    fs::remove_all(dir);
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The viewer application, started as `--view 127.0.0.1:PORT --user ann
  // --password-file FILE --transport T` would start it.
  ViewerSession* startViewer(const std::string& transport) {
    app.dialogs = &dialogs;
    app.host = &qtHost;
    app.options.dataDir = (dir / "viewer").string();
    app.options.viewHost = "127.0.0.1";
    app.options.viewPort = port;
    app.options.viewUser = "ann";
    app.options.passwordFile = (dir / "pw").string();
    app.options.viewTransport = transport;
    started = appStart(app);
    EXPECT_TRUE(started);
    ViewerSession* s = nullptr;
    waitFor([&] {
      s = app.view.table.slots[0].get();
      return s && s->started && s->window;
    });
    return s;
  }

  bool pictureAt(ViewerSession& s, int zoom) {
    const auto screen = painter->picture();
    int w, h;
    const auto want = expected(screen, zoom, w, h);
    int bad = 0;
    const bool ok = waitFor([&] {
      bad = mismatches(*deskViewFrame(s.frames, zoom), want, w, h);
      return bad == 0;
    });
    EXPECT_TRUE(ok) << bad << " pixels differ at zoom " << zoom;
    return ok;
  }

  // XTest on display B.
  void clickAt(QPoint global) {
    Display* d = XOpenDisplay(displayB->display().c_str());
    XTestFakeMotionEvent(d, 0, global.x(), global.y(), CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
  }
  void type(const char* text) {
    Display* d = XOpenDisplay(displayB->display().c_str());
    for (const char* c = text; *c; ++c) {
      const char name[2] = {*c, 0};
      const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name));
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XSync(d, False);
    XCloseDisplay(d);
  }

  test::XvfbServer displayA;
  std::unique_ptr<Painter> painter;
  fs::path dir;
  int port = 0;
  test::HostProcess host;
  ScriptedDialogs dialogs;
  QtHost qtHost;
  AppState app;
  bool started = false;
};

TEST_F(ViewEndToEnd, OverTcpThePictureMatchesAtEveryZoomAndInputArrives) {
  ViewerSession* s = startViewer("tcp");
  ASSERT_NE(s, nullptr) << host.output();
  ASSERT_NE(s->conn, nullptr);
  EXPECT_EQ(s->conn->transport, CmTransport::Tcp);
  EXPECT_TRUE(pictureAt(*s, 1));

  // Zoom from the Remote Desktops window's list, then back.
  RemoteDesktopsState& rows = app.view.windows.remoteDesktops.form;
  ASSERT_EQ(rows.rows[0].slot, 0);
  remoteDesktopsZoomChosen(rows, app.view.table, 0, 1);
  EXPECT_TRUE(pictureAt(*s, 2));
  remoteDesktopsZoomChosen(rows, app.view.table, 0, 2);
  EXPECT_TRUE(pictureAt(*s, 4));
  remoteDesktopsZoomChosen(rows, app.view.table, 0, 0);
  EXPECT_TRUE(pictureAt(*s, 1));

  // A click in the view window lands on the same host pixel.
  auto* window = static_cast<ViewWindow*>(s->window);
  window->activateWindow();
  waitFor([&] { return window->isActiveWindow(); }, 30s);
  clickAt(window->canvas()->mapToGlobal(QPoint(120, 80)));
  EXPECT_TRUE(waitFor([&] {
    const auto e = painter->events();
    return std::find(e.begin(), e.end(), "press 1 at 120,80") != e.end();
  })) << ::testing::PrintToString(painter->events());

  // Typed text arrives as the same keys.
  type("hi");
  EXPECT_TRUE(waitFor([&] {
    const auto e = painter->events();
    return std::find(e.begin(), e.end(), "key h") != e.end() &&
           std::find(e.begin(), e.end(), "key i") != e.end();
  })) << ::testing::PrintToString(painter->events());

  // Closing the window ends the session on both sides.
  window->close();
  EXPECT_TRUE(waitFor([&] { return app.view.table.slots[0] == nullptr; }));
  EXPECT_TRUE(waitFor(
      [&] {
        return host.output().find("The remote user has disconnected from you on") !=
               std::string::npos;
      },
      5s))
      << host.output();
  EXPECT_TRUE(dialogs.messages().empty()) << ::testing::PrintToString(dialogs.messages());
}

TEST_F(ViewEndToEnd, OverUdtThePictureMatches) {
  ViewerSession* s = startViewer("udt");
  ASSERT_NE(s, nullptr) << host.output();
  ASSERT_NE(s->conn, nullptr);
  EXPECT_EQ(s->conn->transport, CmTransport::Udt);
  EXPECT_TRUE(pictureAt(*s, 1));
  viewerDisconnect(app.view.table, *s);
  EXPECT_TRUE(waitFor([&] { return app.view.table.slots[0] == nullptr; }));
}

}  // namespace
}  // namespace nuvro
