// The application's side of sharing: the share host and its screen, wired to
// the preferences, the alerts and the dialogs; the "Share" button; sharing
// at start-up.
#pragma once

namespace nuvro {

struct AppState;
enum class ShareButtonResult;

// Wires the share host to the application (once, at start-up).
void appShareInit(AppState& app);

// "usingdib" was saved with a new value: an open X screen switches to the
// other back end under its viewers. Safe against the share pump.
void appScreenBackEndChanged(AppState& app);

// The entries below are the GUI thread's ways into the share host; each
// holds the work gate, so the share pump never sees them half done.

// The "Share" button of "Advanced Sharing Method": the window's checks and
// saves, then sharing starts; the window shows the address while listening.
ShareButtonResult appShareButton(AppState& app);

// "OK" of "Share Options": stores the form and acts on what changed (the
// screen back end).
void appShareOptionsOk(AppState& app);

// "OK" of "Connection Options": stores the form.
void appConnectionOptionsOk(AppState& app);

// "Disconnect" of a "Connected Viewers" row; -1 when the row has no viewer.
int appViewerDisconnect(AppState& app, int row);

}  // namespace nuvro
