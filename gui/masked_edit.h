// A line edit that mirrors a MaskedField (base/masked_field.h): every key,
// paste and drop is decided by the field's logic, so the widget only ever
// shows bullets while the field holds the password.
#pragma once

#include <QLineEdit>
#include <cstddef>
#include <functional>

#include "base/masked_field.h"

namespace nuvro {

class MaskedEdit : public QLineEdit {
 public:
  // `field` returns the field to edit (it may live in a state struct that is
  // replaced); `max` is the longest password the box takes.
  MaskedEdit(std::function<MaskedField&()> field, std::size_t max, QWidget* parent = nullptr);

  // Shows the field's bullets, caret and selection.
  void showField();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  // Copies the widget's caret and selection into the field before a key.
  void takeSelection();
  void paste(const QString& text);

  std::function<MaskedField&()> field_;
  std::size_t max_;
  bool noteShown_ = false;
};

}  // namespace nuvro
