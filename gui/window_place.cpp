#include "gui/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <limits>

#include "base/shell.h"

namespace nuvro {

void windowPlace(QWidget* w, int x, int y, int mode) {
  if (w == nullptr) return;
  QScreen* screen = w->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // Without any screen there is no edge to keep away from.
  int right = std::numeric_limits<int>::max() / 2;
  int bottom = right;
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    right = area.x() + area.width();  // one past the last column, as the rule counts
    bottom = area.y() + area.height();
  }
  const QRect frame = w->frameGeometry();
  const WindowPoint p = windowPlacement(x, y, frame.width(), frame.height(), right, bottom);
  w->move(p.x, p.y);

  switch (windowPlaceShow(mode)) {
    case WindowShow::Unchanged:
      break;
    case WindowShow::Minimized:
      w->showMinimized();  // after the move, so restoring brings it back there
      break;
    case WindowShow::Shown:
      w->show();
      break;
  }
}

}  // namespace nuvro
