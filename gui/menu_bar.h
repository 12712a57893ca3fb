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

// Applies an Edit action to a text control (QLineEdit, QTextEdit,
// QPlainTextEdit), honouring its tag. Returns false when nothing was done.
bool editApply(QWidget* focused, MenuAction action);

}  // namespace nuvro
