// The Qt mirror of the "Advanced Sharing Method" window. All behaviour lives
// in share/share_window.h; this class only shows the state and forwards the
// user's actions to it.
#pragma once

#include <QWidget>

#include "platform/dialogs.h"
#include "share/share_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

#include "gui/window_registry.h"

namespace nuvro {

struct AppCore;
struct ShareSubsystem;

class ShareWindow : public QWidget, public MirrorWindow {
 public:
  ShareWindow(AppCore& app, ShareSubsystem& share);
  void sync() override;

  QListWidget* userList() const { return users_; }
  QLineEdit* passwordField() const { return password_; }
  QPushButton* shareButton() const { return share_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  ShareWindowEnv env();
  // Runs one action of the window, then shows its outcome.
  template <typename F>
  void act(F&& f) {
    f();
    sync();
  }
  void shareClicked();
  void hideWindow();

  AppCore& app_;
  ShareSubsystem& sharing_;
  LoggingDialogs fallbackDialogs_;
  QLineEdit* computerName_;
  QLabel* address_;
  QLineEdit* port_;
  QListWidget* users_;
  QPushButton* newUser_;
  QPushButton* deleteUser_;
  QPushButton* moveUp_;
  QPushButton* moveDown_;
  QLineEdit* password_;
  QCheckBox* administrator_;
  QCheckBox* disable_;
  QPushButton* cancel_;
  QPushButton* share_;
  QPushButton* stopSharing_;
};

}  // namespace nuvro
