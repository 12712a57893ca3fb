// Placing a Qt window by the application's rule (see windowPlacement).
#pragma once

class QWidget;

namespace nuvro {

// Moves `w` to (x, y), kept reachable on its screen's available area, without
// resizing it; then by `mode`: 0 nothing more, 10 shown minimised (restoring
// to the placed position), anything else shown.
void windowPlace(QWidget* w, int x, int y, int mode);

}  // namespace nuvro
