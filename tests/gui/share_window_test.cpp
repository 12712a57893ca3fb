// The Qt "Advanced Sharing Method" window (the QApplication comes from the
// environment of windows_test.cpp).
#include "gui/share_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/app_state.h"
#include "app/menus.h"
#include "gui/menu_bar.h"
#include "gui/qt_host.h"
#include "gui_test_util.h"
#include "platform/dialogs.h"

namespace nuvro {
namespace {

using test::childWithText;

// Opens the Advanced Sharing Method window from the menu with two stored accounts, and checks that
// it shows the stored data and forwards clicks to the share state. The fixture stores the accounts
// and computer name before createWindows and the menu command, so the window's first sync already
// holds them. ScriptedDialogs answers prompts and records messages instead of showing boxes.
class ShareWindowQt : public ::testing::Test {
 protected:
  void SetUp() override {
    app.dialogs = &dialogs;
    prefsSetInt(app.prefs, "numberofusers", 2);
    prefsSetString(app.prefs, "username0", "alice");
    prefsSetString(app.prefs, "password0", "secret");
    prefsSetString(app.prefs, "username1", "bob");
    prefsSetString(app.prefs, "password1", "pw");
    prefsSetString(app.prefs, "computernameb", "den");
    host.createWindows(app);
    menuCommand(app, MenuAction::AdvancedSharing);
    host.sync(app);
    w = host.window<ShareWindow>();
  }

  ScriptedDialogs dialogs;
  AppState app;
  QtHost host;
  ShareWindow* w = nullptr;
};

TEST_F(ShareWindowQt, OpensFromTheMenuWithEveryControl) {
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Advanced Sharing Method");
  for (const char* b : {"New User", "Delete User", "Move Up", "Move Down", "Cancel", "Share"})
    EXPECT_NE(childWithText<QPushButton>(w, b), nullptr) << b;
  for (const char* c : {"Make This User An Administrator", "Disable This User"})
    EXPECT_NE(childWithText<QCheckBox>(w, c), nullptr) << c;
  for (const char* l : {"Computer Name:", "Desktop Address:", "Desktop Port:"})
    EXPECT_NE(childWithText<QLabel>(w, l), nullptr) << l;
  EXPECT_NE(childWithText<QLabel>(w, "Not Shared."), nullptr);
  EXPECT_NE(childWithText<QLineEdit>(w, "den"), nullptr);
  // 7000 is shown in the port field, though the fixture stores no port.
  EXPECT_NE(childWithText<QLineEdit>(w, "7000"), nullptr);

  ASSERT_EQ(w->userList()->count(), 2);
  EXPECT_EQ(w->userList()->item(1)->text(), "bob");
  // The first account is selected on opening, so its password fills the field, masked by the echo
  // mode.
  EXPECT_EQ(w->userList()->currentRow(), 0);
  EXPECT_EQ(w->passwordField()->text(), "secret");
  EXPECT_EQ(w->passwordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(w->passwordField()->property(kTagProperty).toInt(), 0xF1F1);
}

TEST_F(ShareWindowQt, ForwardsActionsAndShowsTheirOutcome) {
  w->userList()->setCurrentRow(1);
  // Choosing a row in the widget updates the selected account in the state, and the field then
  // shows that account's password.
  EXPECT_EQ(app.share.accounts.selected, 1);
  EXPECT_EQ(w->passwordField()->text(), "pw");

  // The scripted answer is what the new-user prompt returns, so carol is appended, selected and
  // starts with no password.
  dialogs.promptAnswers = {std::string("carol")};
  childWithText<QPushButton>(w, "New User")->click();
  ASSERT_EQ(w->userList()->count(), 3);
  EXPECT_EQ(w->userList()->item(2)->text(), "carol");
  EXPECT_EQ(w->userList()->currentRow(), 2);
  EXPECT_EQ(w->passwordField()->text(), "");

  // Leaving the new account without a password snaps the selection back.
  w->userList()->setCurrentRow(0);
  EXPECT_EQ(w->userList()->currentRow(), 2);
  EXPECT_EQ(dialogs.messages().back(), "You must first supply a password for user \"carol\" ?");

  childWithText<QPushButton>(w, "Cancel")->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(app.share.windows.sharing.win.visible);
}

TEST_F(ShareWindowQt, TheShareButtonDoesNotPretendToShare) {
  childWithText<QPushButton>(w, "Share")->click();
  EXPECT_TRUE(w->isVisible());  // saved; sharing itself does not start here
  EXPECT_EQ(prefsIntOr(app.prefs, "numberofusers", 0), 2);
  EXPECT_NE(childWithText<QLabel>(w, "Not Shared."), nullptr);
}

TEST_F(ShareWindowQt, ANonAdministratorViewerLocksTheAccountControls) {
  shareWindowSetEditLock(app.share.windows.sharing.form, true);
  // Changing the form does not touch the widgets until sync pushes it. Move Up stays enabled under
  // the lock.
  w->sync();
  EXPECT_FALSE(w->userList()->isEnabled());
  EXPECT_FALSE(w->passwordField()->isEnabled());
  for (const char* b : {"New User", "Delete User"})
    EXPECT_FALSE(childWithText<QPushButton>(w, b)->isEnabled()) << b;
  for (const char* c : {"Make This User An Administrator", "Disable This User"})
    EXPECT_FALSE(childWithText<QCheckBox>(w, c)->isEnabled()) << c;
  EXPECT_TRUE(childWithText<QPushButton>(w, "Move Up")->isEnabled());

  app.share.windows.sharing.form.listening = true;
  app.share.windows.sharing.form.address = "10.0.0.2";
  w->sync();
  // While listening, the Share button reads OK, the address is shown and the computer name can no
  // longer be edited.
  EXPECT_EQ(w->shareButton()->text(), "OK");
  EXPECT_NE(childWithText<QLabel>(w, "10.0.0.2"), nullptr);
  EXPECT_FALSE(childWithText<QLineEdit>(w, "den")->isEnabled());
}

}  // namespace
}  // namespace nuvro
