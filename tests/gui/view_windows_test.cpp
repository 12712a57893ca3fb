// The Qt "Advanced Viewing Method" and "Connection Profiles" windows (the
// QApplication comes from the environment of windows_test.cpp).
#include <gtest/gtest.h>

#include <chrono>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QThread>

#include "app/app_state.h"
#include "app/menus.h"
#include "app/tick.h"
#include "app/view_control.h"
#include "gui/connecting_window.h"
#include "gui/menu_bar.h"
#include "gui/profiles_window.h"
#include "gui/qt_host.h"
#include "gui/view_dialog_window.h"
#include "gui_test_util.h"
#include "platform/dialogs.h"
#include "tests/support/hanging_listener.h"
#include "tests/support/share_host_env.h"
#include "view/profiles.h"
#include "view/view_dialog.h"

namespace nuvro {
namespace {

using test::childWithText;

// Drives the Advanced Viewing Method dialog and the Connection Profiles window through Qt widgets,
// with the dialog's state held in app.view.windows.viewDialog.form. The fixture stores a default
// desktop, port, user and remembered password, then loads profiles and the dialog state from those
// prefs. Only then does it create the windows and open the dialog from the menu, so the widgets
// start with the loaded values. Tests type keys with the test helpers or click buttons, then check
// both the form state and what the widgets show. kBullet is the character the password field shows
// in place of each held character.
const QChar kBullet(0x2022);

using test::press;
using test::type;

class ViewWindowsQt : public ::testing::Test {
 protected:
  void SetUp() override {
    app.dialogs = &dialogs;
    prefsSetString(app.prefs, "defaultdesktop", "den.lan");
    prefsSetInt(app.prefs, "defaultportV", 5900);
    prefsSetString(app.prefs, "desktopusernameV", "ann");
    prefsSetString(app.prefs, "passwordV", "stored");
    prefsSetInt(app.prefs, "rememberMyPasswordV", 1);
    profilesStartup(app.view.windows.profiles.form, form(), app.prefs);
    viewDialogLoad(form(), app.prefs, false);
    host.createWindows(app);
    menuCommand(app, MenuAction::AdvancedViewing);
    host.sync(app);
    w = host.window<ViewDialogWindow>();
    ASSERT_NE(w, nullptr);
  }

  ViewDialogState& form() { return app.view.windows.viewDialog.form; }

  ScriptedDialogs dialogs;
  AppState app;
  QtHost host;
  ViewDialogWindow* w = nullptr;
};

TEST_F(ViewWindowsQt, DialogShowsEveryControlAtItsFixedSize) {
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Advanced Viewing Method");
  EXPECT_EQ(w->size(), QSize(328, 343));
  // Equal minimum and maximum sizes keep the 328 by 343 size fixed.
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  for (const char* b : {"AutoDetect LAN", "Choose Profile", "Options", "Cancel", "Connect"})
    EXPECT_NE(childWithText<QPushButton>(w, b), nullptr) << b;
  for (const char* l : {"Current Profile:", "Desktop Address:", "Desktop Port:",
                        "Desktop Username:", "Desktop Password:"})
    EXPECT_NE(childWithText<QLabel>(w, l), nullptr) << l;
  QCheckBox* remember = childWithText<QCheckBox>(w, "Remember This Password");
  ASSERT_NE(remember, nullptr);
  EXPECT_TRUE(remember->isChecked());

  // LAN detection is not in this build: the button is there but says so.
  QPushButton* lan = childWithText<QPushButton>(w, "AutoDetect LAN");
  EXPECT_FALSE(lan->isEnabled());
  EXPECT_FALSE(lan->toolTip().isEmpty());

  for (const char* text : {"Unamed", "den.lan", "5900", "ann"})
    EXPECT_NE(childWithText<QLineEdit>(w, text), nullptr) << text;
  // The stored password has six characters, yet the field shows eight bullets, so the mask does
  // not give away its length.
  EXPECT_EQ(w->passwordField()->text(), QString(8, kBullet));
  EXPECT_EQ(w->passwordField()->property(kTagProperty).toInt(), kNoEditTag);

  childWithText<QPushButton>(w, "Cancel")->click();
  EXPECT_FALSE(w->isVisible());
}

// Connect returns at once: a small window says where the connect goes, the
// dialog waits with Cancel and Connect disabled, and the small window's
// Cancel gives the dialog back with the password as typed.
TEST_F(ViewWindowsQt, ConnectShowsTheConnectingWindowUntilItsCancel) {
  test::HangingListener hanging;
  ASSERT_NE(hanging.port(), 0);
  appViewerInit(app);
  app.options.viewTransport = "tcp";
  form().address = "127.0.0.1";
  form().port = std::to_string(hanging.port());
  // The form was changed directly, so sync is needed for the widgets to show the new address and
  // port.
  w->sync();
  type(w->passwordField(), "secret");
  QPushButton* connectButton = childWithText<QPushButton>(w, "Connect");
  QPushButton* cancelButton = childWithText<QPushButton>(w, "Cancel");
  ASSERT_NE(connectButton, nullptr);
  ASSERT_NE(cancelButton, nullptr);

  connectButton->click();
  ConnectingWindow* c = w->connectingWindow();
  const QString expected =
      QString::fromStdString("Connecting to 127.0.0.1:" + std::to_string(hanging.port())) +
      QChar(0x2026);
  EXPECT_TRUE(c->isVisible());
  EXPECT_EQ(c->textLabel()->text(), expected);
  EXPECT_EQ(c->textLabel()->toolTip(), expected);
  EXPECT_EQ(c->cancelButton()->text(), "Cancel");
  EXPECT_TRUE(c->cancelButton()->isEnabled());
  EXPECT_TRUE(w->isVisible());
  // While connecting, both dialog buttons stay disabled and no message has been shown.
  EXPECT_FALSE(connectButton->isEnabled());
  EXPECT_FALSE(cancelButton->isEnabled());
  EXPECT_TRUE(dialogs.messages().empty());

  c->cancelButton()->click();
  host.sync(app);
  EXPECT_FALSE(c->isVisible());
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(connectButton->isEnabled());
  EXPECT_TRUE(cancelButton->isEnabled());
  // The typed password survives the cancel in the state and shows as six bullets, one per
  // character. No viewer session is left in the table.
  EXPECT_EQ(form().password.held, "secret");
  EXPECT_EQ(w->passwordField()->text(), QString(6, kBullet));
  EXPECT_EQ(viewerSessionCount(app.view.table), 0);
  EXPECT_TRUE(dialogs.messages().empty());
}

// A connect that fails: the small window goes and the message follows.
TEST_F(ViewWindowsQt, AFailedConnectClosesTheConnectingWindowAndSaysSo) {
  appViewerInit(app);
  app.options.viewTransport = "tcp";
  form().address = "127.0.0.1";
  // The connect goes to a port from freePort, and the test expects it to fail.
  form().port = std::to_string(test::freePort());
  w->sync();
  childWithText<QPushButton>(w, "Connect")->click();
  EXPECT_TRUE(w->connectingWindow()->isVisible());
  // As the tick timer and the event loop run it.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       dialogs.messages().empty() && std::chrono::steady_clock::now() < until;) {
    // Each pass runs one tick, pushes state into the widgets and lets Qt handle events, until a
    // message arrives or 30 seconds pass. The sleep keeps the loop from spinning.
    guiTick(app);
    host.sync(app);
    QApplication::processEvents();
    QThread::msleep(1);
  }
  // Exactly one message, the could-not-connect text, is expected.
  EXPECT_EQ(dialogs.messages(), std::vector<std::string>{kMsgCouldNotConnect});
  EXPECT_FALSE(w->connectingWindow()->isVisible());
  EXPECT_TRUE(childWithText<QPushButton>(w, "Connect")->isEnabled());
}

TEST_F(ViewWindowsQt, PasswordFieldShowsBulletsWhileTheStateHoldsThePassword) {
  QLineEdit* pw = w->passwordField();
  type(pw, "se cret");  // the first key replaces the stored password's mask
  // The space is dropped, so six characters are held and six bullets shown.
  EXPECT_EQ(form().password.held, "secret");
  EXPECT_EQ(pw->text(), QString(6, kBullet));
  EXPECT_FALSE(pw->text().contains('s'));

  pw->setCursorPosition(2);
  // With the cursor after "se", Backspace removes e and X goes in its place, so "secret" becomes
  // "sXcret" and the cursor ends at 2 again.
  press(pw, Qt::Key_Backspace);
  press(pw, Qt::Key_X, "X");
  EXPECT_EQ(form().password.held, "sXcret");
  EXPECT_EQ(pw->cursorPosition(), 2);

  pw->setSelection(1, 3);
  // A selection of three characters from index 1 covers "Xcr", so Delete leaves "set".
  press(pw, Qt::Key_Delete);
  EXPECT_EQ(form().password.held, "set");
  EXPECT_EQ(pw->text(), QString(3, kBullet));

  // Keys that would edit the bullets behind the logic's back are swallowed.
  press(pw, Qt::Key_Z, "\x1a", Qt::ControlModifier);
  press(pw, Qt::Key_W, "w", Qt::AltModifier);
  EXPECT_EQ(form().password.held, "set");
  EXPECT_EQ(pw->text(), QString(3, kBullet));
}

TEST_F(ViewWindowsQt, PlainFieldsDropRefusedCharacters) {
  QLineEdit* port = childWithText<QLineEdit>(w, "5900");
  ASSERT_NE(port, nullptr);
  port->setFocus();
  port->setCursorPosition(4);
  // At the end of "5900" the digit is kept and the letter and space are dropped, giving 59001 in
  // both the state and the widget.
  type(port, "1a ");
  EXPECT_EQ(form().port, "59001");
  EXPECT_EQ(port->text(), "59001");

  QLineEdit* user = childWithText<QLineEdit>(w, "ann");
  user->setCursorPosition(3);
  // The space is dropped and b appended, giving annb.
  type(user, " b");
  EXPECT_EQ(form().user, "annb");
  EXPECT_EQ(user->text(), "annb");
}

TEST_F(ViewWindowsQt, ChooseProfileOpensTheProfilesWindowAndUseLoadsOne) {
  prefsSetInt(app.prefs, "numberofprofiles", 2);
  prefsSetString(app.prefs, "profile1", "work");
  prefsSetString(app.prefs, "vdlocation1", "10.0.0.2");
  prefsSetString(app.prefs, "vdusername1", "bob");
  // profilesStartup runs again so that the profiles just stored are loaded into the form.
  profilesStartup(app.view.windows.profiles.form, form(), app.prefs);

  childWithText<QPushButton>(w, "Choose Profile")->click();
  host.sync(app);
  ProfilesWindow* pw = host.window<ProfilesWindow>();
  ASSERT_NE(pw, nullptr);
  EXPECT_TRUE(pw->isVisible());
  EXPECT_EQ(pw->windowTitle(), "Connection Profiles");
  EXPECT_EQ(pw->size(), QSize(278, 328));
  for (const char* b :
       {"New Profile", "Delete Profile", "Move Up", "Move Down", "Cancel", "Switch", "Use"})
    EXPECT_NE(childWithText<QPushButton>(pw, b), nullptr) << b;
  ASSERT_EQ(pw->profileList()->count(), 2);
  EXPECT_EQ(pw->profileList()->item(1)->text(), "work");
  EXPECT_EQ(pw->profileList()->currentRow(), 0);

  pw->profileList()->setCurrentRow(1);
  // Use hides the profiles window and copies the chosen profile's name, address and user into the
  // dialog, with no dialog box shown.
  childWithText<QPushButton>(pw, "Use")->click();
  host.sync(app);
  EXPECT_FALSE(pw->isVisible());
  EXPECT_NE(childWithText<QLineEdit>(w, "work"), nullptr);
  EXPECT_NE(childWithText<QLineEdit>(w, "10.0.0.2"), nullptr);
  EXPECT_NE(childWithText<QLineEdit>(w, "bob"), nullptr);
  EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace nuvro
