// The Qt mirror of the connecting window (app.view.windows.connecting):
// "Connecting to HOST:PORT…" and "Cancel", shown above "Advanced Viewing
// Method" while the direct connect of its "Connect" runs. The dialog owns it
// and syncs it with itself.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace nuvro {

struct AppCore;
struct ViewSubsystem;

class ConnectingWindow : public QWidget {
 public:
  // `owner` is the window it stays above (it is not a child of it, so the
  // owner's controls stay its own); `changed` syncs the windows that a
  // cancel changes (the dialog).
  ConnectingWindow(AppCore& app, ViewSubsystem& view, QWidget* owner,
                   std::function<void()> changed);
  void sync();

  QPushButton* cancelButton() const { return cancel_; }
  QLabel* textLabel() const { return text_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void cancel();

  AppCore& app_;
  ViewSubsystem& view_;
  QWidget* owner_;
  bool finishQueued_ = false;
  bool raisedAgain_ = false;  // this connect's late raise is queued
  std::function<void()> changed_;
  QLabel* text_;
  QPushButton* cancel_;
};

}  // namespace nuvro
