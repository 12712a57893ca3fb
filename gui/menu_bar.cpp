#include "gui/menu_bar.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace nuvro {

void menuBarFill(QMenuBar* bar, const std::vector<Menu>& menus, const MenuHandler& onAction) {
  bar->clear();
  for (const auto& m : menus) {
    QMenu* menu = bar->addMenu(QString::fromStdString(m.title));
    menu->setToolTipsVisible(true);  // a disabled item says why
    for (const auto& it : m.items) {
      if (it.action == MenuAction::Separator) {
        menu->addSeparator();
        continue;
      }
      QAction* a = menu->addAction(QString::fromStdString(it.title));
      if (it.shortcut) {
        a->setShortcut(QKeySequence(QString("Ctrl+%1").arg(QChar(it.shortcut))));
        // Like the accelerator table of a message loop: active in every window.
        a->setShortcutContext(Qt::ApplicationShortcut);
      }
      a->setEnabled(it.enabled);
      if (!it.note.empty()) {
        a->setToolTip(QString::fromStdString(it.note));
        a->setStatusTip(a->toolTip());
      }
      if (it.action == MenuAction::None) continue;
      const MenuAction action = it.action;
      const int index = it.imIndex;
      QObject::connect(a, &QAction::triggered, bar,
                       [onAction, action, index] { onAction(action, index); });
    }
  }
}

bool editApply(QWidget* focused, MenuAction action) {
  if (!focused) return false;
  const int tag = focused->property(kTagProperty).toInt();
  if (!editActionAllowed(action, tag)) return false;

  if (auto* e = qobject_cast<QLineEdit*>(focused)) {
    switch (action) {
      case MenuAction::Cut:
        e->cut();
        break;
      case MenuAction::Copy:
        e->copy();
        break;
      case MenuAction::Paste:
        e->paste();
        break;
      case MenuAction::Clear:
        if (e->hasSelectedText()) e->del();  // only the selection, never a lone character
        break;
      case MenuAction::SelectAll:
        e->selectAll();
        break;
      default:
        return false;
    }
    return true;
  }
  auto apply = [action](auto* t) {
    switch (action) {
      case MenuAction::Cut:
        t->cut();
        break;
      case MenuAction::Copy:
        t->copy();
        break;
      case MenuAction::Paste:
        t->paste();
        break;
      case MenuAction::Clear:
        t->textCursor().removeSelectedText();
        break;
      case MenuAction::SelectAll:
        t->selectAll();
        break;
      default:
        return false;
    }
    return true;
  };
  if (auto* t = qobject_cast<QTextEdit*>(focused)) return apply(t);
  if (auto* t = qobject_cast<QPlainTextEdit*>(focused)) return apply(t);
  return false;
}

}  // namespace nuvro
