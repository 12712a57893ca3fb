// Builds Qt menus from the application's menu model.
#pragma once

#include <functional>
#include <vector>

#include "app/menus.h"

class QMenuBar;
class QWidget;

namespace nuvro {

// Widget property that carries a text control's application tag (see
// kNoEditTag).
inline constexpr const char* kTagProperty = "nuvroTag";

using MenuHandler = std::function<void(MenuAction, int imIndex)>;

// Replaces the contents of `bar` with `menus`. Shortcuts are Ctrl+key.
void menuBarFill(QMenuBar* bar, const std::vector<Menu>& menus, const MenuHandler& onAction);

// Brings the enabled state and the notes of the items already in `bar` in
// line with `menus` (logging in or out changes what applies), without
// rebuilding the bar under an open menu.
void menuBarRefresh(QMenuBar* bar, const std::vector<Menu>& menus);

// Applies an Edit action to a text control (QLineEdit, QTextEdit,
// QPlainTextEdit), honouring its tag. Returns false when nothing was done.
bool editApply(QWidget* focused, MenuAction action);

}  // namespace nuvro
