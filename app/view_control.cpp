#include "app/view_control.h"

#include "app/app_state.h"

namespace nuvro {

void appViewerInit(AppState&) {}
void viewDialogOpen(AppState& app) { windowShow(app.ui, app.ui.viewDialog.win); }
void viewConnect(AppState&, bool) {}
void remoteDesktopsOpen(AppState& app) { windowShow(app.ui, app.ui.remoteDesktops.win); }

}  // namespace nuvro
