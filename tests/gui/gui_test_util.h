// Finding controls of a window by what they show.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace nuvro::test {

// The first child of type W whose text() is `text`, or null.
template <typename W>
W* childWithText(QWidget* parent, const QString& text) {
  for (W* w : parent->findChildren<W*>())
    if (w->text() == text) return w;
  return nullptr;
}

// A key press sent straight to `w`.
inline void press(QWidget* w, int key, const QString& text = {},
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(w, &e);
}

// `text` typed into `w`, a key for each character.
inline void type(QWidget* w, const QString& text) {
  for (QChar c : text) press(w, c.toUpper().unicode(), QString(c));
}

}  // namespace nuvro::test
