/*
 * Mirrors the share options form. Checkboxes are built from the kShareOptionBoxes table, and each
 * one writes its bool field in the form through a pointer to member. The three text fields copy
 * every edit into the form as it is typed. OK hands the form to appShareOptionsOk. Cancel and the
 * close box reload the form from the saved preferences and hide the window. sync writes the form
 * back into every widget.
 */
#include "gui/share_options_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_core.h"
#include "app/menus.h"
#include "app/share_control.h"
#include "app/subsystems.h"
#include "gui/main_windows.h"
#include "gui/menu_bar.h"
#include "share/accounts.h"

namespace nuvro {

ShareOptionsWindow::ShareOptionsWindow(AppCore& app, ShareSubsystem& share)
    : app_(app),
      share_(share),
      wanUser_(new QLineEdit),
      wanPassword_(new QLineEdit),
      computerName_(new QLineEdit),
      cancel_(new QPushButton("Cancel")),
      ok_(new QPushButton("OK")) {
  // The handlers capture this form by reference, so it must outlive the window.
  ShareOptionsState& f = share_.windows.shareOptions.form;
  auto* layout = new QVBoxLayout(this);
  for (const auto& b : kShareOptionBoxes) {
    // The box has no parent yet; it becomes a child of this window once the layout places it.
    auto* box = new QCheckBox(b.label);
    const auto field = b.field;
    // The field pointer is copied into the handler. clicked fires only on a user click, so
    // setChecked in sync never writes back.
    connect(box, &QCheckBox::clicked, this, [&f, field](bool on) { f.*field = on; });
    boxes_.push_back(box);
    layout->addWidget(box);
  }

  wanPassword_->setEchoMode(QLineEdit::Password);
  wanPassword_->setProperty(kTagProperty, kNoEditTag);
  computerName_->setMaxLength(static_cast<int>(kMaxAccountText));
  auto* fields = new QFormLayout;
  fields->addRow("Internet Auto Detect Username:", wanUser_);
  fields->addRow("Internet Auto Detect Password:", wanPassword_);
  fields->addRow("Computer Name:", computerName_);
  layout->addLayout(fields);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(cancel_);
  bottom->addWidget(ok_);
  ok_->setDefault(true);
  layout->addStretch();
  layout->addLayout(bottom);

  connect(wanUser_, &QLineEdit::textEdited, this,
          [&f](const QString& t) { f.wanUserName = t.toStdString(); });
  connect(wanPassword_, &QLineEdit::textEdited, this,
          [&f](const QString& t) { f.wanPassword = t.toStdString(); });
  connect(computerName_, &QLineEdit::textEdited, this,
          [&f](const QString& t) { f.computerName = t.toStdString(); });
  connect(ok_, &QPushButton::clicked, this, [this] { okClicked(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelClicked(); });

  const auto& s = share_.windows.shareOptions.win;
  resize(s.width, s.height);
}

void ShareOptionsWindow::okClicked() {
  // appShareOptionsOk decides what OK does with the form; sync then shows the outcome, including
  // whether the window stays visible.
  appShareOptionsOk(app_, share_);
  sync();
}

void ShareOptionsWindow::cancelClicked() {
  auto& w = share_.windows.shareOptions;
  // Unsaved edits are dropped by reloading the form from the preferences before the window hides.
  shareOptionsLoad(w.form, app_.prefs);
  windowHide(app_.ui, w.win);
  sync();
}

void ShareOptionsWindow::sync() {
  const ShareOptionsState& f = share_.windows.shareOptions.form;
  // Box i matches table entry i, because the constructor built the boxes in table order.
  for (std::size_t i = 0; i < boxes_.size(); ++i)
    boxes_[i]->setChecked(f.*kShareOptionBoxes[i].field);
  setTextIfChanged(wanUser_, f.wanUserName);
  setTextIfChanged(wanPassword_, f.wanPassword);
  setTextIfChanged(computerName_, f.computerName);
  windowSync(this, share_.windows.shareOptions.win);
}

void ShareOptionsWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  // Closing the window counts as Cancel.
  cancelClicked();
}

}  // namespace nuvro
