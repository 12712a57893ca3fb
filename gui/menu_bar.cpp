/*
 * Turns the application's menu model into Qt menus, keeps them current, and routes Edit actions to
 * the focused text control. menuBarFill rebuilds the bar and tags each actionable QAction with its
 * MenuAction in a property. menuBarRefresh later finds items by that property to update their
 * enabled state and notes without rebuilding. editApply checks the focused widget's tag before
 * cutting, copying, pasting, clearing or selecting.
 */
#include "gui/menu_bar.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <map>

namespace nuvro {

namespace {
// The QAction property that carries the item's MenuAction.
constexpr const char* kActionProperty = "nuvroMenuAction";
}  // namespace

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
        // The item's shortcut character follows "Ctrl+"; for example, 'Q' gives Ctrl+Q.
        a->setShortcut(QKeySequence(QString("Ctrl+%1").arg(QChar(it.shortcut))));
        // Like the accelerator table of a message loop: active in every window.
        a->setShortcutContext(Qt::ApplicationShortcut);
      }
      a->setEnabled(it.enabled);
      if (!it.note.empty()) {
        a->setToolTip(QString::fromStdString(it.note));
        a->setStatusTip(a->toolTip());
      }
      // Items with MenuAction::None keep their title, state and note but get no property and no
      // handler, so menuBarRefresh never updates them afterwards.
      if (it.action == MenuAction::None) continue;
      a->setProperty(kActionProperty, static_cast<int>(it.action));
      const MenuAction action = it.action;
      // The action and index are captured by value, so the handler does not depend on `menus`
      // after this function returns; `bar` as the context ends the connection with the bar.
      const int index = it.imIndex;
      QObject::connect(a, &QAction::triggered, bar,
                       [onAction, action, index] { onAction(action, index); });
    }
  }
}

void menuBarRefresh(QMenuBar* bar, const std::vector<Menu>& menus) {
  std::map<int, const MenuItem*> byAction;
  for (const auto& m : menus)
    for (const auto& it : m.items)
      if (it.action != MenuAction::ImWindow) byAction[static_cast<int>(it.action)] = &it;
  for (QAction* top : bar->actions()) {
    if (top->menu() == nullptr) continue;
    for (QAction* a : top->menu()->actions()) {
      const QVariant tag = a->property(kActionProperty);
      // Actions without the property (None items and separators) are skipped.
      if (!tag.isValid()) continue;
      const auto found = byAction.find(tag.toInt());
      if (found == byAction.end()) continue;
      const MenuItem& it = *found->second;
      if (a->isEnabled() != it.enabled) a->setEnabled(it.enabled);
      const QString note = QString::fromStdString(it.note);
      // The status tip is compared because fill set it equal to the tool tip.
      if (a->statusTip() != note) {
        a->setToolTip(note);  // an empty one shows the title again
        a->setStatusTip(note);
      }
    }
  }
}

bool editApply(QWidget* focused, MenuAction action) {
  if (!focused) return false;
  // A widget without the property yields 0 from toInt(), and editActionAllowed decides with that
  // tag.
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
  // A generic lambda, because QTextEdit and QPlainTextEdit share these member names without a
  // common base that declares them.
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
        // With no selection, nothing is removed.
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
  // Any other widget type does nothing.
  return false;
}

}  // namespace nuvro
