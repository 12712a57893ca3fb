// The Qt "Remote Desktops" window, and the view window's key translation
// from synthesized QKeyEvents (the QApplication comes from the environment
// of windows_test.cpp).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <vector>

#include "app/app_state.h"
#include "app/menus.h"
#include "captured_links.h"
#include "desk/desk_protocol.h"
#include "gui/qt_host.h"
#include "gui/remote_desktops_window.h"
#include "gui/view_keys.h"
#include "gui_test_util.h"

namespace nuvro {
namespace {

using test::childWithText;

using test::CapturedLinks;

// Checks the Remote Desktops window against one viewer session, and checks the view window's
// keyboard translation. The window test puts a session into app.view.table, refreshes the window's
// form from that table and opens it through the menu. It then checks layout, row contents and that
// a list choice reaches both the session and its connection, whose sent frames CapturedLinks
// records. The key tests build QKeyEvents by hand and feed them to viewKeyTranslate,
// viewTextCharacters, viewTextForward and viewKeyForward, comparing the results or the frames
// sent.
class RemoteDesktopsQt : public ::testing::Test {
 protected:
  void SetUp() override {
    host.createWindows(app);
    host.sync(app);
  }
  CapturedLinks links;  // outlives the sessions that point at its links
  AppState app;
  QtHost host;
};

TEST_F(RemoteDesktopsQt, ShowsHeadingsAndTenRowsAndOkHidesIt) {
  // The session is moved into the table at slot 3, so a reference is taken first to inspect it
  // after the move.
  auto s = std::make_unique<ViewerSession>();
  s->slot = 3;
  s->conn = links.open();
  s->displayName = "ann";
  s->viewOpen = true;
  ViewerSession& ann = *s;
  app.view.table.slots[3] = std::move(s);
  // The form is filled from the table before the window opens. The session sits in slot 3 but
  // shows in row 0, the only row expected visible.
  remoteDesktopsRefresh(app.view.windows.remoteDesktops.form, app.view.table);
  menuCommand(app, MenuAction::DesktopViewingQualities);
  host.sync(app);

  RemoteDesktopsWindow* w = host.window<RemoteDesktopsWindow>();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Remote Desktops");
  EXPECT_EQ(w->size(), QSize(758, 350));
  const struct {
    const char* text;
    int x;
  } headings[] = {{"Desktop User", 24},
                  {"Connection Type", 147},
                  {"Resolution", 307},
                  {"Zoom", 440},
                  {"Auto Scroll", 547}};
  for (const auto& h : headings) {
    QLabel* label = childWithText<QLabel>(w, h.text);
    ASSERT_NE(label, nullptr) << h.text;
    // Every heading sits on the same line, at y 10, at its own x.
    EXPECT_EQ(label->pos(), QPoint(h.x, 10)) << h.text;
    EXPECT_EQ(label->font().family(), "Times");
    EXPECT_EQ(label->font().pixelSize(), 16);
  }

  for (std::size_t i = 0; i < kRemoteDesktopsRows; ++i) {
    // Rows are 25 pixels apart starting at 43, so row 0 is at 43 and row 2 at 93.
    const int y = 43 + 25 * static_cast<int>(i);
    EXPECT_EQ(w->colourList(i)->pos(), QPoint(281, y)) << i;
    EXPECT_EQ(w->zoomList(i)->pos(), QPoint(404, y)) << i;
    EXPECT_EQ(w->scrollList(i)->pos(), QPoint(527, y)) << i;
    EXPECT_EQ(w->disconnectButton(i)->pos(), QPoint(655, y)) << i;
    EXPECT_EQ(w->disconnectButton(i)->text(), "Disconnect");
    EXPECT_EQ(w->colourList(i)->count(), 13);
    EXPECT_EQ(w->zoomList(i)->itemText(2), "Zoom 4x");
    EXPECT_EQ(w->scrollList(i)->itemText(3), "");
    // Only row 0 has a session, so only its controls are shown; the other rows keep their lists
    // and buttons, hidden.
    EXPECT_EQ(w->colourList(i)->isVisible(), i == 0) << i;
    EXPECT_EQ(w->disconnectButton(i)->isVisible(), i == 0) << i;
  }
  EXPECT_EQ(w->userLabel(0)->text(), "ann");
  // The connection type and the 16-bit colour and edge-scroll choices are what this session shows,
  // as the test set none of them.
  EXPECT_EQ(w->typeLabel(0)->text(), "Farlink Service");
  EXPECT_EQ(w->colourList(0)->currentText(), "16-Bit Color");
  EXPECT_EQ(w->scrollList(0)->currentText(), "Edge Scroll");
  EXPECT_EQ(w->userLabel(1)->text(), "");

  // A choice in the list reaches the row's session and its host.
  w->colourList(0)->setCurrentIndex(9);
  // setCurrentIndex does not emit activated, which Qt fires only on a user's choice, so the signal
  // is emitted by hand to run the code a real pick would.
  w->colourList(0)->activated(9);
  // Entry 9 sets the session's colourBits to 6 and grey to 1, and exactly one frame goes out over
  // the session's connection.
  EXPECT_EQ(ann.colourBits, 6);
  EXPECT_EQ(ann.grey, 1);
  ASSERT_EQ(links.sent.size(), 1u);
  EXPECT_EQ(links.sent[0].second, (ByteVec{DESK_SET_COLOUR_MODE, 0, 6, 0, 1}));
  w->scrollList(0)->activated(3);  // the empty entry goes back
  EXPECT_EQ(w->scrollList(0)->currentText(), "Edge Scroll");

  EXPECT_EQ(w->okButton()->pos(), QPoint(345, 310));
  w->okButton()->click();
  EXPECT_FALSE(w->isVisible());
  // OK hides the widget and also clears the visible flag in the state.
  EXPECT_FALSE(app.view.windows.remoteDesktops.win.visible);
}

TEST(ViewKeys, QtKeysBecomeCharactersSpecialKeysAndModifiers) {
  using Kind = ViewKey::Kind;
  const auto ctrl = Qt::ControlModifier;
  const auto alt = Qt::AltModifier;
  const auto shift = Qt::ShiftModifier;
  // Each case builds a QKeyEvent and expects a kind, a code and modifier bits. Shift never sets a
  // bit: Shift+A is 'A' with 0, and Ctrl+Shift+V carries Control only. A modifier key's press adds
  // its own bit, and its release removes it: Control released while Qt still reports Control and
  // Alt gives Alt only. A release of any other key comes back as Kind::Modifiers with no code.
  const struct {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    Kind kind;
    int code;
    std::uint16_t bits;
  } cases[] = {
      {QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", Kind::Character, 'a', 0},
      {QEvent::KeyPress, Qt::Key_A, shift, "A", Kind::Character, 'A', 0},
      {QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", Kind::Character, 13, 0},
      {QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0xE9)), Kind::Character,
       0xE9, 0},
      {QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x20AC)), Kind::None, 0, 0},
      {QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, "", Kind::Special, 37, 0},
      {QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, "", Kind::Special, 40, 0},
      {QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier, "", Kind::Special, 112, 0},
      {QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier, "", Kind::Special, 121, 0},
      {QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier, "", Kind::Special, 33, 0},
      {QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier, "", Kind::Special, 36, 0},
      {QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, "\x7f", Kind::Special, 46, 0},
      {QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier, "", Kind::Special, 122, 0},
      {QEvent::KeyPress, Qt::Key_F12, ctrl, "", Kind::Special, 123, kDeskModControl},
      {QEvent::KeyPress, Qt::Key_F13, Qt::NoModifier, "", Kind::None, 0, 0},
      // Letters beyond ASCII and AltGr characters come as their text.
      {QEvent::KeyPress, Qt::Key_ssharp, Qt::NoModifier, QString(QChar(0xDF)), Kind::Character,
       0xDF, 0},
      {QEvent::KeyPress, Qt::Key_Ntilde, shift, QString(QChar(0xD1)), Kind::Character, 0xD1, 0},
      {QEvent::KeyPress, Qt::Key_At, Qt::GroupSwitchModifier, "@", Kind::Character, '@', 0},
      {QEvent::KeyPress, Qt::Key_BraceLeft, Qt::GroupSwitchModifier, "{", Kind::Character, '{', 0},
      {QEvent::KeyPress, Qt::Key_Backslash, Qt::GroupSwitchModifier, "\\", Kind::Character, '\\',
       0},
      // A dead key types nothing by itself.
      {QEvent::KeyPress, Qt::Key_Dead_Diaeresis, Qt::NoModifier, "", Kind::None, 0, 0},
      // With Control held Qt's text is a control character; the key says which.
      {QEvent::KeyPress, Qt::Key_C, ctrl, "\x03", Kind::Character, 'c', kDeskModControl},
      {QEvent::KeyPress, Qt::Key_V, ctrl | shift, "\x16", Kind::Character, 'V', kDeskModControl},
      {QEvent::KeyPress, Qt::Key_Tab, alt, "\t", Kind::Character, 9, kDeskModAlt},
      {QEvent::KeyPress, Qt::Key_Delete, ctrl | alt, "", Kind::Special, 46,
       kDeskModControl | kDeskModAlt},
      // Modifier keys themselves, whatever the platform reports with them.
      {QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, "", Kind::Modifiers, 0, kDeskModControl},
      {QEvent::KeyRelease, Qt::Key_Control, ctrl | alt, "", Kind::Modifiers, 0, kDeskModAlt},
      {QEvent::KeyPress, Qt::Key_Shift, shift, "", Kind::Modifiers, 0, 0},
      {QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a", Kind::Modifiers, 0, 0},
  };
  for (const auto& c : cases) {
    const QKeyEvent e(c.type, c.key, c.mods, c.text);
    const ViewKey k = viewKeyTranslate(e);
    EXPECT_EQ(k.kind, c.kind) << c.key;
    EXPECT_EQ(k.code, c.code) << c.key;
    EXPECT_EQ(k.modifiers, c.bits) << c.key;
  }
}

TEST(ViewKeys, ComposedTextGoesAsItsSingleByteCharacters) {
  const struct {
    QString text;
    std::vector<int> codes;
  } cases[] = {
      {QString(QChar(0xEB)), {0xEB}},
      {QString::fromUtf8("Zo\u00EB"), {'Z', 'o', 0xEB}},
      {QString::fromUtf8("\u00B4e"), {0xB4, 'e'}},
      // Characters no single byte names are left out, the rest still go.
      {QString::fromUtf8("a\u20ACb\u0151"), {'a', 'b'}},
      {QString::fromUtf8("\U0001F600"), {}},
      {QString(), {}},
  };
  // Only characters up to 0xFF are kept, so é goes as 0xEB. The euro sign, ő and the emoji are
  // dropped while the rest of the string still goes, and empty text gives no codes.
  for (const auto& c : cases)
    EXPECT_EQ(viewTextCharacters(c.text), c.codes) << c.text.toStdString();

  CapturedLinks links;
  ViewerTable t;
  ViewerSession s;
  s.conn = links.open();
  // From ñ, € and carriage return, the euro sign is dropped, so two key frames go and 2 is
  // returned. The carriage return goes out as 10, not 13.
  EXPECT_EQ(viewTextForward(t, s, QString::fromUtf8("\u00F1\u20AC\r"), 0), 2);
  ASSERT_EQ(links.sent.size(), 2u);
  EXPECT_EQ(links.sent[0], (std::pair<int, ByteVec>{kDeskFrameKey, {0, 0xF1, 0, 0}}));
  EXPECT_EQ(links.sent[1], (std::pair<int, ByteVec>{kDeskFrameKey, {0, 10, 0, 0}}));
}

TEST(ViewKeys, ControlCReachesTheHostAndItsReleaseLetsGo) {
  CapturedLinks links;
  ViewerTable t;
  ViewerSession s;
  s.conn = links.open();
  const struct {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
  } typed[] = {
      {QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, ""},
      {QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "\x03"},
      {QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier, "\x03"},
      {QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, ""},
      {QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"},
  };
  for (const auto& k : typed) viewKeyForward(t, s, QKeyEvent(k.type, k.key, k.mods, k.text));
  // Of the five events only three send. Pressing Control and releasing C send nothing. Control-C
  // goes as 'c' with the Control bit, the release of Control sends a six-byte zero frame, and
  // Return goes as 10.
  ASSERT_EQ(links.sent.size(), 3u);
  EXPECT_EQ(links.sent[0], (std::pair<int, ByteVec>{kDeskFrameKey, {0, 'c', 0, kDeskModControl}}));
  EXPECT_EQ(links.sent[1], (std::pair<int, ByteVec>{kDeskFrameKey, {0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(links.sent[2], (std::pair<int, ByteVec>{kDeskFrameKey, {0, 10, 0, 0}}));
}

}  // namespace
}  // namespace nuvro
