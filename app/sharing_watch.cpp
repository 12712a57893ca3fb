#include "app/sharing_watch.h"

#include <algorithm>

#include "app/alerts.h"
#include "app/app_core.h"
#include "app/subsystems.h"
#include "platform/notifier.h"
#include "share/share_host.h"

namespace nuvro {

namespace {

constexpr const char* kNoticeSummary = "NuvroApp: desktop shared";

std::string trayLabel(const ViewerEntry& e) {
  return e.peerName + " (" + (e.peerAddress.empty() ? "NuvroCity" : e.peerAddress) + ")";
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool sameViewer(const ViewerEntry& a, const ViewerEntry& b) {
  return a.slot == b.slot && a.peerName == b.peerName && a.peerAddress == b.peerAddress;
}

}  // namespace

std::string sharingViewerNotice(const ViewerEntry& e) {
  if (e.peerAddress.empty()) return e.peerName + " is viewing this desktop through NuvroCity";
  return e.peerName + " is viewing this desktop from " + e.peerAddress;
}

void appSharingViewersChanged(AppCore& app, ShareSubsystem& share) {
  const std::vector<ViewerEntry> now = shareViewerRows(share.host);
  for (const ViewerEntry& e : now) {
    const bool seen = std::any_of(share.trayViewers.begin(), share.trayViewers.end(),
                                  [&e](const ViewerEntry& o) { return sameViewer(o, e); });
    if (!seen) share.notices.push_back(sharingViewerNotice(e));
  }
  share.trayViewers = now;

  SharingTrayState& tray = app.ui.tray;
  tray.visible = !now.empty();
  tray.viewers.clear();
  for (const ViewerEntry& e : now) tray.viewers.push_back({e.slot, trayLabel(e)});
  tray.tooltip = now.empty() ? std::string()
                             : "NuvroApp: " + plural(now.size(), "viewer", "viewers") +
                                   " connected to this desktop";
  uiChanged(app.ui);
}

void appSharingAnnounce(AppCore& app, ShareSubsystem& share) {
  if (share.notices.empty()) return;
  std::vector<std::string> notices;
  notices.swap(share.notices);
  for (const std::string& text : notices) {
    // Noted in Alert Messages either way; brought forward only when no
    // notification service can say it.
    const bool notified = app.notifier && app.notifier->notify(kNoticeSummary, text);
    postAlert(app, text, !notified);
  }
}

void appStopSharing(AppCore& app, ShareSubsystem& share) {
  const WorkGate::GuiHold hold(app.gate);
  shareStopAll(share.host);
  share.windows.sharing.form.listening = false;
  share.windows.sharing.form.address.clear();
  appSharingViewersChanged(app, share);  // the tray goes with the last viewer
}

void appSharingDisconnect(AppCore& app, ShareSubsystem& share, int slot) {
  const WorkGate::GuiHold hold(app.gate);
  shareDisconnect(share.host, slot);
}

}  // namespace nuvro
