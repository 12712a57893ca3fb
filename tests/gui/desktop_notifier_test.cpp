// Desktop notifications go to the freedesktop notification service over a
// real D-Bus: a private bus daemon per test, and on it a small notification
// service of the test's own that records the calls it gets.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "gui/desktop_notifier.h"
#include "tests/support/child_process.h"

namespace nuvro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A bus of the test's own: anyone may own any name, and nothing can be
// started on demand, so only the service the test registers answers.
class PrivateBus {
 public:
  PrivateBus() {
    dir_ = fs::temp_directory_path() /
           ("nuvro-dbus-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.string()
        << "</listen>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    daemon_.start({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                   "--nofork", "--print-address"},
                  dir_ / "daemon.log");
    if (!daemon_.waitFor("unix:", 30000ms)) return;
    // The address is the first line once it is whole.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         address_.isEmpty() && std::chrono::steady_clock::now() < until;) {
      const std::string out = daemon_.output();
      const auto end = out.find('\n');
      if (end != std::string::npos)
        address_ = QString::fromStdString(out.substr(0, end));
      else
        ::usleep(20000);
    }
  }
  ~PrivateBus() {
    daemon_.stop(SIGTERM);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const QString& address() const { return address_; }

 private:
  static inline int serial_ = 0;
  fs::path dir_;
  test::ChildProcess daemon_;
  QString address_;
};

// Answers Notify as a notification daemon does (with an id: the call's
// number, or the one it replaces) and keeps what it was asked to show and to
// close.
class RecordingService : public QDBusVirtualObject {
 public:
  struct Call {
    QString app, icon, summary, body;
    int timeout = 0;
    uint replaces = 0;
  };
  QList<Call> calls;
  QList<uint> closed;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    const QList<QVariant> a = m.arguments();
    if (m.member() == QStringLiteral("CloseNotification") && a.size() == 1) {
      closed.push_back(a[0].toUInt());
      bus.send(m.createReply());
      return true;
    }
    if (m.member() != QStringLiteral("Notify") || a.size() != 8) return false;
    const uint replaces = a[1].toUInt();
    calls.push_back({a[0].toString(), a[2].toString(), a[3].toString(), a[4].toString(),
                     a[7].toInt(), replaces});
    const uint id = replaces != 0 ? replaces : static_cast<uint>(calls.size());
    bus.send(m.createReply(QVariant::fromValue(id)));
    return true;
  }
};

void processEventsUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(2000);
  }
}

TEST(DesktopNotifier, ANotificationReachesTheDesktopsNotificationService) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";

  const QString serviceConnection = QStringLiteral("test-notification-service");
  QDBusConnection service = QDBusConnection::connectToBus(bus.address(), serviceConnection);
  ASSERT_TRUE(service.isConnected());
  RecordingService recorder;
  ASSERT_TRUE(
      service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

  {
    DesktopNotifier notifier(bus.address());
    EXPECT_TRUE(notifier.notify("NuvroApp", "ann is viewing this desktop from 198.51.100.7"));
    processEventsUntil([&] { return !recorder.calls.isEmpty(); });
    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_EQ(recorder.calls[0].app, "NuvroApp");
    EXPECT_EQ(recorder.calls[0].summary, "NuvroApp");
    EXPECT_EQ(recorder.calls[0].body, "ann is viewing this desktop from 198.51.100.7");
    EXPECT_EQ(recorder.calls[0].timeout, -1);  // the desktop's own choice
  }
  service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  QDBusConnection::disconnectFromBus(serviceConnection);
}

TEST(DesktopNotifier, ATaggedNotificationIsTakenBackReplacedAndClosedOnTheWayOut) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  const QString serviceConnection = QStringLiteral("test-notification-service-2");
  QDBusConnection service = QDBusConnection::connectToBus(bus.address(), serviceConnection);
  ASSERT_TRUE(service.isConnected());
  RecordingService recorder;
  ASSERT_TRUE(
      service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
  const auto closedHas = [&](uint id) { return recorder.closed.contains(id); };

  {
    DesktopNotifier notifier(bus.address());
    // Shown (id 1), then taken back once the desktop has it.
    ASSERT_TRUE(notifier.notifyAs("viewer/0", "NuvroApp", "ann is viewing this desktop"));
    processEventsUntil([&] { return notifier.showing("viewer/0"); });
    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_EQ(recorder.calls[0].body, "ann is viewing this desktop");
    notifier.withdraw("viewer/0");
    EXPECT_FALSE(notifier.showing("viewer/0"));
    processEventsUntil([&] { return closedHas(1); });
    EXPECT_EQ(recorder.closed, QList<uint>{1});

    // Taken back before the desktop even answered (id 2): closed when it does.
    ASSERT_TRUE(notifier.notifyAs("viewer/1", "NuvroApp", "bob is viewing this desktop"));
    notifier.withdraw("viewer/1");
    processEventsUntil([&] { return closedHas(2); });
    EXPECT_EQ(recorder.closed, (QList<uint>{1, 2}));

    // Withdrawing what is not shown, or twice, asks the desktop nothing.
    notifier.withdraw("viewer/1");
    notifier.withdraw("nobody");

    // Said again under a tag whose id is known: replaced in place.
    ASSERT_TRUE(notifier.notifyAs("viewer/2", "NuvroApp", "cid is viewing this desktop"));
    processEventsUntil([&] { return notifier.showing("viewer/2"); });
    ASSERT_TRUE(notifier.showing("viewer/2"));
    ASSERT_TRUE(notifier.notifyAs("viewer/2", "NuvroApp", "cid is viewing this desktop again"));
    EXPECT_FALSE(notifier.showing("viewer/2")) << "until the desktop answers again";
    processEventsUntil([&] { return notifier.showing("viewer/2"); });
    ASSERT_EQ(recorder.calls.size(), 4);
    EXPECT_EQ(recorder.calls[3].replaces, 3u);
    EXPECT_EQ(recorder.closed, (QList<uint>{1, 2})) << "replaced, not closed";
  }
  // The notifier went (the program quits): what it still showed goes too.
  processEventsUntil([&] { return closedHas(3); });
  EXPECT_EQ(recorder.closed, (QList<uint>{1, 2, 3}));

  service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  QDBusConnection::disconnectFromBus(serviceConnection);
}

TEST(DesktopNotifier, WithoutANotificationServiceItSaysItCouldNot) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  DesktopNotifier onBus(bus.address());
  EXPECT_FALSE(onBus.notify("NuvroApp", "ann is viewing this desktop"));

  // No bus at all: a closed socket.
  DesktopNotifier nowhere(QStringLiteral("unix:path=/nonexistent/nuvro-test-bus"));
  EXPECT_FALSE(nowhere.notify("NuvroApp", "ann is viewing this desktop"));
}

}  // namespace
}  // namespace nuvro
