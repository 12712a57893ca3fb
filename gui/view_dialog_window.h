// The Qt mirror of "Advanced Viewing Method" (view/view_dialog.h). The
// password field is a MaskedEdit: it only ever shows bullets while the state
// holds the password.
#pragma once

#include <QWidget>
#include <memory>

#include "gui/masked_edit.h"
#include "view/view_dialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

#include "gui/window_registry.h"

namespace nuvro {

class ConnectingWindow;
struct AppCore;
struct ViewSubsystem;

class ViewDialogWindow : public QWidget, public MirrorWindow {
 public:
  ViewDialogWindow(AppCore& app, ViewSubsystem& view);
  ~ViewDialogWindow() override;
  void sync() override;

  QLineEdit* passwordField() const { return password_; }
  // "Connecting to HOST:PORT…" while Connect's connect runs.
  ConnectingWindow* connectingWindow() const { return connecting_.get(); }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void hideWindow();
  void bindPlainField(QLineEdit* e, ViewField f, std::string ViewDialogState::*field);

  AppCore& app_;
  ViewSubsystem& view_;
  QLineEdit* profileName_;
  QLineEdit* address_;
  QLineEdit* port_;
  QLineEdit* user_;
  MaskedEdit* password_;
  QCheckBox* remember_;
  QPushButton* autoDetect_;
  QPushButton* chooseProfile_;
  QPushButton* options_;
  QPushButton* cancel_;
  QPushButton* connect_;
  std::unique_ptr<ConnectingWindow> connecting_;
};

}  // namespace nuvro
