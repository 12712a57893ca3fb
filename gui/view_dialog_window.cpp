/*
 * Drives the connect dialog. Four plain fields are bound to form strings through bindPlainField,
 * which filters each edit. The password uses a MaskedEdit that reaches the form's password field
 * through a lambda. The buttons open profiles, call the optional connection-options callback, hide
 * the window or start viewConnect. sync mirrors the form, including its busy state. It then syncs
 * the owned connecting window and applies any pending focus request once.
 */
#include "gui/view_dialog_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "app/app_core.h"
#include "app/menus.h"
#include "app/subsystems.h"
#include "app/view_control.h"
#include "gui/connecting_window.h"
#include "gui/main_windows.h"
#include "gui/masked_edit.h"
#include "gui/menu_bar.h"
#include "view/profiles.h"

namespace nuvro {

namespace {

// The single place that locates the dialog's form inside the view subsystem.
ViewDialogState& form(ViewSubsystem& view) { return view.windows.viewDialog.form; }

}  // namespace

ViewDialogWindow::ViewDialogWindow(AppCore& app, ViewSubsystem& view)
    : app_(app),
      view_(view),
      profileName_(new QLineEdit),
      address_(new QLineEdit),
      port_(new QLineEdit),
      user_(new QLineEdit),
      password_(new MaskedEdit([&view]() -> MaskedField& { return form(view).password; },
                               kViewHeldPasswordMax)),
      remember_(new QCheckBox("Remember This Password")),
      autoDetect_(new QPushButton("AutoDetect LAN")),
      chooseProfile_(new QPushButton("Choose Profile")),
      options_(new QPushButton("Options")),
      cancel_(new QPushButton("Cancel")),
      connect_(new QPushButton(kConnectButtonText)),
      connecting_(std::make_unique<ConnectingWindow>(app, view, this, [this] { sync(); })) {
  // LAN auto-detection does not exist in this build yet.
  autoDetect_->setEnabled(false);
  autoDetect_->setToolTip("LAN detection is not available yet.");

  bindPlainField(profileName_, ViewField::ProfileName, &ViewDialogState::profileName);
  bindPlainField(address_, ViewField::Address, &ViewDialogState::address);
  bindPlainField(port_, ViewField::Port, &ViewDialogState::port);
  bindPlainField(user_, ViewField::User, &ViewDialogState::user);

  password_->setProperty(kTagProperty, kNoEditTag);

  auto* top = new QHBoxLayout;
  top->addWidget(autoDetect_);
  top->addWidget(chooseProfile_);
  auto* fields = new QFormLayout;
  fields->addRow("Current Profile:", profileName_);
  fields->addRow("Desktop Address:", address_);
  fields->addRow("Desktop Port:", port_);
  fields->addRow("Desktop Username:", user_);
  fields->addRow("Desktop Password:", password_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(options_);
  bottom->addStretch();
  bottom->addWidget(cancel_);
  bottom->addWidget(connect_);
  connect_->setDefault(true);  // Enter connects
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(fields);
  layout->addWidget(remember_);
  layout->addStretch();
  layout->addLayout(bottom);

  connect(remember_, &QCheckBox::clicked, this, [this](bool on) { form(view_).remember = on; });
  connect(chooseProfile_, &QPushButton::clicked, this, [this] {
    profilesOpen(view_.windows.profiles.form, form(view_), app_.prefs);
    windowShow(app_.ui, view_.windows.profiles.win);
    sync();
  });
  connect(options_, &QPushButton::clicked, this, [this] {
    // Options does nothing when no callback has been set.
    if (view_.openConnectionOptions) view_.openConnectionOptions();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { hideWindow(); });
  connect(connect_, &QPushButton::clicked, this, [this] {
    // viewConnect reads and updates the form; sync then shows the busy state and button text it
    // sets.
    viewConnect(app_, view_);
    sync();
  });

  const auto& s = view_.windows.viewDialog.win;
  setFixedSize(s.width, s.height);
}

// The destructor is defined here, where ConnectingWindow is a complete type, as the unique_ptr
// deleter requires.
ViewDialogWindow::~ViewDialogWindow() = default;

void ViewDialogWindow::bindPlainField(QLineEdit* e, ViewField f,
                                      std::string ViewDialogState::*field) {
  // The widget's length limit comes from the same field rule as the filter.
  e->setMaxLength(static_cast<int>(viewFieldMax(f)));
  // Typed and pasted text alike: refused characters simply do not appear.
  connect(e, &QLineEdit::textEdited, this, [this, e, f, field](const QString& t) {
    std::string& value = form(view_).*field;
    const std::string typed = t.toStdString();
    value = viewFieldFilter(f, typed);
    // When the filter kept everything, the field and its caret are left untouched.
    if (value == typed) return;
    const QString kept = QString::fromStdString(value);
    // The caret moves back by the number of characters dropped. Worked example: if "ab#c" is typed
    // with the caret at 3 and the filter drops one character, "abc" is kept and the caret goes to
    // 3 - (4 - 3) = 2.
    const int caret = e->cursorPosition() - static_cast<int>(t.size() - kept.size());
    e->setText(kept);
    // The caret is clamped at 0 in case more was dropped than stood before it.
    e->setCursorPosition(std::max(caret, 0));
  });
}

void ViewDialogWindow::hideWindow() {
  windowHide(app_.ui, view_.windows.viewDialog.win);
  sync();
}

void ViewDialogWindow::sync() {
  ViewDialogState& f = form(view_);
  setTextIfChanged(profileName_, f.profileName);
  setTextIfChanged(address_, f.address);
  setTextIfChanged(port_, f.port);
  setTextIfChanged(user_, f.user);
  password_->showField();
  remember_->setChecked(f.remember);
  connect_->setText(QString::fromStdString(f.connectText));
  // While a connect is busy, neither Cancel nor Connect can be pressed.
  cancel_->setEnabled(!f.connectBusy);
  connect_->setEnabled(!f.connectBusy);
  windowSync(this, view_.windows.viewDialog.win);
  // The connecting window is synced after this window's own state has been applied.
  connecting_->sync();
  // A focus request is used once and then reset to None, so later syncs do not take the focus
  // again. User focuses the user field, and any other request focuses the password.
  if (f.focusRequest != ViewFocus::None) {
    (f.focusRequest == ViewFocus::User ? user_ : password_)->setFocus();
    f.focusRequest = ViewFocus::None;
  }
}

void ViewDialogWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  hideWindow();
}

}  // namespace nuvro
