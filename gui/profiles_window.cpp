/*
 * Mirrors the Connection Profiles window: a list of profile names with buttons, each of which runs
 * a profile function on the view's profile form and the preferences. act runs the change, marks
 * the UI changed and calls sync, which rebuilds the list only when the names differ and then
 * reselects. Dialogs come from the application, or from a fallback that logs to standard error
 * when the application has none.
 */
#include "gui/profiles_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <iostream>

#include "app/app_core.h"
#include "app/subsystems.h"
#include "app/view_control.h"
#include "gui/main_windows.h"
#include "view/profiles.h"

namespace nuvro {

template <typename F>
void ProfilesWindow::act(F&& f) {
  // The change runs first and sync last, so the widget shows the state the action left, including
  // any change to the view dialog.
  f();
  uiChanged(app_.ui);
  sync();
}

ProfilesWindow::ProfilesWindow(AppCore& app, ViewSubsystem& view)
    : app_(app), view_(view), fallbackDialogs_(std::cerr), list_(new QListWidget) {
  auto* newProfile = new QPushButton("New Profile");
  auto* deleteProfile = new QPushButton("Delete Profile");
  auto* moveUp = new QPushButton("Move Up");
  auto* moveDown = new QPushButton("Move Down");
  auto* cancel = new QPushButton("Cancel");
  auto* switchButton = new QPushButton("Switch");
  auto* use = new QPushButton("Use");

  auto* listButtons = new QVBoxLayout;
  for (QPushButton* b : {newProfile, deleteProfile, moveUp, moveDown}) listButtons->addWidget(b);
  listButtons->addStretch();
  auto* middle = new QHBoxLayout;
  middle->addWidget(list_, 1);
  middle->addLayout(listButtons);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(cancel);
  bottom->addWidget(switchButton);
  bottom->addWidget(use);
  use->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(middle);
  layout->addLayout(bottom);

  // The button handlers hold these references, so the form structs must stay at the same address
  // for the window's life.
  ProfilesState& p = view_.windows.profiles.form;
  ViewDialogState& d = view_.windows.viewDialog.form;
  PrefsStore& prefs = app_.prefs;
  connect(list_, &QListWidget::currentRowChanged, this,
          [this, &p](int row) { act([&] { profileSelect(p, row); }); });
  connect(newProfile, &QPushButton::clicked, this,
          [this, &p, &prefs] { act([&] { profileNew(p, prefs, dialogs()); }); });
  connect(deleteProfile, &QPushButton::clicked, this,
          [this, &p, &d, &prefs] { act([&] { profileDelete(p, d, prefs, dialogs()); }); });
  connect(moveUp, &QPushButton::clicked, this,
          [this, &p, &prefs] { act([&] { profileMove(p, prefs, dialogs(), true); }); });
  connect(moveDown, &QPushButton::clicked, this,
          [this, &p, &prefs] { act([&] { profileMove(p, prefs, dialogs(), false); }); });
  connect(use, &QPushButton::clicked, this, [this, &p, &d, &prefs] {
    act([&] {
      // The window hides only when profileUse reports success; otherwise it stays open.
      if (profileUse(p, d, prefs, dialogs())) windowHide(app_.ui, view_.windows.profiles.win);
    });
  });
  connect(switchButton, &QPushButton::clicked, this, [this, &p, &d, &prefs] {
    act([&] {
      // A connection starts only when profileSwitch reports success.
      if (profileSwitch(p, d, prefs, dialogs())) viewConnect(app_, view_);
    });
  });
  connect(cancel, &QPushButton::clicked, this, [this] { hideWindow(); });

  const auto& s = view_.windows.profiles.win;
  resize(s.width, s.height);
}

Dialogs& ProfilesWindow::dialogs() { return app_.dialogs ? *app_.dialogs : fallbackDialogs_; }

void ProfilesWindow::hideWindow() {
  windowHide(app_.ui, view_.windows.profiles.win);
  sync();
}

void ProfilesWindow::sync() {
  const ProfilesState& p = view_.windows.profiles.form;
  {
    // The blocker keeps clear, addItem and setCurrentRow from emitting currentRowChanged, which
    // would call profileSelect through act and re-enter sync.
    const QSignalBlocker block(list_);
    // The count is compared first, then each name in order; a match leaves the items, and with
    // them the scroll position, untouched.
    bool same = list_->count() == static_cast<int>(p.names.size());
    for (int i = 0; same && i < list_->count(); ++i)
      same = list_->item(i)->text().toStdString() == p.names[static_cast<std::size_t>(i)];
    if (!same) {
      list_->clear();
      for (const std::string& n : p.names) list_->addItem(QString::fromStdString(n));
    }
    list_->setCurrentRow(p.selected);
  }
  windowSync(this, view_.windows.profiles.win);
}

void ProfilesWindow::closeEvent(QCloseEvent* e) {
  // Ignored so that the state, not Qt, hides the window.
  e->ignore();
  hideWindow();
}

}  // namespace nuvro
