// The Qt mirror of the "Remote Desktops" window (view/remote_desktops.h).
#pragma once

#include <QWidget>
#include <array>

#include "view/remote_desktops.h"

class QComboBox;
class QLabel;
class QPushButton;

#include "gui/window_registry.h"

namespace nuvro {

struct AppCore;
struct ViewSubsystem;

// Holds kRemoteDesktopsRows rows that are built once. sync rewrites their text, list choices and
// visibility from the form; it never adds or removes widgets.
class RemoteDesktopsWindow : public QWidget, public MirrorWindow {
 public:
  RemoteDesktopsWindow(AppCore& app, ViewSubsystem& view);
  void sync() override;

  // These accessors index std::array without a bounds check, so row must be below
  // kRemoteDesktopsRows.
  QLabel* userLabel(std::size_t row) const { return users_[row]; }
  QLabel* typeLabel(std::size_t row) const { return types_[row]; }
  QComboBox* colourList(std::size_t row) const { return colours_[row]; }
  QComboBox* zoomList(std::size_t row) const { return zooms_[row]; }
  QComboBox* scrollList(std::size_t row) const { return scrolls_[row]; }
  QPushButton* disconnectButton(std::size_t row) const { return buttons_[row]; }
  QPushButton* okButton() const { return ok_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppCore& app_;
  ViewSubsystem& view_;
  // Each array has one entry per row, all null until the constructor fills them. Each widget is a
  // child of this window, which deletes it.
  std::array<QLabel*, kRemoteDesktopsRows> users_{};
  std::array<QLabel*, kRemoteDesktopsRows> types_{};
  std::array<QComboBox*, kRemoteDesktopsRows> colours_{};
  std::array<QComboBox*, kRemoteDesktopsRows> zooms_{};
  std::array<QComboBox*, kRemoteDesktopsRows> scrolls_{};
  std::array<QPushButton*, kRemoteDesktopsRows> buttons_{};
  QPushButton* ok_ = nullptr;
};

}  // namespace nuvro
