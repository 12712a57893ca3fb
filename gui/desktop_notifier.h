// Desktop notifications through the freedesktop notification service on the
// session's D-Bus (what GNOME, KDE, Xfce and notification daemons such as
// dunst provide).
#pragma once

#include <QString>

#include "platform/notifier.h"

namespace nuvro {

class DesktopNotifier : public Notifier {
 public:
  // `busAddress` names a bus to use instead of the session's (tests).
  explicit DesktopNotifier(QString busAddress = {});
  ~DesktopNotifier() override;
  bool notify(const std::string& summary, const std::string& body) override;

 private:
  QString connectionName_;
};

}  // namespace nuvro
