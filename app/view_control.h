// The application's side of the desktop viewer: the viewer's environment,
// the "Connect" button of "Advanced Viewing Method", and the windows that
// open from the menus.
#pragma once

namespace nuvro {

struct AppState;

// Wires the viewer table to the application; run once at start-up.
void appViewerInit(AppState& app);
// Menu "Advanced Viewing Method...": reloads the fields and shows it.
void viewDialogOpen(AppState& app);
// The dialog's "Connect" button (also "Switch" in the profiles window).
// reverse: the host connects back; the transports stay as they are and a
// failed link is not reported.
void viewConnect(AppState& app, bool reverse = false);
// Menus "Desktop Viewing Qualities..." and "Manage Connected Shares...".
void remoteDesktopsOpen(AppState& app);

}  // namespace nuvro
