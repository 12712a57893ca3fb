// The Qt mirror of the "Connection Options" window (share/share_options.h).
#pragma once

#include <QWidget>
#include <vector>

// Declares the Qt mirror of the connection options form: its check boxes, kept in table order,
// edit the form directly, and sync pushes form and window state back into them.
class QCheckBox;

#include "gui/window_registry.h"

namespace nuvro {

struct AppCore;
struct ShareSubsystem;

class ConnectionOptionsWindow : public QWidget, public MirrorWindow {
 public:
  ConnectionOptionsWindow(AppCore& app, ShareSubsystem& share);
  void sync() override;

  QCheckBox* box(std::size_t i) const { return boxes_[i]; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void close(bool save);

  AppCore& app_;
  ShareSubsystem& share_;
  std::vector<QCheckBox*> boxes_;
};

}  // namespace nuvro
