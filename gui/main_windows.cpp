/*
 * Mirrors the window states kept in the application's UI state onto Qt widgets. windowSync copies
 * a state's title, visibility and raise request onto a widget, and attentionSync asks once for
 * attention for a shown window that has news. The Alert and About windows call windowSync from
 * their own sync. Their OK button and close box never hide the widget directly: each calls
 * windowHide on the state and then sync, so the widget hides only because its state says so.
 */
#include "gui/main_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/app_core.h"
#include "gui/window_place.h"

namespace nuvro {

void setTextIfChanged(QLineEdit* e, const std::string& text) {
  const QString q = QString::fromStdString(text);
  if (e->text() != q) e->setText(q);
}

void windowSync(QWidget* w, WindowState& s) {
  const QString title = QString::fromStdString(s.title);
  if (w->windowTitle() != title) w->setWindowTitle(title);
  // The "nuvroPlaced" property marks a widget that has already been placed, so only its first
  // showing is positioned and later showings keep wherever the user moved it.
  if (s.visible && !w->property("nuvroPlaced").toBool()) {
    // First showing: cascade the tool windows instead of stacking them all in
    // the top-left corner, and keep each where it is placed by the rule.
    static int cascade = 0;
    // The static counter is shared by every widget and rises once per first showing, so offsets
    // run 0, 30, … 270 and then wrap. For example, the third window gets a step of 60 and lands at
    // (100, 100), while the eleventh lands at (40, 40) again.
    const int step = 30 * (cascade++ % 10);
    windowPlace(w, 40 + step, 40 + step, 0);
    w->setProperty("nuvroPlaced", true);
  }
  if (w->isVisible() != s.visible) w->setVisible(s.visible);
  if (s.visible && s.raiseRequested) {
    // Brought forward from the task bar too, not only from behind others.
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->raise();
    w->activateWindow();
  }
  // The request is cleared even for a hidden window, so it is dropped rather than saved for a
  // later showing.
  s.raiseRequested = false;
}

void attentionSync(QWidget* w, bool& flash, bool& alerted) {
  if (!flash || !w->isVisible()) return;
  // Being the active window counts as seeing the news; clearing `alerted` lets the next news alert
  // again.
  if (w->isActiveWindow()) {
    flash = false;
    alerted = false;
  } else if (!alerted) {
    QApplication::alert(w);
    alerted = true;
  }
}

AlertWindow::AlertWindow(AppCore& app) : app_(app), text_(new QTextEdit(this)) {
  text_->setReadOnly(true);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, [this] {
    windowHide(app_.ui, app_.ui.alerts.win);
    sync();
  });
  const auto& s = app_.ui.alerts.win;
  resize(s.width, s.height);
}

void AlertWindow::sync() {
  const AlertWindowState& a = app_.ui.alerts;
  // The text is rebuilt when lines were dropped from the front since the last showing, or when the
  // total shrank (the text was cleared).
  if (a.dropped != shownDropped_ || a.total() < shownTotal_) {
    // The oldest lines went (or the text was cleared): show it afresh.
    text_->setPlainText(QString::fromStdString(a.text));
    text_->moveCursor(QTextCursor::End);
  } else if (a.total() > shownTotal_) {
    QTextCursor c(text_->document());
    c.movePosition(QTextCursor::End);
    // Otherwise only the tail is appended: the last total() - shownTotal_ characters of the text.
    // For example, if 100 were shown and the total is now 120, the last 20 characters are
    // inserted.
    c.insertText(QString::fromStdString(a.text.substr(a.text.size() - (a.total() - shownTotal_))));
    text_->moveCursor(QTextCursor::End);
  }
  shownDropped_ = a.dropped;
  shownTotal_ = a.total();
  windowSync(this, app_.ui.alerts.win);
}

void AlertWindow::closeEvent(QCloseEvent* e) {
  // Ignored so that Qt does not close the widget itself; the state is hidden and the widget
  // follows on sync.
  e->ignore();
  windowHide(app_.ui, app_.ui.alerts.win);
  sync();
}

AboutWindow::AboutWindow(AppCore& app) : app_(app) {
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      "<b>NuvroApp</b><br>Share your desktop, view and control remote desktops, "
      "and keep in touch through NuvroCity.");
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignRight);
  connect(ok, &QPushButton::clicked, this, [this] {
    windowHide(app_.ui, app_.ui.about.win);
    sync();
  });
  const auto& s = app_.ui.about.win;
  resize(s.width, s.height);
}

void AboutWindow::sync() { windowSync(this, app_.ui.about.win); }

void AboutWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  windowHide(app_.ui, app_.ui.about.win);
  sync();
}

}  // namespace nuvro
