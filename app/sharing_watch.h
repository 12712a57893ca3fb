// Sharing made visible to the person at this desktop: a desktop notification
// when a viewer logs in (the Alert Messages window when no notification
// service answers), a tray entry while anyone is connected whose menu lists
// the viewers, disconnects one or stops sharing, and a quit that asks first
// while viewers or remote desktops would be cut off.
#pragma once

#include <string>
#include <vector>

#include "share/viewers_form.h"

namespace nuvro {

struct AppState;

// "ann is viewing this desktop from 198.51.100.7" (relayed: "through NuvroCity").
std::string sharingViewerNotice(const ViewerEntry& e);

// The share host's viewer list changed (under the work gate, from the tick or
// the pump): notes the newly logged-in viewers for the next tick to announce
// and brings the tray entry up to date.
void appSharingViewersChanged(AppState& app);
// GUI thread (guiTick): announces what appSharingViewersChanged noted.
void appSharingAnnounce(AppState& app);

// Ends every viewer and stops listening; Share starts again.
void appStopSharing(AppState& app);
// The tray menu's "Disconnect": ends that viewer.
void appSharingDisconnect(AppState& app, int slot);

// What quitting would cut off, as the question to ask; empty when nothing is
// connected.
std::string appQuitQuestion(const AppState& app);
// "Quit" from the menu (Ctrl+Q): asks first when viewers or remote desktops
// are connected, the same question as closing the window; shuts down unless
// the answer is No. Returns true when shutting down.
bool appQuitFromMenu(AppState& app);

}  // namespace nuvro
