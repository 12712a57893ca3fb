#include "gui/dialog_keys.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace nuvro {

namespace {

// Sees the window's own key presses and those its controls let through
// (a line edit passes Enter and Esc on; a text box keeps Enter).
class DialogKeys : public QObject {
 public:
  explicit DialogKeys(QWidget* window) : QObject(window), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != window_ || e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) return false;
    if (k->key() == Qt::Key_Escape) {
      window_->close();  // the window's own close handling: hide or cancel
      return true;
    }
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
    QPushButton* target = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (target == nullptr || target->window() != window_) target = defaultButton();
    if (target == nullptr || !target->isEnabled() || !target->isVisible()) return false;
    target->click();
    return true;
  }

 private:
  QPushButton* defaultButton() const {
    for (QPushButton* b : window_->findChildren<QPushButton*>())
      if (b->isDefault() && b->window() == window_) return b;  // not a child dialog's
    return nullptr;
  }

  QWidget* window_;
};

}  // namespace

void dialogBehaviour(QWidget* window, QWidget* parent) {
  const Qt::WindowFlags frame =
      Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if (parent != nullptr)
    window->setParent(parent, frame);
  else
    window->setWindowFlags(frame);
  window->installEventFilter(new DialogKeys(window));
}

}  // namespace nuvro
