/*
 * Mirrors the Advanced Sharing Method form and the account table. Text edits are filtered into the
 * form and written straight back, so refused input vanishes as it is typed. List selection and the
 * New, Delete and Move buttons run through act, which calls the account logic and then syncs. The
 * Share button's result decides whether the window hides. sync rebuilds the user list only when
 * the names differ, and it enables controls from the sharing state.
 */
#include "gui/share_window.h"

#include "app/share_control.h"
#include "app/sharing_watch.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolTip>
#include <QVBoxLayout>
#include <initializer_list>
#include <iostream>

#include "app/app_core.h"
#include "app/menus.h"
#include "app/subsystems.h"
#include "base/text_util.h"
#include "gui/main_windows.h"
#include "gui/menu_bar.h"

namespace nuvro {

ShareWindow::ShareWindow(AppCore& app, ShareSubsystem& share)
    : app_(app),
      sharing_(share),
      fallbackDialogs_(std::cerr),
      computerName_(new QLineEdit),
      address_(new QLabel),
      port_(new QLineEdit),
      users_(new QListWidget),
      newUser_(new QPushButton("New User")),
      deleteUser_(new QPushButton("Delete User")),
      moveUp_(new QPushButton("Move Up")),
      moveDown_(new QPushButton("Move Down")),
      password_(new QLineEdit),
      administrator_(new QCheckBox("Make This User An Administrator")),
      disable_(new QCheckBox("Disable This User")),
      cancel_(new QPushButton("Cancel")),
      share_(new QPushButton("Share")),
      stopSharing_(new QPushButton("Stop Sharing")) {
  computerName_->setMaxLength(static_cast<int>(kMaxAccountText));
  // A port number has at most five digits (65535).
  port_->setMaxLength(5);
  password_->setMaxLength(static_cast<int>(kMaxAccountText));
  password_->setEchoMode(QLineEdit::Password);
  password_->setProperty(kTagProperty, kNoEditTag);

  auto* host = new QFormLayout;
  host->addRow("Computer Name:", computerName_);
  host->addRow("Desktop Address:", address_);
  host->addRow("Desktop Port:", port_);

  auto* listButtons = new QVBoxLayout;
  // The list buttons stack at the top, and the stretch takes up the space below them.
  for (QPushButton* b : {newUser_, deleteUser_, moveUp_, moveDown_}) listButtons->addWidget(b);
  listButtons->addStretch();
  auto* accounts = new QHBoxLayout;
  accounts->addWidget(users_);
  accounts->addLayout(listButtons);

  auto* user = new QFormLayout;
  user->addRow("Desktop Password:", password_);

  // The option windows have no menu item; they open from here.
  auto* shareOptions = new QPushButton("Share Options...");
  auto* connectionOptions = new QPushButton("Connection Options...");
  // Each options window is opened through the share control functions; this window does not sync
  // afterwards.
  connect(shareOptions, &QPushButton::clicked, this, [this] { shareOptionsOpen(app_, sharing_); });
  connect(connectionOptions, &QPushButton::clicked, this,
          [this] { connectionOptionsOpen(app_, sharing_); });
  auto* options = new QHBoxLayout;
  options->addWidget(shareOptions);
  options->addWidget(connectionOptions);
  options->addStretch();
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(stopSharing_);
  bottom->addStretch();
  bottom->addWidget(cancel_);
  bottom->addWidget(share_);
  share_->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(host);
  layout->addWidget(new QLabel("Desktop Usernames:"));
  layout->addLayout(accounts);
  layout->addLayout(user);
  layout->addWidget(administrator_);
  layout->addWidget(disable_);
  layout->addLayout(options);
  layout->addLayout(bottom);

  ShareWindowState& f = sharing_.windows.sharing.form;
  connect(computerName_, &QLineEdit::textEdited, this, [this, &f](const QString& t) {
    // The name is stored in kMaxAccountText bytes: cut between characters
    // here, where the user sees it, rather than silently when it is saved.
    const std::string typed = t.toStdString();
    f.computerName = std::string(utf8Prefix(typed, kMaxAccountText));
    // The form now holds a shorter string than was typed, so the field is rewritten to match. A
    // tooltip then appears at the field's bottom-left corner, where mapToGlobal of (0, height)
    // places it.
    if (f.computerName.size() < typed.size()) {
      setTextIfChanged(computerName_, f.computerName);
      QToolTip::showText(computerName_->mapToGlobal(QPoint(0, computerName_->height())),
                         QString::fromStdString(textCutNote(kMaxAccountText)), computerName_);
    }
  });
  connect(port_, &QLineEdit::textEdited, this, [this, &f](const QString& t) {
    // Only what the port filter keeps is stored and shown, so a refused character never appears in
    // the field.
    f.port = sharePortFilter(t.toStdString());
    setTextIfChanged(port_, f.port);
  });
  connect(password_, &QLineEdit::textEdited, this, [this, &f](const QString& t) {
    const std::string typed = t.toStdString();
    // Only the filtered text is stored. The rule check runs on the raw typed text so the tooltip
    // can explain what was dropped.
    f.passwordField = sharePasswordFilter(typed);
    setTextIfChanged(password_, f.passwordField);
    // What the field refuses is said where the user types.
    if (!passwordTextAllowed(typed))
      QToolTip::showText(password_->mapToGlobal(QPoint(0, password_->height())),
                         QString::fromUtf8(kPasswordRuleText), password_);
  });
  connect(administrator_, &QCheckBox::clicked, this, [&f](bool on) { f.administratorBox = on; });
  connect(disable_, &QCheckBox::clicked, this, [&f](bool on) { f.disableBox = on; });
  // currentRowChanged also fires when sync changes the row; the signal blocker in sync stops that
  // from running a select.
  connect(users_, &QListWidget::currentRowChanged, this,
          [this, &f](int row) { act([&] { shareWindowSelect(f, env(), row); }); });
  connect(newUser_, &QPushButton::clicked, this,
          [this, &f] { act([&] { shareWindowNewUser(f, env()); }); });
  connect(deleteUser_, &QPushButton::clicked, this,
          [this, &f] { act([&] { shareWindowDeleteUser(f, env()); }); });
  connect(moveUp_, &QPushButton::clicked, this,
          [this, &f] { act([&] { shareWindowMove(f, env(), true); }); });
  connect(moveDown_, &QPushButton::clicked, this,
          [this, &f] { act([&] { shareWindowMove(f, env(), false); }); });
  connect(cancel_, &QPushButton::clicked, this, [this] { hideWindow(); });
  connect(share_, &QPushButton::clicked, this, [this] { shareClicked(); });
  connect(stopSharing_, &QPushButton::clicked, this, [this] {
    // Stopping goes through a confirmation; sync then shows whatever state results.
    appConfirmStopSharing(app_, sharing_);
    sync();
  });

  const auto& s = sharing_.windows.sharing.win;
  resize(s.width, s.height);
}

ShareWindowEnv ShareWindow::env() {
  // The environment bundles the account table, the preferences and whichever dialogs object is
  // available.
  Dialogs& d = app_.dialogs ? *app_.dialogs : fallbackDialogs_;
  return {sharing_.accounts, app_.prefs, d};
}

void ShareWindow::shareClicked() {
  // Saved closes the window. StartSharing and Refused keep it open and only resync, so the address
  // or the refusal becomes visible.
  switch (appShareButton(app_, sharing_)) {
    case ShareButtonResult::Saved:
      hideWindow();
      return;
    case ShareButtonResult::StartSharing:  // now listening: shows the address
    case ShareButtonResult::Refused:
      sync();
      return;
  }
}

void ShareWindow::hideWindow() {
  windowHide(app_.ui, sharing_.windows.sharing.win);
  sync();
}

void ShareWindow::sync() {
  const ShareWindowState& f = sharing_.windows.sharing.form;
  const AccountTable& t = sharing_.accounts;
  {
    // Without the blocker, clear and setCurrentRow would emit currentRowChanged and run
    // shareWindowSelect from inside sync.
    const QSignalBlocker block(users_);
    // Worked example: with three accounts whose names match the three items, nothing is cleared
    // and only the current row is set. A different count or any different name rebuilds the whole
    // list.
    bool same = users_->count() == static_cast<int>(t.accounts.size());
    for (int i = 0; same && i < users_->count(); ++i)
      same = users_->item(i)->text().toStdString() == t.accounts[static_cast<std::size_t>(i)].name;
    if (!same) {
      users_->clear();
      for (const ShareAccount& a : t.accounts) users_->addItem(QString::fromStdString(a.name));
    }
    // Row -1 leaves nothing selected when the table is empty.
    users_->setCurrentRow(t.accounts.empty() ? -1 : t.selected);
  }
  setTextIfChanged(computerName_, f.computerName);
  setTextIfChanged(port_, f.port);
  setTextIfChanged(password_, f.passwordField);
  administrator_->setChecked(f.administratorBox);
  disable_->setChecked(f.disableBox);
  address_->setText(QString::fromStdString(shareAddressText(f)));
  share_->setText(shareButtonText(f));

  // The account list, New, Delete, password and both boxes are enabled or disabled as one group.
  const bool accountsOn = shareAccountControlsEnabled(f);
  for (QWidget* w : std::initializer_list<QWidget*>{users_, newUser_, deleteUser_, password_,
                                                    administrator_, disable_})
    w->setEnabled(accountsOn);
  // Stop Sharing is usable only while the desktop is listening.
  stopSharing_->setEnabled(f.listening);
  // The host fields follow their own rule, separate from the account controls.
  computerName_->setEnabled(shareHostFieldsEnabled(f));
  port_->setEnabled(shareHostFieldsEnabled(f));

  windowSync(this, sharing_.windows.sharing.win);
}

void ShareWindow::closeEvent(QCloseEvent* e) {
  // The event is ignored so Qt does not close the widget; closing acts like Cancel.
  e->ignore();
  hideWindow();
}

}  // namespace nuvro
