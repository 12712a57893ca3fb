// Dialog manners for the tool windows, as desktop users expect them: a
// dialog frame (title and close button, no minimise or maximise), Esc closes
// the window as its close button does, and Enter presses the window's
// default button (the QPushButton marked setDefault), or the focused button.
#pragma once

class QWidget;

namespace nuvro {

// `parent`, when given, is the window it stays above (transient for it).
void dialogBehaviour(QWidget* window, QWidget* parent = nullptr);

}  // namespace nuvro
