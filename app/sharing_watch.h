// Sharing made visible to the person at this desktop: a desktop notification
// when a viewer logs in (the Alert Messages window when no notification
// service answers), and a tray entry while anyone is connected whose menu
// lists the viewers, disconnects one or stops sharing. (The quit that asks
// first while viewers are connected is in app/shutdown.h.)
#pragma once

#include <string>
#include <vector>

#include "share/viewers_form.h"

namespace nuvro {

struct AppCore;
struct ShareSubsystem;

// "ann is viewing this desktop from 198.51.100.7" (relayed: "through NuvroCity").
std::string sharingViewerNotice(const ViewerEntry& e);

// The share host's viewer list changed (under the work gate, from the tick or
// the pump): notes the newly logged-in viewers for the next tick to announce
// and brings the tray entry up to date.
void appSharingViewersChanged(AppCore& app, ShareSubsystem& share);
// GUI thread (guiTick): announces what appSharingViewersChanged noted.
void appSharingAnnounce(AppCore& app, ShareSubsystem& share);

// Ends every viewer and stops listening; Share starts again.
void appStopSharing(AppCore& app, ShareSubsystem& share);
// The tray menu's "Disconnect": ends that viewer.
void appSharingDisconnect(AppCore& app, ShareSubsystem& share, int slot);

}  // namespace nuvro
