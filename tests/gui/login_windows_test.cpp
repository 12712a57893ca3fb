// The Qt login windows on the offscreen platform: titles and labels as the
// user reads them, the masked password boxes, the guards of the Login menu,
// and what the buttons do before anything is sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

#include "app/app_state.h"
#include "app/menus.h"
#include "app/service_control.h"
#include "gui/login_windows.h"
#include "gui/qt_host.h"
#include "gui_test_util.h"
#include "platform/dialogs.h"
#include "service/login.h"
#include "tests/support/bound_socket.h"

namespace nuvro {
namespace {

using test::childWithText;

// The character the password boxes show in place of each character held.
const QChar kBullet(0x2022);

using test::press;
using test::type;

// The windows run with no service: the client points at a loopback port where nothing listens.
class LoginWindowsQt : public ::testing::Test {
 protected:
  void SetUp() override {
    app.dialogs = &dialogs;
    appServiceInit(app);
    // Nothing answers here: a connect attempt fails at once.
    app.service.client.host = "127.0.0.1";
    app.service.client.port = 1;
    host.createWindows(app);
    // One sync before any test so the widgets show the model's starting state.
    host.sync(app);
  }
  ServiceClient& client() { return app.service.client; }

  ScriptedDialogs dialogs;
  AppState app;
  QtHost host;
};

TEST_F(LoginWindowsQt, EachWindowShowsItsTitleAndLabels) {
  // These three commands show three of the windows; all four windows checked below are fetched
  // from the host.
  menuCommand(app, MenuAction::LoginAsUser);
  menuCommand(app, MenuAction::CreateNewUser);
  menuCommand(app, MenuAction::ServiceSettings);
  host.sync(app);
  const struct {
    QWidget* w;
    const char* title;
    std::vector<const char*> labels;
    std::vector<const char*> buttons;
  } cases[] = {
      {host.window<LoginWindow>(),
       "NuvroCity Login",
       {"Login Username:", "Login Password:"},
       {"Create New Username", "Login"}},
      {host.window<CreateUserWindow>(),
       "Create New User",
       {"New Login Username:", "New Login Password:", "Confirm New Login Password:"},
       {"Cancel", "Create"}},
      {host.window<ChangePasswordWindow>(),
       "Change Login Password",
       {"Current Login Password:", "New Login Password:", "Confirm New Login Password:"},
       {"Cancel", "Change"}},
      {host.window<ServiceSettingsWindow>(),
       "NuvroCity Settings for NuvroShare",
       {"Direct Connect Port:", "Auto-Allow Friend:"},
       {"Cancel", "OK"}},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.w, nullptr) << c.title;
    EXPECT_EQ(c.w->windowTitle().toStdString(), c.title);
    for (const char* l : c.labels) EXPECT_NE(childWithText<QLabel>(c.w, l), nullptr) << l;
    for (const char* b : c.buttons) EXPECT_NE(childWithText<QPushButton>(c.w, b), nullptr) << b;
  }
  EXPECT_NE(childWithText<QCheckBox>(host.window<LoginWindow>(), "Remember My Password"), nullptr);
  // The port field starts with the value the settings hold before anything is edited.
  EXPECT_EQ(host.window<ServiceSettingsWindow>()->portField()->text(), "8881");
}

TEST_F(LoginWindowsQt, TheLoginWindowCarriesTheMenusAndItsModeFollowsTheMenu) {
  LoginWindow* w = host.window<LoginWindow>();
  ASSERT_NE(w, nullptr);
  QStringList menus;
  for (QAction* a : w->menuBar()->actions()) menus << a->text();
  // The login window carries the same four menus as the Friends List.
  EXPECT_EQ(menus, QStringList({"Main", "Edit", "Login", "IM Windows"}));

  // The Remote MP3 mode renames both the window and its button; switching back restores both.
  menuCommand(app, MenuAction::RemoteMp3Login);
  host.sync(app);
  EXPECT_EQ(w->windowTitle(), "Remote MP3 Login");
  EXPECT_EQ(w->loginButton()->text(), "Listen");
  menuCommand(app, MenuAction::LoginAsUser);
  host.sync(app);
  EXPECT_EQ(w->windowTitle(), "NuvroCity Login");
  EXPECT_EQ(w->loginButton()->text(), "Login");
}

TEST_F(LoginWindowsQt, PasswordBoxesShowBulletsAndRefuseSpaces) {
  CreateUserWindow* w = host.window<CreateUserWindow>();
  menuCommand(app, MenuAction::CreateNewUser);
  host.sync(app);
  w->passwordField()->setFocus();
  // The space is refused, so the box holds "secr". Backspace leaves "sec", and "et!" makes
  // "secet!", six characters, so six bullets show.
  type(w->passwordField(), "se cr");
  press(w->passwordField(), Qt::Key_Backspace);
  type(w->passwordField(), "et!");
  EXPECT_EQ(client().forms.createUser.password.held, "secet!") << "the space was refused";
  EXPECT_EQ(w->passwordField()->text(), QString(6, kBullet));
  // A space in a name stays where it was typed; Create says why it will not do.
  type(w->userField(), "new user");
  // A space in the user name is kept as typed; only Create objects to it.
  EXPECT_EQ(client().forms.createUser.userName, "new user");
  EXPECT_EQ(w->userField()->text(), "new user");
  type(w->confirmField(), "secet!");
  w->createButton()->click();
  EXPECT_EQ(dialogs.messages().back(), "A user name can not include spaces.");
}

// The remembered password is 17 characters long, yet the box shows eight bullets, so the length is
// not shown.
TEST_F(LoginWindowsQt, ARememberedPasswordIsEightBulletsUntilTheFirstKey) {
  prefsSetString(app.prefs, "registeredusername", "ann");
  prefsSetString(app.prefs, "registeredpassword", "averylongpassword");
  prefsSetInt(app.prefs, "remembermyloginpassword", 1);
  menuCommand(app, MenuAction::LoginAsUser);
  host.sync(app);
  LoginWindow* w = host.window<LoginWindow>();
  EXPECT_EQ(w->userField()->text(), "ann");
  EXPECT_EQ(w->passwordField()->text(), QString(8, kBullet));
  // The first key replaces the remembered password entirely rather than appending to it.
  type(w->passwordField(), "x");
  EXPECT_EQ(client().forms.login.password.held, "x");
  EXPECT_EQ(w->passwordField()->text(), QString(1, kBullet));
  // The flag records that the password was typed rather than remembered.
  EXPECT_TRUE(client().forms.login.passwordTyped);
}

TEST_F(LoginWindowsQt, ButtonsCheckTheFieldsFirst) {
  LoginWindow* login = host.window<LoginWindow>();
  // The empty user field is caught before any connection is tried.
  login->loginButton()->click();
  EXPECT_EQ(dialogs.messages().back(), "Please supply a username.");

  CreateUserWindow* create = host.window<CreateUserWindow>();
  type(create->userField(), "ann");
  type(create->passwordField(), "one");
  type(create->confirmField(), "two");
  create->createButton()->click();
  EXPECT_EQ(dialogs.messages().back(),
            "Your password did not confirm.  Please re-enter the password and confirm again.");
  // A mismatch empties both password boxes so both have to be typed again.
  EXPECT_TRUE(create->passwordField()->text().isEmpty());
  EXPECT_TRUE(create->confirmField()->text().isEmpty());

  ServiceSettingsWindow* settings = host.window<ServiceSettingsWindow>();
  menuCommand(app, MenuAction::ServiceSettings);
  host.sync(app);
  settings->portField()->setText("70000");
  // setText does not emit textEdited in Qt, so the signal is emitted by hand for the window's
  // handler to see the edit.
  Q_EMIT settings->portField()->textEdited("70000");
  settings->okButton()->click();
  EXPECT_EQ(dialogs.messages().back(), kMsgPortRange);
}

// Login says at once what it does: a link made, the line says it is logging
// in and the button waits for the answer; no link, the line says so and the
// button is free again.
TEST_F(LoginWindowsQt, TheLoginWindowSaysItIsLoggingInAndTheButtonWaits) {
  // The socket accepts connections into its backlog but never answers, so the login stays pending.
  test::BoundSocket listener(SOCK_STREAM);  // takes the link and says nothing
  ASSERT_EQ(::listen(listener.fd, 4), 0);
  const struct {
    std::uint16_t port;
    const char* status;
    bool buttonEnabled;
  } cases[] = {{listener.port, kMsgLoggingIn, false}, {1, kMsgServiceCouldNotConnect, true}};
  LoginWindow* w = host.window<LoginWindow>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Logging out first makes each case start from the same logged-out state.
    serviceLogout(client());
    client().port = c.port;
    menuCommand(app, MenuAction::LoginAsUser);
    host.sync(app);
    EXPECT_TRUE(w->statusLine()->isHidden()) << "nothing to say before Login";
    EXPECT_TRUE(w->loginButton()->isEnabled());
    w->userField()->setText("ann");
    // As with the port field, the edit signal is emitted by hand because setText does not emit it.
    Q_EMIT w->userField()->textEdited("ann");
    type(w->passwordField(), "secret");
    w->loginButton()->click();
    host.sync(app);
    EXPECT_EQ(w->statusLine()->text().toStdString(), c.status);
    EXPECT_FALSE(w->statusLine()->isHidden());
    EXPECT_EQ(w->loginButton()->isEnabled(), c.buttonEnabled);
  }
}

TEST_F(LoginWindowsQt, GuardedEntriesSayWhyWhenNotLoggedIn) {
  const struct {
    MenuAction a;
    const char* text;
  } cases[] = {
      {MenuAction::ShowFriendsList, "You must log in first for your friends list to be available."},
      {MenuAction::ChangePassword, "You must log in first in order to change your password."},
      {MenuAction::Logout, "You are not currently logged in."},
  };
  for (const auto& c : cases) {
    // Each command is refused with a message while not logged in.
    menuCommand(app, c.a);
    EXPECT_EQ(dialogs.messages().back(), c.text);
  }
}

}  // namespace
}  // namespace nuvro
