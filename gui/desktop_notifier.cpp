#include "gui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace nuvro {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

DesktopNotifier::DesktopNotifier(QString busAddress) {
  if (busAddress.isEmpty()) return;  // the session bus
  connectionName_ = QStringLiteral("nuvro-notifier-") + busAddress;
  QDBusConnection::connectToBus(busAddress, connectionName_);
}

DesktopNotifier::~DesktopNotifier() {
  if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

bool DesktopNotifier::notify(const std::string& summary, const std::string& body) {
  QDBusConnection bus =
      connectionName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connectionName_);
  if (!bus.isConnected() || !bus.interface()) return false;
  // Running, or started by the bus on the first call: either way it answers.
  QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon->isServiceRegistered(kService).value() &&
      !daemon->activatableServiceNames().value().contains(kService))
    return false;
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  m << QStringLiteral("NuvroApp") << 0u << QStringLiteral("preferences-desktop-remote-desktop")
    << QString::fromStdString(summary) << QString::fromStdString(body) << QStringList()
    << QVariantMap() << -1;
  // Not waited for: the GUI thread never blocks on the desktop's daemon.
  return bus.send(m);
}

}  // namespace nuvro
