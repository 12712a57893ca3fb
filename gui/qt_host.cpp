#include "gui/qt_host.h"

#include <QApplication>

#include "app/app_state.h"
#include "app/tick.h"
#include "gui/connection_options_window.h"
#include "gui/profiles_window.h"
#include "gui/remote_desktops_window.h"
#include "gui/share_options_window.h"
#include "gui/share_window.h"
#include "gui/view_dialog_window.h"
#include "gui/view_window.h"
#include "gui/viewers_window.h"
#include "gui/windows.h"

namespace nuvro {

QtHost::QtHost() = default;
QtHost::~QtHost() = default;

void QtHost::createWindows(AppState& app) {
  // Created once, hidden, in the application's fixed order; never destroyed
  // before exit.
  about_ = std::make_unique<AboutWindow>(app);
  sharing_ = std::make_unique<ShareWindow>(app);
  shareOptions_ = std::make_unique<ShareOptionsWindow>(app);
  connectionOptions_ = std::make_unique<ConnectionOptionsWindow>(app);
  viewers_ = std::make_unique<ViewersWindow>(app);
  viewDialog_ = std::make_unique<ViewDialogWindow>(app);
  profiles_ = std::make_unique<ProfilesWindow>(app);
  remoteDesktops_ = std::make_unique<RemoteDesktopsWindow>(app);
  alerts_ = std::make_unique<AlertWindow>(app);
  friends_ = std::make_unique<FriendsWindow>(app);
  menuRevision_ = app.ui.imMenuRevision;
  app.viewerUi = std::make_unique<QtViewerUi>(app);
}

void QtHost::startTickTimer(AppState& app) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(static_cast<int>(kTickPeriod.count()));
  QObject::connect(&timer_, &QTimer::timeout, [this, &app] {
    guiTick(app);
    sync(app);
  });
  timer_.start();
  sync(app);
}

void QtHost::sync(AppState& app) {
  if (app.ui.revision == syncedRevision_) return;
  syncedRevision_ = app.ui.revision;
  if (friends_ && menuRevision_ != app.ui.imMenuRevision) {
    friends_->rebuildMenus();
    menuRevision_ = app.ui.imMenuRevision;
  }
  if (about_) about_->sync();
  if (sharing_) sharing_->sync();
  if (shareOptions_) shareOptions_->sync();
  if (connectionOptions_) connectionOptions_->sync();
  if (viewers_) viewers_->sync();
  if (viewDialog_) viewDialog_->sync();
  if (profiles_) profiles_->sync();
  if (remoteDesktops_) remoteDesktops_->sync();
  if (alerts_) alerts_->sync();
  if (friends_) friends_->sync();
}

int QtHost::runMessageLoop(AppState& app) {
  if (app.quitRequested.load()) return 0;
  QApplication::exec();
  return 0;
}

void QtHost::quit(AppState&) {
  timer_.stop();
  // exit(), not quit(): Qt 6's quit() first sends close events to the windows,
  // and closing the friends window asks the quit question again.
  QApplication::exit(0);
}

}  // namespace nuvro
