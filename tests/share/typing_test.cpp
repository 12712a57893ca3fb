// Typed characters through remote input injection into a real X server whose
// keyboard layout the test sets (US, German): a client of the test's own
// reads the key events of a focused window with XLookupString, as
// applications do, and records the text that arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/x11/x11_input.h"
#include "share/remote_input.h"
#include "tests/support/xvfb_server.h"

// Last: the X headers define macros such as None and Status.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/focused_window.h"

namespace nuvro {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Evdev key codes of the two keys that US and German layouts swap.
constexpr KeyCode kKeyAD06 = 29;  // y on US, z on German
constexpr KeyCode kKeyAB01 = 52;  // z on US, y on German

void appendUtf8(std::string& out, unsigned c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A focused window that records what its key presses type: Latin-1
// characters as UTF-8 text, other keys as <keysym name>, modifier keys not
// at all.
class TextRecorder {
 public:
  explicit TextRecorder(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ == nullptr) return;
    window_ = test::openFocusedWindow(dpy_, kWidth, kHeight, KeyPressMask | KeyReleaseMask);
    // Xlib fetches its copy of the key map at the first lookup and only then
    // asks to hear of changes: done in the middle of typed input, a spare key
    // bound between the two would read as no symbol. So before any input.
    XkbKeycodeToKeysym(dpy_, kKeyAD06, 0, 0);
    XSync(dpy_, False);
  }
  ~TextRecorder() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  Display* display() const { return dpy_; }

  // The text typed until the end marker (see the fixture's typed()); a
  // marker that does not come shows as "<no end marker>".
  std::string takeUntilEndMarker() {
    std::string out;
    const bool ended = test::readUntilEndMarker(dpy_, [&](XEvent& e) {
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      if (e.type != KeyPress) return;
      char buf[16];
      KeySym sym = NoSymbol;
      XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      if (IsModifierKey(sym)) return;
      if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
        appendUtf8(out, static_cast<unsigned>(sym));
      } else {
        const char* name = XKeysymToString(sym);
        out += "<" + std::string(name != nullptr ? name : "?") + ">";
      }
    });
    if (!ended) out += "<no end marker>";
    return out;
  }

  // Reads what has come so far (a new layout's notices) without waiting,
  // and has Xlib's copy of the key map follow now rather than amid the next
  // input.
  void drain() {
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    }
    XkbKeycodeToKeysym(dpy_, kKeyAD06, 0, 0);
  }

  XkbStateRec state() {
    XkbStateRec s{};
    XkbGetState(dpy_, XkbUseCoreKbd, &s);
    return s;
  }

  // How many key codes of the server's current map have `sym` anywhere.
  int keysWith(KeySym sym) {
    XkbDescPtr map = XkbGetMap(dpy_, XkbKeySymsMask, XkbUseCoreKbd);
    if (map == nullptr) return -1;
    int n = 0;
    for (int kc = map->min_key_code; kc <= map->max_key_code; ++kc) {
      for (int i = 0; i < XkbKeyNumSyms(map, kc); ++i) {
        if (XkbKeySymsPtr(map, kc)[i] == sym) {
          ++n;
          break;
        }
      }
    }
    XkbFreeKeyboard(map, 0, True);
    return n;
  }

  // The keysym of key `code` at the first level of the first group, as the
  // server has it now.
  KeySym plainSym(KeyCode code) {
    XkbDescPtr map = XkbGetMap(dpy_, XkbKeySymsMask, XkbUseCoreKbd);
    if (map == nullptr) return NoSymbol;
    const KeySym s = XkbKeySymEntry(map, code, 0, 0);
    XkbFreeKeyboard(map, 0, True);
    return s;
  }

 private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
};

// The Latin-1 text as the single-byte character codes of key frames.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      const auto next = static_cast<unsigned char>(utf8[++i]);
      out += static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F));
    }
  }
  return out;
}

class TypingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::XvfbServer;
    if (!xvfb_->start(kWidth, kHeight, 24)) return;
    recorder_ = new TextRecorder(xvfb_->display());
  }
  static void TearDownTestSuite() {
    delete recorder_;
    delete xvfb_;
  }

  void SetUp() override {
    ASSERT_NE(recorder_, nullptr) << "Xvfb is needed";
    ASSERT_TRUE(recorder_->ok());
    sink_ = X11Input::open(xvfb_->display());
    ASSERT_NE(sink_, nullptr) << "XTest is needed";
    ri_.sink = sink_.get();
    ri_.clock = &clock_;
    ri_.modifiers = &modifiers_;
    ri_.sharedWidth = kWidth;
    ri_.sharedHeight = kHeight;
  }
  void TearDown() override {
    if (sink_ != nullptr) {
      remoteInputReleaseAll(ri_);
      typed();  // so that none of it reaches the next test's window
    }
    sink_.reset();
  }

  // Loads a layout into the server with setxkbmap and checks that the
  // server's map really is that layout. setxkbmap returns once the server
  // has the map, whose notices to other clients are sent before that.
  void useLayout(const std::string& layout) {
    const std::string cmd =
        "setxkbmap -display " + xvfb_->display() + " -layout " + layout + " -model pc105";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const bool german = layout == "de";
    ASSERT_EQ(recorder_->plainSym(kKeyAD06), german ? XK_z : XK_y) << layout;
    ASSERT_EQ(recorder_->plainSym(kKeyAB01), german ? XK_y : XK_z) << layout;
    recorder_->drain();
  }

  // The text the window got since the last look: the end marker is pressed
  // through the sink after the input, so all of it is in (and the keyboard
  // state shows its effect) when the marker is.
  std::string typed() {
    sink_->keyCode(test::kEndMarkerKeycode, true);
    sink_->keyCode(test::kEndMarkerKeycode, false);
    return recorder_->takeUntilEndMarker();
  }

  void typeLatin1(const std::string& utf8) {
    for (const char c : latin1(utf8)) {
      remoteInputKey(ri_, DeskKey{static_cast<std::uint8_t>(c), 0, 0, true});
    }
  }
  void key(std::uint16_t character, std::uint16_t keyCode, std::uint16_t modifiers = 0) {
    remoteInputKey(ri_, DeskKey{character, keyCode, modifiers, true});
  }

  static inline test::XvfbServer* xvfb_ = nullptr;
  static inline TextRecorder* recorder_ = nullptr;
  std::unique_ptr<X11Input> sink_;
  ManualClock clock_{100000};
  RemoteModifiers modifiers_;
  RemoteInput ri_;
};

// Level 1 to 4 characters of the German layout, characters it lacks (ë, ñ on
// either layout; the US one lacks ß, £, ¿ too), and function keys.
TEST_F(TypingTest, EveryCharacterArrivesOnUsAndGermanLayouts) {
  const std::string text = "Zoë España Straße @{}[]|\\~ £¿°";
  for (const char* layout : {"us", "de"}) {
    SCOPED_TRACE(layout);
    ASSERT_NO_FATAL_FAILURE(useLayout(layout));
    typeLatin1(text);
    key(0, 122);  // F11 and F12 as their virtual keys
    key(0, 123);
    key(0, 10092);  // F1
    key(0, 8594);
    EXPECT_EQ(typed(), text + "<F11><F12><F1><Right>");
    const XkbStateRec s = recorder_->state();
    EXPECT_EQ(s.base_mods | s.latched_mods | s.locked_mods, 0) << "modifiers left behind";
  }
}

TEST_F(TypingTest, CapsLockAndHeldModifiersAreKeptAndDoNotChangeTheCharacter) {
  for (const char* layout : {"us", "de"}) {
    SCOPED_TRACE(layout);
    ASSERT_NO_FATAL_FAILURE(useLayout(layout));
    XkbLockModifiers(recorder_->display(), XkbUseCoreKbd, LockMask, LockMask);
    XSync(recorder_->display(), False);
    typeLatin1("aA@ßë");
    EXPECT_EQ(typed(), "aA@ßë");
    EXPECT_EQ(recorder_->state().locked_mods & LockMask, LockMask);
    XkbLockModifiers(recorder_->display(), XkbUseCoreKbd, LockMask, 0);
    XSync(recorder_->display(), False);

    // Shift held by the viewer's modifier bits: a capital keeps it held, a
    // small letter or an AltGr character is typed as itself, and Shift is
    // held again afterwards.
    key(0, 0, kDeskModShift);
    key('B', 0, kDeskModShift);
    key('b', 0, kDeskModShift);
    key('{', 0, kDeskModShift);
    EXPECT_EQ(typed(), "Bb{");
    EXPECT_EQ(recorder_->state().base_mods & ShiftMask, ShiftMask);
    key(0, 0, 0);
    EXPECT_EQ(typed(), "");
    EXPECT_EQ(recorder_->state().base_mods, 0);
  }
}

TEST_F(TypingTest, ASpareKeyIsBoundOnceReusedAndGivenBack) {
  ASSERT_NO_FATAL_FAILURE(useLayout("us"));
  ASSERT_EQ(recorder_->keysWith(XK_ediaeresis), 0);
  ASSERT_EQ(recorder_->keysWith(XK_ntilde), 0);
  typeLatin1("ëëñë");
  EXPECT_EQ(typed(), "ëëñë");
  EXPECT_EQ(recorder_->keysWith(XK_ediaeresis), 1);
  EXPECT_EQ(recorder_->keysWith(XK_ntilde), 1);

  // Once idle, the host's ticks put the keys back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int x = 0, y = 0;
  while (recorder_->keysWith(XK_ediaeresis) != 0 && std::chrono::steady_clock::now() < deadline) {
    sink_->pointerPosition(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(recorder_->keysWith(XK_ediaeresis), 0);
  EXPECT_EQ(recorder_->keysWith(XK_ntilde), 0);

  // A host that goes away gives its keys back at once.
  typeLatin1("ñ");
  EXPECT_EQ(typed(), "ñ");
  EXPECT_EQ(recorder_->keysWith(XK_ntilde), 1);
  sink_.reset();
  ri_.sink = nullptr;
  EXPECT_EQ(recorder_->keysWith(XK_ntilde), 0);
}

}  // namespace
}  // namespace nuvro
