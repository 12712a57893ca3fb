// The tray entry while anyone views this desktop: its menu lists the viewers
// (each one disconnects that viewer), shows Connected Viewers and stops
// sharing. It mirrors the tray state the sharing logic keeps.
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

namespace nuvro {

struct AppCore;
struct ShareSubsystem;

class SharingTray {
 public:
  SharingTray(AppCore& app, ShareSubsystem& share);
  ~SharingTray();
  // Brings the icon and its menu in line with the tray state.
  void sync();
  const QMenu& menu() const { return menu_; }
  const QSystemTrayIcon& icon() const { return icon_; }

 private:
  AppCore& app_;
  ShareSubsystem& share_;
  QMenu menu_;
  QSystemTrayIcon icon_;
  std::uint64_t shownRevision_ = ~0ull;
};

}  // namespace nuvro
