// The Qt mirror of the "Share Options" window. Behaviour lives in
// share/share_options.h; this class shows the state and forwards actions.
#pragma once

#include <QWidget>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;

#include "gui/window_registry.h"

namespace nuvro {

struct AppCore;
struct ShareSubsystem;

class ShareOptionsWindow : public QWidget, public MirrorWindow {
 public:
  ShareOptionsWindow(AppCore& app, ShareSubsystem& share);
  void sync() override;

  QCheckBox* box(std::size_t i) const { return boxes_[i]; }
  QLineEdit* computerNameField() const { return computerName_; }
  QLineEdit* wanUserField() const { return wanUser_; }
  QLineEdit* wanPasswordField() const { return wanPassword_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void okClicked();
  void cancelClicked();

  AppCore& app_;
  ShareSubsystem& share_;
  std::vector<QCheckBox*> boxes_;
  QLineEdit* wanUser_;
  QLineEdit* wanPassword_;
  QLineEdit* computerName_;
  QPushButton* cancel_;
  QPushButton* ok_;
};

}  // namespace nuvro
