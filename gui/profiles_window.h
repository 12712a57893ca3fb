// The Qt mirror of the "Connection Profiles" window (view/profiles.h).
#pragma once

#include <QWidget>

#include "platform/dialogs.h"

class QListWidget;
class QPushButton;

#include "gui/window_registry.h"

namespace nuvro {

struct AppCore;
struct ViewSubsystem;

class ProfilesWindow : public QWidget, public MirrorWindow {
 public:
  ProfilesWindow(AppCore& app, ViewSubsystem& view);
  void sync() override;

  QListWidget* profileList() const { return list_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  Dialogs& dialogs();
  // Runs one action; it may change the dialog too, so everything resyncs.
  template <typename F>
  void act(F&& f);
  void hideWindow();

  AppCore& app_;
  ViewSubsystem& view_;
  LoggingDialogs fallbackDialogs_;
  QListWidget* list_;
};

}  // namespace nuvro
