// The application's side of sharing: the share host and its screen, wired to
// the preferences, the alerts and the dialogs; the "Share" button; sharing
// at start-up.
#pragma once

namespace nuvro {

struct AppCore;
struct AppState;
struct ShareSubsystem;
enum class ShareButtonResult;

// Wires the share host to the application (once, at start-up).
void appShareInit(AppState& app);

// "usingdib" was saved with a new value: an open X screen switches to the
// other back end under its viewers. Safe against the share pump.
void appScreenBackEndChanged(AppCore& app, ShareSubsystem& share);

// The entries below are the GUI thread's ways into the share host; each
// holds the work gate, so the share pump never sees them half done.

// The "Share" button of "Advanced Sharing Method": the window's checks and
// saves, then sharing starts; the window shows the address while listening.
ShareButtonResult appShareButton(AppCore& app, ShareSubsystem& share);

// "OK" of "Share Options": stores the form and acts on what changed (the
// screen back end).
void appShareOptionsOk(AppCore& app, ShareSubsystem& share);

// "OK" of "Connection Options": stores the form.
void appConnectionOptionsOk(AppCore& app, ShareSubsystem& share);

// "Disconnect" of a "Connected Viewers" row; -1 when the row has no viewer.
int appViewerDisconnect(ShareSubsystem& share, int row);

// The option windows have no menu item; the buttons of "Advanced Sharing
// Method" and "Advanced Viewing Method" open them through these. Each shows
// its window afresh from the preferences.
void shareOptionsOpen(AppCore& app, ShareSubsystem& share);
void connectionOptionsOpen(AppCore& app, ShareSubsystem& share);
// "Manage Connected Viewers..." (the menu and the tray): the share host keeps
// the rows current; this only shows them.
void viewersWindowOpen(AppCore& app, ShareSubsystem& share);

}  // namespace nuvro
