// The Qt mirror of "Advanced Viewing Method" (view/view_dialog.h). The
// password field's keys are intercepted and decided by the logic, so the
// widget only ever shows bullets while the state holds the password.
#pragma once

#include <QWidget>

#include "view/view_dialog.h"

class QCheckBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

#include "gui/window_registry.h"

namespace nuvro {

struct AppState;

class ViewDialogWindow : public QWidget, public MirrorWindow {
 public:
  explicit ViewDialogWindow(AppState& app);
  void sync() override;

  QLineEdit* passwordField() const { return password_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void hideWindow();
  // Copies the widget's caret and selection into the state before a key.
  void takePasswordSelection();
  void showPassword();
  // Whether the password field's key was consumed here.
  bool passwordKey(QKeyEvent* k);
  void passwordPaste(const QString& text);
  void bindPlainField(QLineEdit* e, ViewField f, std::string ViewDialogState::*field);

  AppState& app_;
  QLineEdit* profileName_;
  QLineEdit* address_;
  QLineEdit* port_;
  QLineEdit* user_;
  QLineEdit* password_;
  QCheckBox* remember_;
  QPushButton* autoDetect_;
  QPushButton* chooseProfile_;
  QPushButton* options_;
  QPushButton* cancel_;
  QPushButton* connect_;
};

}  // namespace nuvro
