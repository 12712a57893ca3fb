#include "gui/view_dialog_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <string>

#include "app/app_state.h"
#include "app/menus.h"
#include "app/view_control.h"
#include "gui/main_windows.h"
#include "gui/menu_bar.h"
#include "view/profiles.h"

namespace nuvro {

namespace {

constexpr QChar kBulletChar(0x2022);

ViewDialogState& form(AppState& app) { return app.view.windows.viewDialog.form; }

// Keys that only move the caret or select: the widget handles them itself.
bool caretOnly(QKeyEvent* k) {
  static constexpr QKeySequence::StandardKey kKeys[] = {
      QKeySequence::MoveToNextChar,
      QKeySequence::MoveToPreviousChar,
      QKeySequence::MoveToNextWord,
      QKeySequence::MoveToPreviousWord,
      QKeySequence::MoveToStartOfLine,
      QKeySequence::MoveToEndOfLine,
      QKeySequence::MoveToStartOfBlock,
      QKeySequence::MoveToEndOfBlock,
      QKeySequence::MoveToStartOfDocument,
      QKeySequence::MoveToEndOfDocument,
      QKeySequence::SelectNextChar,
      QKeySequence::SelectPreviousChar,
      QKeySequence::SelectNextWord,
      QKeySequence::SelectPreviousWord,
      QKeySequence::SelectStartOfLine,
      QKeySequence::SelectEndOfLine,
      QKeySequence::SelectStartOfBlock,
      QKeySequence::SelectEndOfBlock,
      QKeySequence::SelectStartOfDocument,
      QKeySequence::SelectEndOfDocument,
      QKeySequence::SelectAll,
      QKeySequence::Copy,
  };
  if (std::any_of(std::begin(kKeys), std::end(kKeys), [k](auto s) { return k->matches(s); }))
    return true;
  switch (k->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
      return true;
    default:
      return false;
  }
}

}  // namespace

ViewDialogWindow::ViewDialogWindow(AppState& app)
    : app_(app),
      profileName_(new QLineEdit),
      address_(new QLineEdit),
      port_(new QLineEdit),
      user_(new QLineEdit),
      password_(new QLineEdit),
      remember_(new QCheckBox("Remember This Password")),
      autoDetect_(new QPushButton("AutoDetect LAN")),
      chooseProfile_(new QPushButton("Choose Profile")),
      options_(new QPushButton("Options")),
      cancel_(new QPushButton("Cancel")),
      connect_(new QPushButton(kConnectButtonText)) {
  // LAN auto-detection does not exist in this build yet.
  autoDetect_->setEnabled(false);
  autoDetect_->setToolTip("LAN detection is not available yet.");

  bindPlainField(profileName_, ViewField::ProfileName, &ViewDialogState::profileName);
  bindPlainField(address_, ViewField::Address, &ViewDialogState::address);
  bindPlainField(port_, ViewField::Port, &ViewDialogState::port);
  bindPlainField(user_, ViewField::User, &ViewDialogState::user);

  // Nothing may reach the password field's text except through the logic.
  password_->installEventFilter(this);
  password_->setContextMenuPolicy(Qt::NoContextMenu);
  password_->setAcceptDrops(false);
  password_->setAttribute(Qt::WA_InputMethodEnabled, false);
  password_->setProperty(kTagProperty, kNoEditTag);
  connect(password_, &QLineEdit::textEdited, this, [this] { showPassword(); });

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
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(fields);
  layout->addWidget(remember_);
  layout->addStretch();
  layout->addLayout(bottom);

  connect(remember_, &QCheckBox::clicked, this, [this](bool on) { form(app_).remember = on; });
  connect(chooseProfile_, &QPushButton::clicked, this, [this] {
    profilesOpen(app_.view.windows.profiles.form, form(app_), app_.prefs);
    windowShow(app_.ui, app_.view.windows.profiles.win);
    sync();
  });
  connect(options_, &QPushButton::clicked, this, [this] { connectionOptionsOpen(app_); });
  connect(cancel_, &QPushButton::clicked, this, [this] { hideWindow(); });
  connect(connect_, &QPushButton::clicked, this, [this] {
    viewConnect(app_);
    sync();
  });

  const auto& s = app_.view.windows.viewDialog.win;
  setFixedSize(s.width, s.height);
}

void ViewDialogWindow::bindPlainField(QLineEdit* e, ViewField f,
                                      std::string ViewDialogState::*field) {
  e->setMaxLength(static_cast<int>(viewFieldMax(f)));
  // Typed and pasted text alike: refused characters simply do not appear.
  connect(e, &QLineEdit::textEdited, this, [this, e, f, field](const QString& t) {
    std::string& value = form(app_).*field;
    const std::string typed = t.toStdString();
    value = viewFieldFilter(f, typed);
    if (value == typed) return;
    const QString kept = QString::fromStdString(value);
    const int caret = e->cursorPosition() - static_cast<int>(t.size() - kept.size());
    e->setText(kept);
    e->setCursorPosition(std::max(caret, 0));
  });
}

void ViewDialogWindow::takePasswordSelection() {
  const int caret = password_->cursorPosition();
  int anchor = caret;
  if (password_->hasSelectedText()) {
    const int start = password_->selectionStart();
    const int end = password_->selectionEnd();
    anchor = caret == start ? end : start;
  }
  viewPasswordSetSelection(form(app_).password, static_cast<std::size_t>(std::max(caret, 0)),
                           static_cast<std::size_t>(std::max(anchor, 0)));
}

void ViewDialogWindow::showPassword() {
  const ViewPasswordField& p = form(app_).password;
  const QString shown(static_cast<int>(p.display.size()), kBulletChar);
  if (password_->text() != shown) password_->setText(shown);
  const int caret = static_cast<int>(p.caret);
  const int anchor = static_cast<int>(p.anchor);
  if (caret != anchor) {
    password_->setSelection(anchor, caret - anchor);
  } else {
    password_->setCursorPosition(caret);
  }
}

bool ViewDialogWindow::passwordKey(QKeyEvent* k) {
  if (caretOnly(k)) return false;
  takePasswordSelection();
  ViewPasswordField& p = form(app_).password;
  if (k->matches(QKeySequence::Paste)) {
    passwordPaste(QApplication::clipboard()->text());
    return true;
  }
  if (k->matches(QKeySequence::Cut)) return true;  // would put bullets on the clipboard
  if (k->key() == Qt::Key_Backspace) {
    viewPasswordKey(p, FieldKey{FieldKey::Backspace, 0});
  } else if (k->key() == Qt::Key_Delete) {
    viewPasswordKey(p, FieldKey{FieldKey::Delete, 0});
  } else if (!(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    for (QChar c : k->text())
      if (c.unicode() < 0x80)
        viewPasswordKey(p, FieldKey{FieldKey::Char, static_cast<char>(c.unicode())});
  }
  // Every other key that would edit the text (undo, word deletion, ...) is
  // swallowed: the bullets must keep matching the held password.
  showPassword();
  return true;
}

void ViewDialogWindow::passwordPaste(const QString& text) {
  takePasswordSelection();
  std::string ascii;  // the field takes single-byte printable characters only
  for (QChar c : text)
    if (c.unicode() < 0x80) ascii.push_back(static_cast<char>(c.unicode()));
  viewPasswordPaste(form(app_).password, ascii);
  showPassword();
}

bool ViewDialogWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched != password_) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::KeyPress:
      return passwordKey(static_cast<QKeyEvent*>(e));
    case QEvent::FocusIn:
      // Selected after the mouse press that gave the focus has placed the caret.
      if (form(app_).password.masked)
        QTimer::singleShot(0, password_, [this] {
          if (!password_->hasFocus()) return;
          viewPasswordFocus(form(app_).password);
          showPassword();
        });
      return false;
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(e)->button() != Qt::MiddleButton) return false;
      passwordPaste(QApplication::clipboard()->text(QClipboard::Selection));
      return true;
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

void ViewDialogWindow::hideWindow() {
  windowHide(app_.ui, app_.view.windows.viewDialog.win);
  sync();
}

void ViewDialogWindow::sync() {
  ViewDialogState& f = form(app_);
  setTextIfChanged(profileName_, f.profileName);
  setTextIfChanged(address_, f.address);
  setTextIfChanged(port_, f.port);
  setTextIfChanged(user_, f.user);
  const QString shown(static_cast<int>(f.password.display.size()), kBulletChar);
  if (password_->text() != shown) showPassword();
  remember_->setChecked(f.remember);
  connect_->setText(QString::fromStdString(f.connectText));
  cancel_->setEnabled(!f.connectBusy);
  connect_->setEnabled(!f.connectBusy);
  windowSync(this, app_.view.windows.viewDialog.win);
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
