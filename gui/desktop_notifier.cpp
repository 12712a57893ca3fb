#include "gui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace nuvro {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// Only on the way out does the GUI thread wait for the desktop, and briefly.
constexpr int kCloseWaitMs = 500;
constexpr int kNotifyAnswerMs = 2000;
}  // namespace

DesktopNotifier::DesktopNotifier(QString busAddress) {
  if (busAddress.isEmpty()) return;  // the session bus
  connectionName_ = QStringLiteral("nuvro-notifier-") + busAddress;
  QDBusConnection::connectToBus(busAddress, connectionName_);
}

DesktopNotifier::~DesktopNotifier() {
  answers_.reset();  // no answer may arrive half way through
  for (auto& [tag, shown] : shown_) {
    std::uint32_t id = shown.id;
    if (shown.call != 0 && shown.pending) {
      shown.pending->waitForFinished();
      const QDBusPendingReply<uint> reply = *shown.pending;
      if (reply.isValid()) id = reply.value();
    }
    if (id != 0) close(id, true);
  }
  if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

QDBusConnection DesktopNotifier::bus() const {
  return connectionName_.isEmpty() ? QDBusConnection::sessionBus()
                                   : QDBusConnection(connectionName_);
}

bool DesktopNotifier::serviceAnswers(QDBusConnection& bus) const {
  if (!bus.isConnected() || !bus.interface()) return false;
  // Running, or started by the bus on the first call: either way it answers.
  QDBusConnectionInterface* daemon = bus.interface();
  return daemon->isServiceRegistered(kService).value() ||
         daemon->activatableServiceNames().value().contains(kService);
}

QDBusMessage DesktopNotifier::notifyMessage(const std::string& summary, const std::string& body,
                                            std::uint32_t replaces) const {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  m << QStringLiteral("NuvroApp") << static_cast<uint>(replaces)
    << QStringLiteral("preferences-desktop-remote-desktop") << QString::fromStdString(summary)
    << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
  return m;
}

bool DesktopNotifier::notify(const std::string& summary, const std::string& body) {
  QDBusConnection b = bus();
  if (!serviceAnswers(b)) return false;
  // Not waited for: the GUI thread never blocks on the desktop's daemon.
  return b.send(notifyMessage(summary, body, 0));
}

bool DesktopNotifier::notifyAs(const std::string& tag, const std::string& summary,
                               const std::string& body) {
  if (tag.empty()) return notify(summary, body);
  QDBusConnection b = bus();
  if (!serviceAnswers(b)) return false;
  Shown& shown = shown_[tag];
  // A notification still showing under the tag is replaced in place; one
  // whose id is not known yet is closed when its answer comes.
  shown.call = ++calls_;
  const std::uint64_t call = shown.call;
  shown.pending = b.asyncCall(notifyMessage(summary, body, shown.id), kNotifyAnswerMs);
  auto* watcher = new QDBusPendingCallWatcher(*shown.pending, answers_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, answers_.get(),
                   [this, tag, call](QDBusPendingCallWatcher* w) {
                     const QDBusPendingReply<uint> reply = *w;
                     w->deleteLater();
                     answered(tag, call, reply.isValid() ? reply.value() : 0);
                   });
  return true;
}

void DesktopNotifier::answered(const std::string& tag, std::uint64_t call, std::uint32_t id) {
  const auto it = shown_.find(tag);
  if (it != shown_.end() && it->second.call == call) {
    it->second.call = 0;
    it->second.id = id;
    it->second.pending.reset();
    return;
  }
  // Withdrawn or replaced while the desktop was still answering.
  if (id != 0 && (it == shown_.end() || it->second.id != id)) close(id, false);
}

void DesktopNotifier::withdraw(const std::string& tag) {
  const auto it = shown_.find(tag);
  if (it == shown_.end()) return;
  if (it->second.id != 0) close(it->second.id, false);
  shown_.erase(it);  // an answer still awaited closes its own
}

bool DesktopNotifier::showing(const std::string& tag) const {
  const auto it = shown_.find(tag);
  return it != shown_.end() && it->second.call == 0 && it->second.id != 0;
}

void DesktopNotifier::close(std::uint32_t id, bool wait) {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, "CloseNotification");
  m << static_cast<uint>(id);
  QDBusConnection b = bus();
  if (!b.isConnected()) return;
  if (wait)
    b.call(m, QDBus::Block, kCloseWaitMs);  // the process is going: the message must leave first
  else
    b.send(m);
}

}  // namespace nuvro
