/*
 * Builds the Qt windows for login, new user, password change and service settings as mirrors of
 * forms held in the service client. User edits go straight into the form fields through
 * textEdited, which fires only for typing, so the sync methods can write the form values back into
 * the boxes without looping. Buttons call the app-level handlers and then sync. Each sync pushes
 * form state into the widgets, applies the stored window state through windowSync, and consumes a
 * one-shot focus request. Every close event is ignored by Qt: the login window asks to quit, and
 * the others hide through windowHide.
 */
#include "gui/login_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/menus.h"
#include "app/service_control.h"
#include "app/shutdown.h"
#include "app/subsystems.h"
#include "gui/main_windows.h"
#include "gui/menu_bar.h"
#include "service/login.h"

namespace nuvro {

namespace {

ServiceClient& client(ServiceSubsystem& service) { return service.client; }

LoginForm& loginForm(ServiceSubsystem& service) { return client(service).forms.login; }
CreateUserForm& createForm(ServiceSubsystem& service) { return client(service).forms.createUser; }
ChangePasswordForm& changeForm(ServiceSubsystem& service) {
  return client(service).forms.changePassword;
}

// A password box of one of the forms (they are replaced whole when a window
// opens afresh, so the box finds its field each time).
template <typename Form>
MaskedEdit* maskedBox(ServiceSubsystem& service, Form& (*formOf)(ServiceSubsystem&),
                      MaskedField Form::*field) {
  // The box gets a getter instead of a reference to the field, so it reads the form that is
  // current each time. The lambda holds service by reference, so the service must outlive the box.
  auto* box =
      new MaskedEdit([&service, formOf, field]() -> MaskedField& { return formOf(service).*field; },
                     kLoginPasswordMax);
  box->setProperty(kTagProperty, kNoEditTag);
  return box;
}

// Names take no more than the service keeps. A space stays where it was
// typed: the button says why the name will not do rather than the box
// changing it unseen. `dropSpaces` is for a box that only names a friend.
void bindName(QObject* owner, QLineEdit* e, std::string& field, bool dropSpaces = false) {
  // The maximum length caps typing and pasting alike. When spaces are dropped, the form gets the
  // cleaned text and the box is rewritten, so typing "a b" stores and shows "ab".
  e->setMaxLength(static_cast<int>(kLoginNameMax));
  QObject::connect(e, &QLineEdit::textEdited, owner, [e, &field, dropSpaces](const QString& t) {
    QString kept = t;
    if (dropSpaces) kept.remove(QChar(' '));
    field = kept.toStdString();
    if (kept != t) e->setText(kept);
  });
}

// The stretch comes first, so the buttons sit at the right in the order given.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QPushButton* b : buttons) row->addWidget(b);
  return row;
}

// The request is cleared whatever it was, so focus moves once per request. A request for a box
// this window lacks, passed as null, is simply dropped.
void focusOn(LoginFocus& request, QWidget* user, QWidget* password, QWidget* fresh) {
  QWidget* w = request == LoginFocus::kUser          ? user
               : request == LoginFocus::kPassword    ? password
               : request == LoginFocus::kNewPassword ? fresh
                                                     : nullptr;
  if (w) w->setFocus();
  request = LoginFocus::kNone;
}

}  // namespace

LoginWindow::LoginWindow(AppState& app)
    : app_(app),
      service_(app.service),
      user_(new QLineEdit),
      password_(maskedBox(app.service, &loginForm, &LoginForm::password)),
      remember_(new QCheckBox("Remember My Password")),
      create_(new QPushButton("Create New Username")),
      login_(new QPushButton("Login")),
      status_(new QLabel) {
  LoginForm& f = loginForm(service_);
  auto* central = new QWidget(this);
  auto* fields = new QFormLayout;
  fields->addRow("Login Username:", user_);
  fields->addRow("Login Password:", password_);
  auto* layout = new QVBoxLayout(central);
  layout->addLayout(fields);
  layout->addWidget(remember_);
  status_->setWordWrap(true);
  status_->hide();
  layout->addWidget(status_);
  layout->addStretch();
  layout->addLayout(buttonRow({create_, login_}));
  setCentralWidget(central);
  login_->setDefault(true);

  bindName(this, user_, f.userName);
  // Any user edit of the password box marks it as typed; the stored field itself is kept by the
  // MaskedEdit's getter.
  connect(password_, &QLineEdit::textEdited, this,
          [this] { loginForm(service_).passwordTyped = true; });
  connect(remember_, &QCheckBox::clicked, this,
          [this](bool on) { loginForm(service_).remember = on; });
  connect(create_, &QPushButton::clicked, this,
          [this] { menuCommand(app_, MenuAction::CreateNewUser); });
  // Enter in either box presses the button.
  auto press = [this] {
    appLoginButton(app_, service_);
    sync();
  };
  connect(login_, &QPushButton::clicked, this, press);
  connect(user_, &QLineEdit::returnPressed, this, press);
  connect(password_, &QLineEdit::returnPressed, this, press);
  rebuildMenus();
  const auto& s = service_.windows.login.win;
  resize(s.width, s.height);
}

// Stores the IM menu revision the bar was built from, so sync rebuilds only when that revision
// moves. A menu action goes first to the focused edit widget through editApply, and reaches
// menuCommand only if that does not take it.
void LoginWindow::rebuildMenus() {
  menuRevision_ = app_.ui.imMenuRevision;
  menuBarFill(menuBar(), menuBarBuild(app_, MenuOwner::Login), [this](MenuAction a, int index) {
    if (!editApply(QApplication::focusWidget(), a)) menuCommand(app_, a, index);
  });
}

void LoginWindow::sync() {
  if (menuRevision_ != app_.ui.imMenuRevision) rebuildMenus();
  const LoginForm& f = loginForm(service_);
  WindowState& w = service_.windows.login.win;
  // The title is copied into the window state before windowSync applies that state to the window.
  w.title = f.title;
  setTextIfChanged(user_, f.userName);
  password_->showField();
  remember_->setChecked(f.remember);
  login_->setText(QString::fromStdString(f.buttonText));
  // While a login is on its way the button waits and the line says so.
  login_->setEnabled(!f.busy);
  const QString status = QString::fromStdString(f.status);
  if (status_->text() != status) status_->setText(status);
  // The status line takes space only when it has text.
  status_->setVisible(!status.isEmpty());
  windowSync(this, w);
  focusOn(loginForm(service_).focus, user_, password_, nullptr);
}

void LoginWindow::closeEvent(QCloseEvent* e) {
  // Closing never hides the login window. It offers to quit, and once shutdown has started it does
  // nothing.
  e->ignore();
  if (!app_.shutdownStarted) appConfirmQuit(app_);
}

CreateUserWindow::CreateUserWindow(AppCore& app, ServiceSubsystem& service)
    : app_(app),
      service_(service),
      user_(new QLineEdit),
      password_(maskedBox(service, &createForm, &CreateUserForm::password)),
      confirm_(maskedBox(service, &createForm, &CreateUserForm::confirm)),
      create_(new QPushButton("Create")) {
  auto* fields = new QFormLayout;
  fields->addRow("New Login Username:", user_);
  fields->addRow("New Login Password:", password_);
  fields->addRow("Confirm New Login Password:", confirm_);
  auto* cancel = new QPushButton("Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  // The rules for a new username or password come from the login module.
  auto* rule = new QLabel(QString::fromStdString(loginCreateRuleText()));
  rule->setWordWrap(true);
  layout->addWidget(rule);
  layout->addStretch();
  layout->addLayout(buttonRow({cancel, create_}));
  create_->setDefault(true);
  bindName(this, user_, createForm(service_).userName);
  // Cancel and close both hide the window through the stored window state, then sync so the widget
  // follows that state.
  connect(cancel, &QPushButton::clicked, this, [this] {
    windowHide(app_.ui, service_.windows.createUser.win);
    sync();
  });
  auto press = [this] {
    appCreateUserButton(app_, service_);
    sync();
  };
  connect(create_, &QPushButton::clicked, this, press);
  const auto& s = service_.windows.createUser.win;
  resize(s.width, s.height);
}

void CreateUserWindow::sync() {
  CreateUserForm& f = createForm(service_);
  setTextIfChanged(user_, f.userName);
  password_->showField();
  confirm_->showField();
  windowSync(this, service_.windows.createUser.win);
  focusOn(f.focus, user_, password_, nullptr);
}

void CreateUserWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  windowHide(app_.ui, service_.windows.createUser.win);
  sync();
}

ChangePasswordWindow::ChangePasswordWindow(AppCore& app, ServiceSubsystem& service)
    : app_(app),
      service_(service),
      current_(maskedBox(service, &changeForm, &ChangePasswordForm::current)),
      fresh_(maskedBox(service, &changeForm, &ChangePasswordForm::fresh)),
      confirm_(maskedBox(service, &changeForm, &ChangePasswordForm::confirm)),
      change_(new QPushButton("Change")) {
  auto* fields = new QFormLayout;
  fields->addRow("Current Login Password:", current_);
  fields->addRow("New Login Password:", fresh_);
  fields->addRow("Confirm New Login Password:", confirm_);
  auto* cancel = new QPushButton("Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addStretch();
  layout->addLayout(buttonRow({cancel, change_}));
  change_->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, [this] {
    windowHide(app_.ui, service_.windows.changePassword.win);
    sync();
  });
  auto press = [this] {
    appChangePasswordButton(app_, service_);
    sync();
  };
  connect(change_, &QPushButton::clicked, this, press);
  const auto& s = service_.windows.changePassword.win;
  resize(s.width, s.height);
}

void ChangePasswordWindow::sync() {
  // The Change button is disabled while a change is in progress.
  change_->setEnabled(!changeForm(service_).busy);
  current_->showField();
  fresh_->showField();
  confirm_->showField();
  windowSync(this, service_.windows.changePassword.win);
  // This window has no name box, so a focus request for the user is dropped; kPassword focuses the
  // current password and kNewPassword the new one.
  focusOn(changeForm(service_).focus, nullptr, current_, fresh_);
}

void ChangePasswordWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  windowHide(app_.ui, service_.windows.changePassword.win);
  sync();
}

ServiceSettingsWindow::ServiceSettingsWindow(AppCore& app, ServiceSubsystem& service)
    : app_(app),
      service_(service),
      port_(new QLineEdit),
      friend_(new QLineEdit),
      ok_(new QPushButton("OK")) {
  ServiceSettingsForm& f = client(service_).forms.settings;
  auto* fields = new QFormLayout;
  fields->addRow("Direct Connect Port:", port_);
  fields->addRow("Auto-Allow Friend:", friend_);
  // At most five characters. The port is stored as typed text, and this window does not parse it.
  port_->setMaxLength(5);
  auto* cancel = new QPushButton("Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addStretch();
  layout->addLayout(buttonRow({cancel, ok_}));
  ok_->setDefault(true);
  // This lambda captures the settings form by reference once, unlike the password boxes, which
  // look their field up on each use.
  connect(port_, &QLineEdit::textEdited, this,
          [&f](const QString& t) { f.port = t.toStdString(); });
  // The auto-allow box only names a friend, so spaces are removed as they are typed.
  bindName(this, friend_, f.autoAllowFriend, true);
  connect(cancel, &QPushButton::clicked, this, [this] {
    windowHide(app_.ui, service_.windows.settings.win);
    sync();
  });
  connect(ok_, &QPushButton::clicked, this, [this] {
    appServiceSettingsOk(app_, service_);
    sync();
  });
  const auto& s = service_.windows.settings.win;
  resize(s.width, s.height);
}

// Puts the form's port and friend back into the boxes, for example after OK or Cancel changed the
// form.
void ServiceSettingsWindow::sync() {
  const ServiceSettingsForm& f = client(service_).forms.settings;
  setTextIfChanged(port_, f.port);
  setTextIfChanged(friend_, f.autoAllowFriend);
  windowSync(this, service_.windows.settings.win);
}

void ServiceSettingsWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  windowHide(app_.ui, service_.windows.settings.win);
  sync();
}

}  // namespace nuvro
