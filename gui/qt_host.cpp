#include "gui/qt_host.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMainWindow>
#include <QSessionManager>
#include <QThread>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/idle.h"
#include "app/menus.h"
#include "app/shutdown.h"
#include "app/tick.h"
#include "gui/dialog_keys.h"
#include "gui/menu_bar.h"
#include "gui/sharing_tray.h"
#include "gui/view_window.h"
#include "gui/window_registry.h"

namespace nuvro {

namespace {

// Ends every modal box and pop-up menu that runs a loop of its own, so that
// the code that opened it returns (a box answers as if cancelled: No, the
// default button) and the shutdown can run from the outermost loop.
void endModalLoops() {
  // Bounded: a widget that will not close is left to the loop's exit.
  for (int i = 0; i < 32; ++i) {
    QWidget* w = QApplication::activePopupWidget();
    if (w == nullptr) w = QApplication::activeModalWidget();
    if (w == nullptr) return;
    if (auto* d = qobject_cast<QDialog*>(w))
      d->reject();
    else
      w->close();
    if (w->isVisible()) w->hide();
  }
}

// Whether the GUI thread is inside a nested loop (a modal box's) rather
// than the application's own.
bool inNestedLoop() { return QThread::currentThread()->loopLevel() > 1; }

}  // namespace

QtHost::QtHost() = default;

QtHost::~QtHost() {
  tray_.reset();
  // The last created (the friends window with the menus) goes first.
  while (!windows_.empty()) windows_.pop_back();
}

void QtHost::createWindows(AppState& app) {
  // Created once, hidden, in the application's fixed order; never destroyed
  // before exit.
  std::map<WindowTag, QWidget*> byTag;
  for (const WindowKind& kind : windowRegistry()) {
    std::unique_ptr<QWidget> w = kind.make(app);
    // The registry guarantees the parent exists by now.
    QWidget* parent = kind.parent != nullptr ? byTag.at(kind.parent) : nullptr;
    if (kind.dialog)
      dialogBehaviour(w.get(), parent);  // a parent keeps it above (transient)
    else if (parent != nullptr)
      w->setParent(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint);
    byTag[kind.tag] = w.get();
    auto* mirror = dynamic_cast<MirrorWindow*>(w.get());
    windows_.push_back({std::move(w), mirror});
  }
  app.view.ui = std::make_unique<QtViewerUi>(app, app.view);
  tray_ = std::make_unique<SharingTray>(app, app.share);
}

void QtHost::startTickTimer(AppState& app) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(static_cast<int>(kTickPeriod.count()));
  QObject::connect(&timer_, &QTimer::timeout, [this, &app] {
    if (appStopSignalPending()) {
      // Not from inside a box's loop: the code that opened the box would go
      // on with everything torn down. The boxes end first, the shutdown
      // follows in the first tick of the application's own loop.
      if (inNestedLoop()) {
        endModalLoops();
      } else {
        appTakeStopSignal();
        appShutdown(app);  // saves, then ends the loop
        return;
      }
    }
    guiTick(app);
    sync(app);
    const int ms = static_cast<int>(appTickPeriod(app).count());
    if (timer_.interval() != ms) timer_.setInterval(ms);
    syncWakeNotifiers(app);
  });
  // What the user does, and windows that show or change, bring the 10 ms
  // ticks back at once.
  struct InputWatch : QObject {
    std::function<void()> wake;
    bool eventFilter(QObject* o, QEvent* e) override {
      switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::Show:
        case QEvent::WindowActivate:
          wake();
          break;
        default:
          break;
      }
      return QObject::eventFilter(o, e);
    }
  };
  auto watch = std::make_unique<InputWatch>();
  watch->wake = [this, &app] { speedUp(app); };
  qApp->installEventFilter(watch.get());
  inputWatch_ = std::move(watch);
  // The desktop session is ending (log out, shut down): what changed is
  // saved now, in case the session ends the process before it can quit.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, [&app](QSessionManager&) {
    if (!app.shutdownStarted) prefsSave(app.prefs, appPrefsPath(app));
  });
  timer_.start();
  sync(app);
}

void QtHost::watchStopSignals(AppState& app) {
  const int fd = appStopWakeFd();
  if (fd < 0 || stopWatch_) return;
  // A box opened from a tick holds that tick up (a timer does not fire into
  // its own handler), so the wake-up of the signal ends the boxes itself.
  stopWatch_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(stopWatch_.get(), &QSocketNotifier::activated, [this, &app] {
    appDrainStopWake();
    if (!appStopSignalPending()) return;
    endModalLoops();
    speedUp(app);
  });
}

void QtHost::speedUp(AppState& app) {
  appWake(app);
  const int fast = static_cast<int>(kTickPeriod.count());
  if (timer_.isActive() && timer_.interval() != fast) timer_.setInterval(fast);
}

// A connection waiting on a listening socket speeds the ticks up; the
// notifier rests until the next tick has accepted it.
void QtHost::syncWakeNotifiers(AppState& app) {
  const std::vector<int> fds = appWakeFds(app);
  for (auto it = wakeNotifiers_.begin(); it != wakeNotifiers_.end();) {
    if (std::find(fds.begin(), fds.end(), it->first) == fds.end())
      it = wakeNotifiers_.erase(it);
    else
      (it++)->second->setEnabled(true);
  }
  for (const int fd : fds) {
    if (wakeNotifiers_.count(fd)) continue;
    auto n = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QSocketNotifier* raw = n.get();
    QObject::connect(raw, &QSocketNotifier::activated, [this, &app, raw] {
      raw->setEnabled(false);
      speedUp(app);
    });
    wakeNotifiers_[fd] = std::move(n);
  }
}

void QtHost::sync(AppState& app) {
  // What the menus offer follows the login state, which can change while no
  // window does (the owner decides only which items are there).
  const std::vector<Menu> menus = menuBarBuild(app, MenuOwner::Login);
  std::vector<bool> enabled;
  for (const Menu& m : menus)
    for (const MenuItem& it : m.items) enabled.push_back(it.enabled);
  if (app.ui.revision == syncedRevision_ && enabled == menuEnabled_) return;
  syncedRevision_ = app.ui.revision;
  menuEnabled_ = std::move(enabled);
  for (const Entry& e : windows_) e.mirror->sync();
  if (tray_) tray_->sync();
  for (const Entry& e : windows_)
    if (auto* w = qobject_cast<QMainWindow*>(e.widget.get()); w && w->menuWidget())
      menuBarRefresh(w->menuBar(), menus);
}

int QtHost::runMessageLoop(AppState& app) {
  if (app.quitRequested.load()) return 0;
  appCatchStopSignals();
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
