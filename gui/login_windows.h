// The Qt mirrors of the login windows (service/login_forms.h): "NuvroCity
// Login" (which carries the menu bar), "Create New User", "Change Login
// Password" and "NuvroCity Settings for NuvroShare". Password boxes are
// MaskedEdits: they show bullets while the forms hold the passwords.
#pragma once

#include <QMainWindow>
#include <QWidget>
#include <cstdint>

#include "gui/masked_edit.h"
#include "gui/window_registry.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nuvro {

struct AppCore;
struct AppState;
struct ServiceSubsystem;

// The main login window carries the menu bar. Its sync rebuilds the menus when the IM menu
// revision changes, and closing it asks to quit instead of hiding it.
class LoginWindow : public QMainWindow, public MirrorWindow {
 public:
  // It takes AppState rather than AppCore because its close handler reads shutdownStarted.
  explicit LoginWindow(AppState& app);
  void sync() override;
  // Public, so the menus can be rebuilt outside sync as well; sync itself calls it only when the
  // revision has moved.
  void rebuildMenus();

  QLineEdit* userField() const { return user_; }
  MaskedEdit* passwordField() const { return password_; }
  QPushButton* loginButton() const { return login_; }
  QLabel* statusLine() const { return status_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppState& app_;
  ServiceSubsystem& service_;
  QLineEdit* user_;
  MaskedEdit* password_;
  QCheckBox* remember_;
  QPushButton* create_;
  QPushButton* login_;
  QLabel* status_;
  // The IM menu revision the current bar was built from; the constructor builds the bar and sets
  // this value.
  std::uint64_t menuRevision_ = 0;
};

// Closing or pressing Cancel hides this window through its stored window state; Create is the
// default button.
class CreateUserWindow : public QWidget, public MirrorWindow {
 public:
  CreateUserWindow(AppCore& app, ServiceSubsystem& service);
  void sync() override;

  QLineEdit* userField() const { return user_; }
  MaskedEdit* passwordField() const { return password_; }
  MaskedEdit* confirmField() const { return confirm_; }
  QPushButton* createButton() const { return create_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppCore& app_;
  ServiceSubsystem& service_;
  QLineEdit* user_;
  MaskedEdit* password_;
  MaskedEdit* confirm_;
  QPushButton* create_;
};

// Three masked boxes and no name box; the Change button is disabled while a change is in progress.
class ChangePasswordWindow : public QWidget, public MirrorWindow {
 public:
  ChangePasswordWindow(AppCore& app, ServiceSubsystem& service);
  void sync() override;

  MaskedEdit* currentField() const { return current_; }
  MaskedEdit* newField() const { return fresh_; }
  MaskedEdit* confirmField() const { return confirm_; }
  QPushButton* changeButton() const { return change_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppCore& app_;
  ServiceSubsystem& service_;
  MaskedEdit* current_;
  MaskedEdit* fresh_;
  MaskedEdit* confirm_;
  QPushButton* change_;
};

// The port and auto-allow friend boxes write straight into the settings form; OK hands the form to
// appServiceSettingsOk.
class ServiceSettingsWindow : public QWidget, public MirrorWindow {
 public:
  ServiceSettingsWindow(AppCore& app, ServiceSubsystem& service);
  void sync() override;

  QLineEdit* portField() const { return port_; }
  QLineEdit* friendField() const { return friend_; }
  QPushButton* okButton() const { return ok_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppCore& app_;
  ServiceSubsystem& service_;
  QLineEdit* port_;
  QLineEdit* friend_;
  QPushButton* ok_;
};

}  // namespace nuvro
