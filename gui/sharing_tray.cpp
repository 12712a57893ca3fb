/*
 * Shows a tray icon drawn in code, whose menu disconnects single viewers, opens Connected Viewers
 * or stops sharing. sync hides the icon whenever the tray state is not visible. Otherwise it
 * rebuilds the menu and tooltip only when the UI revision has changed since the last build, and
 * shows the icon.
 */
#include "gui/sharing_tray.h"

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include "app/app_core.h"
#include "app/share_control.h"
#include "app/sharing_watch.h"
#include "app/subsystems.h"

namespace nuvro {

namespace {

// A screen with a dot: "this desktop is being watched", drawn so that no
// icon theme is needed.
QIcon sharingIcon() {
  // A 32-by-32 pixmap with a transparent fill, so only the drawn screen and dot show.
  QPixmap p(32, 32);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(QColor(40, 40, 40), 2));
  g.setBrush(QColor(70, 130, 200));
  g.drawRoundedRect(QRectF(3, 5, 26, 18), 2, 2);
  g.drawLine(QPointF(16, 23), QPointF(16, 27));
  g.drawLine(QPointF(10, 28), QPointF(22, 28));
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(220, 40, 40));
  g.drawEllipse(QPointF(24, 9), 5, 5);
  return QIcon(p);
}

}  // namespace

SharingTray::SharingTray(AppCore& app, ShareSubsystem& share) : app_(app), share_(share) {
  icon_.setIcon(sharingIcon());
  icon_.setContextMenu(&menu_);
  // A left click opens the same menu: it is the only thing the icon does.
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &menu_, [this](auto reason) {
    // Trigger is a plain click; the context menu already handles the other click.
    if (reason == QSystemTrayIcon::Trigger) menu_.popup(QCursor::pos());
  });
}

// The icon is hidden on destruction so that it leaves the tray.
SharingTray::~SharingTray() { icon_.hide(); }

void SharingTray::sync() {
  const SharingTrayState& t = app_.ui.tray;
  if (!t.visible) {
    icon_.hide();
    return;
  }
  // shownRevision_ starts at ~0, so the first visible sync always builds the menu.
  if (shownRevision_ != app_.ui.revision) {
    shownRevision_ = app_.ui.revision;
    menu_.clear();
    for (const SharingTrayViewer& v : t.viewers) {
      const int slot = v.slot;
      // Each action keeps a copy of its viewer's slot, so it disconnects that viewer alone.
      menu_.addAction(QString::fromStdString("Disconnect " + v.label), &menu_,
                      [this, slot] { appSharingDisconnect(app_, share_, slot); });
    }
    menu_.addSeparator();
    menu_.addAction("Connected Viewers...", &menu_, [this] { viewersWindowOpen(app_, share_); });
    menu_.addAction("Stop Sharing", &menu_, [this] { appConfirmStopSharing(app_, share_); });
    icon_.setToolTip(QString::fromStdString(t.tooltip));
  }
  icon_.show();
}

}  // namespace nuvro
