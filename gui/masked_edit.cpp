#include "gui/masked_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <iterator>
#include <string>

namespace nuvro {

namespace {

constexpr QChar kBulletChar(0x2022);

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

MaskedEdit::MaskedEdit(std::function<MaskedField&()> field, std::size_t max, QWidget* parent)
    : QLineEdit(parent), field_(std::move(field)), max_(max) {
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
}

void MaskedEdit::takeSelection() {
  const int caret = cursorPosition();
  int anchor = caret;
  if (hasSelectedText()) {
    const int start = selectionStart();
    const int end = selectionEnd();
    anchor = caret == start ? end : start;
  }
  maskedSetSelection(field_(), static_cast<std::size_t>(std::max(caret, 0)),
                     static_cast<std::size_t>(std::max(anchor, 0)));
}

void MaskedEdit::showField() {
  const MaskedField& p = field_();
  const QString shown(static_cast<int>(p.display.size()), kBulletChar);
  if (text() != shown) setText(shown);
  const int caret = static_cast<int>(p.caret);
  const int anchor = static_cast<int>(p.anchor);
  if (caret != anchor) {
    setSelection(anchor, caret - anchor);
  } else {
    setCursorPosition(caret);
  }
  // A refused character is said where the user is typing, not dropped
  // without a word.
  if (!p.note.empty() && hasFocus()) {
    QToolTip::showText(mapToGlobal(QPoint(0, height())), QString::fromStdString(p.note), this);
    noteShown_ = true;
  } else if (noteShown_) {
    QToolTip::hideText();
    noteShown_ = false;
  }
}

void MaskedEdit::keyPressEvent(QKeyEvent* k) {
  // Enter and Esc belong to the window (its default button, its closing);
  // the line edit passes them on after signalling Return.
  const int key = k->key();
  if (caretOnly(k) || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    QLineEdit::keyPressEvent(k);
    return;
  }
  takeSelection();
  MaskedField& p = field_();
  if (k->matches(QKeySequence::Paste)) {
    paste(QApplication::clipboard()->text());
    return;
  }
  if (k->matches(QKeySequence::Cut)) return;  // would put bullets on the clipboard
  if (k->key() == Qt::Key_Backspace) {
    maskedKey(p, FieldKey{FieldKey::Backspace, 0}, max_);
  } else if (k->key() == Qt::Key_Delete) {
    maskedKey(p, FieldKey{FieldKey::Delete, 0}, max_);
  } else if (!(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    for (QChar c : k->text()) {
      if (c.unicode() < 0x80)
        maskedKey(p, FieldKey{FieldKey::Char, static_cast<char>(c.unicode())}, max_);
      else
        maskedRefused(p);
    }
  }
  // Every other key that would edit the text (undo, word deletion, ...) is
  // swallowed: the bullets must keep matching the held password.
  showField();
  Q_EMIT textEdited(text());
}

void MaskedEdit::paste(const QString& text) {
  takeSelection();
  std::string ascii;  // the box takes single-byte printable characters only
  bool refused = false;
  for (QChar c : text) {
    if (c.unicode() < 0x80)
      ascii.push_back(static_cast<char>(c.unicode()));
    else
      refused = true;
  }
  maskedPaste(field_(), ascii, max_);
  if (refused) maskedRefused(field_());
  showField();
  Q_EMIT textEdited(this->text());
}

void MaskedEdit::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  // Selected after the mouse press that gave the focus has placed the caret.
  if (field_().masked)
    QTimer::singleShot(0, this, [this] {
      if (!hasFocus()) return;
      maskedFocus(field_());
      showField();
    });
}

void MaskedEdit::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::MiddleButton) {
    QLineEdit::mouseReleaseEvent(e);
    return;
  }
  paste(QApplication::clipboard()->text(QClipboard::Selection));
}

void MaskedEdit::inputMethodEvent(QInputMethodEvent* e) { e->ignore(); }
void MaskedEdit::dragEnterEvent(QDragEnterEvent* e) { e->ignore(); }
void MaskedEdit::dropEvent(QDropEvent* e) { e->ignore(); }

}  // namespace nuvro
