// The Qt mirror of the "Connected Viewers" window (share/viewers_window.h).
#pragma once

#include <QWidget>
#include <array>

#include "share/viewers_form.h"

class QLabel;
class QPushButton;

#include "gui/window_registry.h"

namespace nuvro {

struct AppCore;
struct ShareSubsystem;

class ViewersWindow : public QWidget, public MirrorWindow {
 public:
  ViewersWindow(AppCore& app, ShareSubsystem& share);
  void sync() override;

  QLabel* nameLabel(std::size_t row) const { return names_[row]; }
  QLabel* typeLabel(std::size_t row) const { return types_[row]; }
  QPushButton* disconnectButton(std::size_t row) const { return buttons_[row]; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppCore& app_;
  ShareSubsystem& share_;
  std::array<QLabel*, kViewerRows> names_{};
  std::array<QLabel*, kViewerRows> types_{};
  std::array<QPushButton*, kViewerRows> buttons_{};
};

}  // namespace nuvro
