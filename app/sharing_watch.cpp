#include "app/sharing_watch.h"

#include <algorithm>

#include "app/alerts.h"
#include "app/app_core.h"
#include "app/subsystems.h"
#include "platform/dialogs.h"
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

bool listed(const std::vector<ViewerEntry>& list, const ViewerEntry& e) {
  return std::any_of(list.begin(), list.end(),
                     [&e](const ViewerEntry& o) { return sameViewer(o, e); });
}

// Names one viewer's log-in; a viewer in the same slot under the same name
// from the same place after a leave is announced, and taken back, anew.
std::string noticeTag(const ViewerEntry& e) {
  return "viewer/" + std::to_string(e.slot) + "/" + e.peerName + "/" + e.peerAddress;
}

}  // namespace

std::string sharingViewerNotice(const ViewerEntry& e) {
  if (e.peerAddress.empty()) return e.peerName + " is viewing this desktop through NuvroCity";
  return e.peerName + " is viewing this desktop from " + e.peerAddress;
}

void appSharingViewersChanged(AppCore& app, ShareSubsystem& share) {
  const std::vector<ViewerEntry> now = shareViewerRows(share.host);
  // Who left first: a notification about them would no longer be true.
  for (const ViewerEntry& e : share.trayViewers)
    if (!listed(now, e)) share.notices.push_back({noticeTag(e), {}});
  for (const ViewerEntry& e : now)
    if (!listed(share.trayViewers, e))
      share.notices.push_back({noticeTag(e), sharingViewerNotice(e)});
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
  std::vector<SharingNotice> notices;
  notices.swap(share.notices);
  for (const SharingNotice& n : notices) {
    if (n.text.empty()) {
      if (app.notifier) app.notifier->withdraw(n.tag);
      continue;
    }
    // Noted in Alert Messages either way; brought forward only when no
    // notification service can say it.
    const bool notified = app.notifier && app.notifier->notifyAs(n.tag, kNoticeSummary, n.text);
    postAlert(app, n.text, !notified);
  }
}

std::string appStopSharingQuestion(const ShareSubsystem& share) {
  const std::size_t viewers = shareViewerRows(share.host).size();
  if (viewers == 0) return {};
  return "Are you sure you want to stop sharing?  " + plural(viewers, "viewer is", "viewers are") +
         " connected to this desktop; stopping disconnects " + (viewers == 1 ? "it." : "them.");
}

bool appConfirmStopSharing(AppCore& app, ShareSubsystem& share) {
  // Asked before the gate is taken: the share host serves on while the box
  // waits for an answer.
  const std::string question = appStopSharingQuestion(share);
  if (!question.empty() && app.dialogs && app.dialogs->questionBox(question) != kAnswerYes)
    return false;
  appStopSharing(app, share);
  return true;
}

void appStopSharing(AppCore& app, ShareSubsystem& share) {
  const WorkGate::GuiHold hold(app.gate);
  shareStopAll(share.host);
  share.windows.sharing.form.listening = false;
  share.windows.sharing.form.address.clear();
  appSharingViewersChanged(app, share);  // the tray goes with the last viewer
  appSharingAnnounce(app, share);        // and the notifications with their viewers
}

void appSharingDisconnect(AppCore& app, ShareSubsystem& share, int slot) {
  const WorkGate::GuiHold hold(app.gate);
  shareDisconnect(share.host, slot);
}

}  // namespace nuvro
