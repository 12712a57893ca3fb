#include "gui/connecting_window.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "app/app_core.h"
#include "app/subsystems.h"
#include "app/view_control.h"
#include "gui/main_windows.h"
#include "gui/window_place.h"

namespace nuvro {

namespace {

ViewConnectingWindowState& state(ViewSubsystem& view) { return view.windows.connecting; }

}  // namespace

ConnectingWindow::ConnectingWindow(AppCore& app, ViewSubsystem& view, QWidget* owner,
                                   std::function<void()> changed)
    : app_(app),
      view_(view),
      owner_(owner),
      changed_(std::move(changed)),
      text_(new QLabel),
      cancel_(new QPushButton(kViewConnectingCancel)) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  text_->setTextInteractionFlags(Qt::NoTextInteraction);
  cancel_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addStretch();
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
  const WindowState& s = state(view_).win;
  setFixedSize(s.width, s.height);
  // The end of Connect runs from an event of its own, not inside the tick's
  // timer event: Qt does not fire a timer again while its event runs, so a
  // message box opened there would stop the ticks until it closed.
  state(view_).toolkitFinishes = true;
}

void ConnectingWindow::cancel() {
  viewConnectCancel(app_, view_);
  sync();
  if (changed_) changed_();
}

void ConnectingWindow::sync() {
  ViewConnectingWindowState& s = state(view_);
  if (s.ended && !finishQueued_) {
    finishQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      finishQueued_ = false;
      // A cancel or another Connect meanwhile has taken care of it.
      if (!state(view_).ended) return;
      viewConnectEnded(app_, view_);
      sync();
      if (changed_) changed_();
    });
  }
  // A host name as long as a field takes is cut in the middle; the whole
  // text stays in the tooltip.
  const QString full = QString::fromStdString(s.text);
  const int room = width() - 24;
  const QString shown = text_->fontMetrics().elidedText(full, Qt::ElideMiddle, room);
  if (text_->text() != shown) text_->setText(shown);
  if (text_->toolTip() != full) text_->setToolTip(full);
  if (s.win.visible && !isVisible()) {
    // Each time over the middle of the window it belongs to, when that
    // shows, and kept above it (transient for it).
    if (owner_ != nullptr && owner_->isVisible()) {
      const QRect r = owner_->frameGeometry();
      windowPlace(this, r.x() + (r.width() - width()) / 2, r.y() + (r.height() - height()) / 2, 0);
      setProperty("nuvroPlaced", true);
      if (windowHandle() == nullptr) create();
      if (windowHandle() != nullptr && owner_->windowHandle() != nullptr)
        windowHandle()->setTransientParent(owner_->windowHandle());
    }
    s.win.raiseRequested = true;
  }
  windowSync(this, s.win);
  // Windows that show just after it (the login window at start-up) must not
  // hide it: once they have shown, it and its dialog come back on top, once
  // per connect.
  if (s.win.visible && !raisedAgain_) {
    raisedAgain_ = true;
    QTimer::singleShot(300, this, [this] {
      if (!isVisible()) return;
      if (owner_ != nullptr && owner_->isVisible()) owner_->raise();
      raise();
    });
  }
  if (!s.win.visible) raisedAgain_ = false;
}

void ConnectingWindow::closeEvent(QCloseEvent* e) {
  // The close box cancels, as "Cancel" does; the state hides the window.
  e->ignore();
  cancel();
}

void ConnectingWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    cancel();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace nuvro
