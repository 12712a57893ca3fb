// The Qt toolkit host: creates the windows, runs guiTick from a 10 ms timer on
// the GUI thread and mirrors the window states after every tick.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "app/app_host.h"

namespace nuvro {

class AboutWindow;
class AlertWindow;
class FriendsWindow;
class ShareWindow;
class ShareOptionsWindow;
class ConnectionOptionsWindow;
class ViewersWindow;
class ViewDialogWindow;
class ProfilesWindow;
class RemoteDesktopsWindow;

class QtHost : public AppHost {
 public:
  QtHost();
  ~QtHost() override;

  void createWindows(AppState& app) override;
  void startTickTimer(AppState& app) override;
  int runMessageLoop(AppState& app) override;
  void quit(AppState& app) override;

  // Brings every widget in line with the window states.
  void sync(AppState& app);

  FriendsWindow* friendsWindow() const { return friends_.get(); }
  AlertWindow* alertWindow() const { return alerts_.get(); }
  ShareWindow* sharingWindow() const { return sharing_.get(); }
  ShareOptionsWindow* shareOptionsWindow() const { return shareOptions_.get(); }
  ConnectionOptionsWindow* connectionOptionsWindow() const { return connectionOptions_.get(); }
  ViewersWindow* viewersWindow() const { return viewers_.get(); }
  ViewDialogWindow* viewDialogWindow() const { return viewDialog_.get(); }
  ProfilesWindow* profilesWindow() const { return profiles_.get(); }
  RemoteDesktopsWindow* remoteDesktopsWindow() const { return remoteDesktops_.get(); }

 private:
  QTimer timer_;
  std::unique_ptr<AboutWindow> about_;
  std::unique_ptr<ShareWindow> sharing_;
  std::unique_ptr<ShareOptionsWindow> shareOptions_;
  std::unique_ptr<ConnectionOptionsWindow> connectionOptions_;
  std::unique_ptr<ViewersWindow> viewers_;
  std::unique_ptr<ViewDialogWindow> viewDialog_;
  std::unique_ptr<ProfilesWindow> profiles_;
  std::unique_ptr<RemoteDesktopsWindow> remoteDesktops_;
  std::unique_ptr<AlertWindow> alerts_;
  std::unique_ptr<FriendsWindow> friends_;
  std::uint64_t syncedRevision_ = ~0ull;
  std::uint64_t menuRevision_ = 0;
};

}  // namespace nuvro
