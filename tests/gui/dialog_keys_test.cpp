// Tool windows behave as dialogs: a dialog frame without minimise and
// maximise, transient for the window they belong to, Esc closes them and
// Enter presses their default button; disabled menu items say why.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <map>
#include <string>

#include "app/app_state.h"
#include "app/menus.h"
#include "app/service_control.h"
#include "app/share_control.h"
#include "gui/friends_window.h"
#include "gui/login_windows.h"
#include "gui/main_windows.h"
#include "gui/masked_edit.h"
#include "gui/qt_host.h"
#include "gui/share_options_window.h"
#include "gui/share_window.h"
#include "gui/view_dialog_window.h"
#include "gui_test_util.h"
#include "platform/dialogs.h"
#include "view/view_dialog.h"

namespace nuvro {
namespace {

using test::childWithText;
using test::press;

class DialogKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    app.dialogs = &dialogs;
    appServiceInit(app);
    // Nothing answers here: a connect attempt fails at once.
    app.service.client.host = "127.0.0.1";
    app.service.client.port = 1;
    host.createWindows(app);
  }
  void open(MenuAction a) {
    menuCommand(app, a);
    host.sync(app);
  }

  ScriptedDialogs dialogs;
  AppState app;
  QtHost host;
};

TEST_F(DialogKeys, DialogsHaveADialogFrameAndStayAboveTheirOwner) {
  const struct {
    QWidget* window;
    QWidget* owner;
  } cases[] = {
      {host.window<ViewDialogWindow>(), nullptr},
      {host.window<ShareWindow>(), nullptr},
      {host.window<ShareOptionsWindow>(), host.window<ShareWindow>()},
      {host.window<AboutWindow>(), nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.window, nullptr);
    const Qt::WindowFlags f = c.window->windowFlags();
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Dialog) << c.window->windowTitle().toStdString();
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint) << c.window->windowTitle().toStdString();
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint) << c.window->windowTitle().toStdString();
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint) << c.window->windowTitle().toStdString();
    EXPECT_EQ(c.window->parentWidget(), c.owner) << c.window->windowTitle().toStdString();
  }
  // The friends window with the menus stays a main window.
  EXPECT_EQ(host.window<FriendsWindow>()->windowFlags() & Qt::WindowType_Mask, Qt::Window);
}

TEST_F(DialogKeys, EnterInAFieldPressesTheDefaultButton) {
  prefsSetString(app.prefs, "desktopusernameV", "");
  open(MenuAction::AdvancedViewing);
  auto* w = host.window<ViewDialogWindow>();
  ASSERT_TRUE(w->isVisible());
  auto* address = w->findChildren<QLineEdit*>().value(1);
  ASSERT_NE(address, nullptr);

  // Connect runs: with no user name it asks for one.
  press(address, Qt::Key_Return);
  EXPECT_EQ(dialogs.messages(),
            std::vector<std::string>{"You Left The Desktop Username And/Or Desktop Passowrd "
                                     "Empty.  Please Supply Both."});
  // The keypad's Enter too; with a modifier it is left alone.
  press(address, Qt::Key_Enter, {}, Qt::KeypadModifier);
  EXPECT_EQ(dialogs.messages().size(), 2u);
  press(address, Qt::Key_Return, {}, Qt::ControlModifier);
  EXPECT_EQ(dialogs.messages().size(), 2u);

  // A disabled default button is not pressed.
  app.view.windows.viewDialog.form.connectBusy = true;
  uiChanged(app.ui);
  host.sync(app);
  press(address, Qt::Key_Return);
  EXPECT_EQ(dialogs.messages().size(), 2u);
}

TEST_F(DialogKeys, EscClosesAsTheCloseButtonDoes) {
  open(MenuAction::AdvancedViewing);
  auto* view = host.window<ViewDialogWindow>();
  press(view->findChildren<QLineEdit*>().value(1), Qt::Key_Escape);
  host.sync(app);
  EXPECT_FALSE(view->isVisible());
  EXPECT_FALSE(app.view.windows.viewDialog.win.visible);

  // Share Options cancels: what was typed is not kept.
  open(MenuAction::AdvancedSharing);
  shareOptionsOpen(app, app.share);
  host.sync(app);
  auto* options = host.window<ShareOptionsWindow>();
  ASSERT_TRUE(options->isVisible());
  const std::string before = app.share.windows.shareOptions.form.computerName;
  options->computerNameField()->setText("typed but not kept");
  press(options->computerNameField(), Qt::Key_Escape);
  host.sync(app);
  EXPECT_FALSE(options->isVisible());
  EXPECT_TRUE(host.window<ShareWindow>()->isVisible());  // its owner stays
  shareOptionsOpen(app, app.share);
  EXPECT_EQ(app.share.windows.shareOptions.form.computerName, before);
}

TEST_F(DialogKeys, EnterInAPasswordFieldPressesTheButtonOnce) {
  // Create New User: the password boxes hide what is typed, yet Enter still
  // reaches the window, and only its default button answers.
  open(MenuAction::CreateNewUser);
  auto* create = host.window<CreateUserWindow>();
  ASSERT_TRUE(create->isVisible());
  test::type(create->userField(), "ann");
  test::type(create->passwordField(), "one");
  test::type(create->confirmField(), "two");
  press(create->confirmField(), Qt::Key_Return, "\r");
  EXPECT_EQ(dialogs.messages(),
            std::vector<std::string>{"Your password did not confirm.  Please re-enter the "
                                     "password and confirm again."});
  EXPECT_TRUE(create->confirmField()->text().isEmpty());  // Enter typed nothing

  // The log-in window answers Enter itself, once.
  auto* login = host.window<LoginWindow>();
  press(login->passwordField(), Qt::Key_Return, "\r");
  EXPECT_EQ(dialogs.messages().size(), 2u);
  EXPECT_EQ(dialogs.messages().back(), "Please supply a username.");
}

TEST(MenuNotes, DisabledItemsSayWhyAndOthersSayNothing) {
  AppState app;
  // Logged out, what needs a login says so; the rest is still to come.
  const std::map<std::string, std::string> needLogin = {
      {"Change My Login Password...", "You must log in first in order to change your password."},
      {"Logout...", "You are not currently logged in."}};
  for (const Menu& m : menuBarBuild(app, MenuOwner::FriendsList))
    for (const MenuItem& it : m.items) {
      if (it.action == MenuAction::Separator || it.action == MenuAction::None) continue;
      if (it.enabled)
        EXPECT_EQ(it.note, "") << it.title;
      else if (needLogin.count(it.title))
        EXPECT_EQ(it.note, needLogin.at(it.title));
      else
        EXPECT_TRUE(it.note.starts_with("Not in this version of NuvroApp yet: ")) << it.title;
    }
  EXPECT_EQ(menuUnavailableNote(MenuAction::PortTester),
            "Not in this version of NuvroApp yet: the port tester.");

  // The Qt menu shows the note as the item's tooltip.
  QtHost host;
  host.createWindows(app);
  QMenuBar* bar = host.window<FriendsWindow>()->menuBar();
  int notes = 0;
  for (QAction* top : bar->actions())
    for (QAction* a : top->menu()->actions()) {
      if (a->isSeparator()) continue;
      if (!a->isEnabled()) {
        EXPECT_TRUE(top->menu()->toolTipsVisible());
        const std::string title = a->text().toStdString();
        if (needLogin.count(title))
          EXPECT_EQ(a->toolTip().toStdString(), needLogin.at(title));
        else
          EXPECT_TRUE(a->toolTip().startsWith("Not in this version")) << title;
        ++notes;
      }
    }
  EXPECT_GT(notes, 0);
}

}  // namespace
}  // namespace nuvro
