// The tray entry while anyone views this desktop: its menu lists the viewers
// (each one disconnects that viewer), shows Connected Viewers and stops
// sharing. It mirrors the tray state the sharing logic keeps.
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

namespace nuvro {

struct AppState;

class SharingTray {
 public:
  explicit SharingTray(AppState& app);
  ~SharingTray();
  // Brings the icon and its menu in line with the tray state.
  void sync();
  const QMenu& menu() const { return menu_; }
  const QSystemTrayIcon& icon() const { return icon_; }

 private:
  AppState& app_;
  QMenu menu_;
  QSystemTrayIcon icon_;
  std::uint64_t shownRevision_ = ~0ull;
};

}  // namespace nuvro
