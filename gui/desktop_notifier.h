// Desktop notifications through the freedesktop notification service on the
// session's D-Bus (what GNOME, KDE, Xfce and notification daemons such as
// dunst provide).
#pragma once

#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/notifier.h"

class QDBusConnection;
class QDBusMessage;

namespace nuvro {

class DesktopNotifier : public Notifier {
 public:
  // `busAddress` names a bus to use instead of the session's (tests).
  explicit DesktopNotifier(QString busAddress = {});
  // Takes back what still shows under a tag: it spoke of this process (an
  // answer still awaited is waited for, briefly).
  ~DesktopNotifier() override;
  bool notify(const std::string& summary, const std::string& body) override;
  bool notifyAs(const std::string& tag, const std::string& summary,
                const std::string& body) override;
  void withdraw(const std::string& tag) override;
  // Whether the desktop has answered that it shows what was said under `tag`.
  bool showing(const std::string& tag) const;

 private:
  // The desktop's id of what shows under a tag, once its answer came; `call`
  // names the Notify whose answer is still awaited (0: none), `pending` is it.
  struct Shown {
    std::uint64_t call = 0;
    std::uint32_t id = 0;
    std::optional<QDBusPendingCall> pending;
  };
  QDBusConnection bus() const;
  bool serviceAnswers(QDBusConnection& bus) const;
  QDBusMessage notifyMessage(const std::string& summary, const std::string& body,
                             std::uint32_t replaces) const;
  void close(std::uint32_t id, bool wait);
  void answered(const std::string& tag, std::uint64_t call, std::uint32_t id);

  QString connectionName_;
  std::map<std::string, Shown> shown_;
  std::uint64_t calls_ = 0;
  // The receiver of the desktop's answers: goes before the map they update.
  std::unique_ptr<QObject> answers_ = std::make_unique<QObject>();
};

}  // namespace nuvro
