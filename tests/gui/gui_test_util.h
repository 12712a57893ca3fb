// Finding controls of a window by what they show.
#pragma once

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

}  // namespace nuvro::test
