// Remote input injection against a real X server: the test's Xvfb gets the
// synthetic events through X11Input, and a client of the test's own records
// what arrives on a window covering the screen. The local user is played by
// xdotool moving the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/prefs.h"
#include "platform/clock.h"
#include "platform/x11/x11_input.h"
#include "share/remote_input.h"
#include "tests/support/xvfb_server.h"

// Last: the X headers define macros such as None and Status.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "tests/support/focused_window.h"

namespace nuvro {
namespace {

using Events = std::vector<std::string>;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A window over the whole screen that has the keyboard focus and records
// button and key events as "press Shift_L", "release button3" and so on.
class Recorder {
 public:
  explicit Recorder(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ == nullptr) return;
    window_ = test::openFocusedWindow(
        dpy_, kWidth, kHeight, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
  }
  ~Recorder() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // The events that arrived until the end marker (see the fixture's
  // arrived()); a marker that does not come shows as "no end marker".
  Events takeUntilEndMarker() {
    Events out;
    const bool ended = test::readUntilEndMarker(dpy_, [&](const XEvent& e) {
      if (const std::string d = describe(e); !d.empty()) out.push_back(d);
    });
    if (!ended) out.push_back("no end marker");
    return out;
  }

 private:
  std::string describe(const XEvent& e) {
    switch (e.type) {
      case ButtonPress:
      case ButtonRelease:
        return std::string(e.type == ButtonPress ? "press" : "release") + " button" +
               std::to_string(e.xbutton.button);
      case KeyPress:
      case KeyRelease: {
        const KeySym sym = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
        const char* name = XKeysymToString(sym);
        return std::string(e.type == KeyPress ? "press " : "release ") +
               (name != nullptr ? name : "?");
      }
      default:
        return {};
    }
  }

  Display* dpy_ = nullptr;
  Window window_ = 0;
};

// Asks `sink` every 2 ms, as the host's ticks would, until it reports (x, y);
// false when 30 seconds go by first.
bool waitForPointer(X11Input& sink, int x, int y) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    int px = -1, py = -1;
    if (sink.pointerPosition(px, py) && px == x && py == y) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A look one tick after the last: it sends the next query, which is left
// out, answered but not yet read, when this returns. (Unanswered, it might
// be served after whatever the test does next.)
void lookATickLater(X11Input& sink) {
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int x = 0, y = 0;
  sink.pointerPosition(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Another X client that warps the pointer, as the local user's hand would.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~OtherClient() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  void warp(int x, int y) {
    XWarpPointer(dpy_, 0, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_ = nullptr;
};

class RemoteInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::XvfbServer;
    if (!xvfb_->start(kWidth, kHeight, 24)) return;
    sink_ = X11Input::open(xvfb_->display()).release();
    recorder_ = new Recorder(xvfb_->display());
  }
  static void TearDownTestSuite() {
    delete recorder_;
    delete sink_;
    delete xvfb_;
  }

  void SetUp() override {
    ASSERT_NE(sink_, nullptr) << "Xvfb with XTest is needed";
    ASSERT_TRUE(recorder_->ok());
    ri_.sink = sink_;
    ri_.clock = &clock_;
    ri_.modifiers = &modifiers_;
    ri_.sharedWidth = kWidth;
    ri_.sharedHeight = kHeight;
  }
  void TearDown() override {
    if (sink_ == nullptr) return;
    remoteInputReleaseAll(ri_);
    arrived();  // so that none of it reaches the next test's window
  }

  // The events the window got since the last look: the end marker is
  // pressed through the sink after the input, so all of it is in when the
  // marker is.
  Events arrived() {
    sink_->keyCode(test::kEndMarkerKeycode, true);
    sink_->keyCode(test::kEndMarkerKeycode, false);
    return recorder_->takeUntilEndMarker();
  }

  std::pair<int, int> pointer() {
    int x = -1, y = -1;
    EXPECT_TRUE(remoteInputPointerPosition(ri_, x, y));
    return {x, y};
  }
  bool send(int x, int y, std::uint8_t buttons = 0) {
    DeskPointer p;
    p.x = static_cast<std::int16_t>(x);
    p.y = static_cast<std::int16_t>(y);
    p.buttons = buttons;
    return remoteInputPointer(ri_, p);
  }
  void key(std::uint16_t character, std::uint16_t keyCode, std::uint16_t modifiers = 0) {
    remoteInputKey(ri_, DeskKey{character, keyCode, modifiers, true});
  }
  // The local user moves the pointer.
  void localMove(int x, int y) {
    const std::string cmd = "DISPLAY=" + xvfb_->display() + " xdotool mousemove " +
                            std::to_string(x) + " " + std::to_string(y);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The host's answer trails the pointer by a tick or so.
    ASSERT_TRUE(waitForPointer(*sink_, x, y)) << x << "," << y;
  }

  static inline test::XvfbServer* xvfb_ = nullptr;
  static inline X11Input* sink_ = nullptr;
  static inline Recorder* recorder_ = nullptr;
  ManualClock clock_{100000};
  RemoteModifiers modifiers_;
  RemoteInput ri_;
};

TEST(RemoteAbsoluteTest, ScalesAcrossTheSharedExtent) {
  struct Case {
    int v, extent, want;
  } cases[] = {
      {0, 640, 0},       {-7, 640, 0},  {640, 640, 65535},  {100, 640, 10239},
      {639, 640, 65432}, {1, 1, 65535}, {1280, 640, 65535}, {5, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remoteAbsolute(c.v, c.extent), c.want) << c.v << " of " << c.extent;
  }
}

TEST_F(RemoteInputTest, PointerFramesPutThePointerOnTheNamedPixel) {
  struct Case {
    int sharedW, sharedH, x, y, wantX, wantY;
  } cases[] = {
      {640, 480, 100, 200, 100, 200},
      {640, 480, 0, 0, 0, 0},
      {640, 480, 639, 479, 639, 479},
      {640, 480, 640, 480, 639, 479},
      {640, 480, -5, 10, 0, 10},
      {640, 480, 1, 1, 1, 1},
      // A viewer that cut the shared area: its pixels are still the screen's.
      {320, 240, 100, 50, 100, 50},
      {320, 240, 319, 239, 319, 239},
      {320, 240, 600, 400, 319, 239},
  };
  for (const Case& c : cases) {
    ri_.sharedWidth = c.sharedW;
    ri_.sharedHeight = c.sharedH;
    EXPECT_TRUE(send(c.x, c.y));
    EXPECT_EQ(pointer(), std::make_pair(c.wantX, c.wantY)) << c.x << "," << c.y;
    EXPECT_EQ(std::make_pair(ri_.lastX, ri_.lastY), std::make_pair(c.wantX, c.wantY));
  }
}

TEST_F(RemoteInputTest, OtherPointerKindsAreIgnored) {
  ASSERT_TRUE(send(10, 10));
  DeskPointer p{1, 300, 300, kDeskButtonLeft};
  EXPECT_FALSE(remoteInputPointer(ri_, p));
  EXPECT_EQ(pointer(), std::make_pair(10, 10));
  EXPECT_TRUE(arrived().empty());
}

TEST_F(RemoteInputTest, ButtonsAreReleasedThenPressedRightLeftMiddle) {
  const std::uint8_t kLeft = kDeskButtonLeft, kMiddle = kDeskButtonMiddle,
                     kRight = kDeskButtonRight;
  send(50, 50, kLeft | kRight);
  EXPECT_EQ(arrived(), (Events{"press button3", "press button1"}));
  send(50, 50, kLeft | kRight);
  EXPECT_TRUE(arrived().empty());
  send(60, 60, kMiddle);
  EXPECT_EQ(arrived(), (Events{"release button3", "release button1", "press button2"}));
  send(60, 60, kLeft | kRight | kMiddle);
  EXPECT_EQ(arrived(), (Events{"press button3", "press button1"}));
  send(60, 60, 0);
  EXPECT_EQ(arrived(), (Events{"release button3", "release button1", "release button2"}));
}

TEST_F(RemoteInputTest, ReleaseAllLetsGoOfHeldButtonsAndModifiers) {
  send(70, 80, kDeskButtonLeft | kDeskButtonMiddle);
  key(0, 0, kDeskModShift | kDeskModAlt);
  EXPECT_EQ(arrived(), (Events{"press button1", "press button2", "press Shift_L", "press Alt_L"}));
  remoteInputReleaseAll(ri_);
  EXPECT_EQ(arrived(),
            (Events{"release button1", "release button2", "release Shift_L", "release Alt_L"}));
  EXPECT_EQ(pointer(), std::make_pair(70, 80));
  remoteInputReleaseAll(ri_);
  EXPECT_TRUE(arrived().empty());
}

TEST_F(RemoteInputTest, KeyFramesPressAndReleaseOneKey) {
  struct Case {
    std::uint16_t character, keyCode;
    Events want;
  } cases[] = {
      {'A', 0, {"press Shift_L", "press a", "release a", "release Shift_L"}},
      {'a', 0, {"press a", "release a"}},
      {'!', 0, {"press Shift_L", "press 1", "release 1", "release Shift_L"}},
      {'A' | 0x100, 0, {"press Shift_L", "press a", "release a", "release Shift_L"}},
      {8996, 0, {"press Return", "release Return"}},
      {27, 0, {"press Escape", "release Escape"}},
      {0, 8594, {"press Right", "release Right"}},
      {0, 8592, {"press Left", "release Left"}},
      {0, 10095, {"press F4", "release F4"}},
      {0, 10, {"press Return", "release Return"}},
      {0, 8257, {"press Insert", "release Insert"}},
      {0, 8671, {"press Next", "release Next"}},
      {0, 8998, {"press Delete", "release Delete"}},
      {0, 'A', {"press a", "release a"}},  // a virtual key: never shifted
      {0, 0x70, {"press F1", "release F1"}},
      {0, 0xBE, {"press period", "release period"}},
      {0, 0xFF, {}},  // no such key
  };
  for (const Case& c : cases) {
    key(c.character, c.keyCode);
    EXPECT_EQ(arrived(), c.want) << c.character << "/" << c.keyCode;
  }
}

TEST_F(RemoteInputTest, ModifierBitsHoldTheirKeysUntilCleared) {
  key(0, 0, kDeskModControl);
  EXPECT_EQ(arrived(), (Events{"press Control_L"}));
  key('c', 0, kDeskModControl);
  EXPECT_EQ(arrived(), (Events{"press c", "release c"}));
  key(0, 8594, kDeskModControl | kDeskModInsert);
  EXPECT_EQ(arrived(), (Events{"press Insert", "press Right", "release Right"}));
  // A frame without the optional modifier field changes nothing held.
  remoteInputKey(ri_, DeskKey{'x', 0, 0, false});
  EXPECT_EQ(arrived(), (Events{"press x", "release x"}));
  key(0, 0, 0);
  EXPECT_EQ(arrived(), (Events{"release Control_L", "release Insert"}));
  EXPECT_EQ(modifiers_.held, 0);
}

TEST_F(RemoteInputTest, ACharacterNeedingShiftKeepsAHeldShift) {
  key(0, 0, kDeskModShift);
  EXPECT_EQ(arrived(), (Events{"press Shift_L"}));
  key('A', 0, kDeskModShift);
  EXPECT_EQ(arrived(), (Events{"press a", "release a"}));
  key(0, 0, 0);
  EXPECT_EQ(arrived(), (Events{"release Shift_L"}));
}

TEST_F(RemoteInputTest, LocalMovementHoldsOffThePointerForThreeSeconds) {
  ASSERT_TRUE(remoteInputPoll(ri_));
  ASSERT_TRUE(send(100, 100));
  ASSERT_TRUE(remoteInputPoll(ri_));
  localMove(300, 200);
  clock_.set(500000);
  ASSERT_TRUE(remoteInputPoll(ri_));
  EXPECT_EQ(ri_.lastLocalActivity, 500000u);
  EXPECT_EQ(std::make_pair(ri_.lastX, ri_.lastY), std::make_pair(300, 200));

  clock_.set(500000 + 2999);
  EXPECT_FALSE(send(50, 60));
  EXPECT_EQ(pointer(), std::make_pair(300, 200));
  clock_.set(500000 + 3000);
  EXPECT_TRUE(send(50, 60));
  EXPECT_EQ(pointer(), std::make_pair(50, 60));
}

TEST_F(RemoteInputTest, OnlyMovesOfTwoPixelsOrMoreCountAsLocal) {
  ASSERT_TRUE(send(100, 100));
  ASSERT_TRUE(remoteInputPoll(ri_));
  localMove(101, 99);
  clock_.advance(10);
  ASSERT_TRUE(remoteInputPoll(ri_));
  EXPECT_TRUE(send(120, 120));
  localMove(120, 122);
  clock_.advance(10);
  ASSERT_TRUE(remoteInputPoll(ri_));
  EXPECT_FALSE(send(130, 130));
  EXPECT_EQ(pointer(), std::make_pair(120, 122));
}

TEST_F(RemoteInputTest, AFrameOffTheSharedAreaIsNotTakenForLocalMovement) {
  ASSERT_TRUE(remoteInputPoll(ri_));
  ASSERT_TRUE(send(900, -20));
  EXPECT_EQ(pointer(), std::make_pair(kWidth - 1, 0));
  clock_.advance(10);
  ASSERT_TRUE(remoteInputPoll(ri_));
  EXPECT_TRUE(send(30, 40));
  EXPECT_EQ(pointer(), std::make_pair(30, 40));
}

TEST_F(RemoteInputTest, WithoutLocalPriorityTheViewerAlwaysMoves) {
  ri_.localPriority = false;
  ASSERT_TRUE(remoteInputPoll(ri_));
  localMove(300, 200);
  ASSERT_TRUE(remoteInputPoll(ri_));
  EXPECT_TRUE(send(40, 30));
  EXPECT_EQ(pointer(), std::make_pair(40, 30));
}

TEST_F(RemoteInputTest, ADroppedFrameStillReleasesButtons) {
  ASSERT_TRUE(remoteInputPoll(ri_));
  ASSERT_TRUE(send(100, 100, kDeskButtonLeft));
  EXPECT_EQ(arrived(), (Events{"press button1"}));
  localMove(200, 150);
  ASSERT_TRUE(remoteInputPoll(ri_));
  clock_.advance(100);
  EXPECT_FALSE(send(110, 110, kDeskButtonRight));  // the press waits
  EXPECT_EQ(arrived(), (Events{"release button1"}));
  EXPECT_EQ(pointer(), std::make_pair(200, 150));
  EXPECT_EQ(ri_.buttons, 0);
}

TEST_F(RemoteInputTest, PointerPositionIsRightAtOnceThenFollowsOtherClients) {
  OtherClient other(xvfb_->display());
  ASSERT_TRUE(other.ok());
  other.warp(10, 20);
  const std::unique_ptr<X11Input> sink = X11Input::open(xvfb_->display());
  ASSERT_NE(sink, nullptr);
  int x = -1, y = -1;
  ASSERT_TRUE(sink->pointerPosition(x, y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(10, 20));

  const std::pair<int, int> moves[] = {{200, 150}, {201, 150}, {0, 0}, {kWidth - 1, kHeight - 1}};
  for (const auto& [mx, my] : moves) {
    other.warp(mx, my);
    EXPECT_TRUE(waitForPointer(*sink, mx, my)) << mx << "," << my;
  }
}

TEST_F(RemoteInputTest, AfterAPauseTheFirstAnswerIsCurrent) {
  OtherClient other(xvfb_->display());
  ASSERT_TRUE(other.ok());
  const std::unique_ptr<X11Input> sink = X11Input::open(xvfb_->display());
  ASSERT_NE(sink, nullptr);
  other.warp(30, 40);
  ASSERT_TRUE(waitForPointer(*sink, 30, 40));
  lookATickLater(*sink);
  // Neither the answer nor the query from before the pause may answer the
  // first look after it.
  other.warp(500, 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int x = -1, y = -1;
  ASSERT_TRUE(sink->pointerPosition(x, y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(500, 400));
}

TEST_F(RemoteInputTest, AQueryAskedBeforeAMoveNeverAnswersAfterIt) {
  OtherClient other(xvfb_->display());
  ASSERT_TRUE(other.ok());
  const std::unique_ptr<X11Input> sink = X11Input::open(xvfb_->display());
  ASSERT_NE(sink, nullptr);
  other.warp(50, 50);
  ASSERT_TRUE(waitForPointer(*sink, 50, 50));
  lookATickLater(*sink);
  sink->movePointer(400, 300);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
  while (std::chrono::steady_clock::now() < end) {
    int x = -1, y = -1;
    ASSERT_TRUE(sink->pointerPosition(x, y));
    ASSERT_EQ(std::make_pair(x, y), std::make_pair(400, 300));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(LocalMousePriorityTest, FollowsThePreferenceDefaultingOn) {
  PrefsStore prefs;
  EXPECT_TRUE(localMousePriority(prefs));
  prefsSetInt(prefs, "localhasmousepriority", 0);
  EXPECT_FALSE(localMousePriority(prefs));
  prefsSetInt(prefs, "localhasmousepriority", 1);
  EXPECT_TRUE(localMousePriority(prefs));
}

}  // namespace
}  // namespace nuvro
