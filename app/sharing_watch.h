// Sharing made visible to the person at this desktop: a desktop notification
// when a viewer logs in (the Alert Messages window when no notification
// service answers), taken back when that viewer leaves, and a tray entry
// while anyone is connected whose menu lists the viewers, disconnects one or
// stops sharing (asking first). (The quit that asks first while viewers are
// connected is in app/shutdown.h.)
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
// the pump): notes the newly logged-in viewers for the next tick to announce,
// and those gone for it to take back, and brings the tray entry up to date.
void appSharingViewersChanged(AppCore& app, ShareSubsystem& share);
// GUI thread (guiTick): announces what appSharingViewersChanged noted.
void appSharingAnnounce(AppCore& app, ShareSubsystem& share);

// Ends every viewer and stops listening; Share starts again. What the
// desktop's notifications said about the viewers is taken back.
void appStopSharing(AppCore& app, ShareSubsystem& share);
// "Stop Sharing" (the tray, "Advanced Sharing Method"): what stopping would
// cut off, as the question to ask; empty when no viewer is connected.
std::string appStopSharingQuestion(const ShareSubsystem& share);
// Asks that question first when viewers are connected and stops sharing
// unless the answer is No. Returns true when sharing stopped.
bool appConfirmStopSharing(AppCore& app, ShareSubsystem& share);
// The tray menu's "Disconnect": ends that viewer.
void appSharingDisconnect(AppCore& app, ShareSubsystem& share, int slot);

}  // namespace nuvro
