#include "app/sharing_watch.h"

#include <algorithm>

#include "app/alerts.h"
#include "app/app_state.h"
#include "app/shutdown.h"
#include "platform/dialogs.h"
#include "platform/notifier.h"
#include "share/share_host.h"
#include "view/viewer.h"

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

void appSharingViewersChanged(AppState& app) {
  const std::vector<ViewerEntry> now = shareViewerRows(app.share.host);
  for (const ViewerEntry& e : now) {
    const bool seen = std::any_of(app.sharingViewers.begin(), app.sharingViewers.end(),
                                  [&e](const ViewerEntry& o) { return sameViewer(o, e); });
    if (!seen) app.sharingNotices.push_back(sharingViewerNotice(e));
  }
  app.sharingViewers = now;

  SharingTrayState& tray = app.ui.tray;
  tray.visible = !now.empty();
  tray.viewers.clear();
  for (const ViewerEntry& e : now) tray.viewers.push_back({e.slot, trayLabel(e)});
  tray.tooltip = now.empty() ? std::string()
                             : "NuvroApp: " + plural(now.size(), "viewer", "viewers") +
                                   " connected to this desktop";
  uiChanged(app.ui);
}

void appSharingAnnounce(AppState& app) {
  if (app.sharingNotices.empty()) return;
  std::vector<std::string> notices;
  notices.swap(app.sharingNotices);
  for (const std::string& text : notices) {
    // Noted in Alert Messages either way; brought forward only when no
    // notification service can say it.
    const bool notified = app.notifier && app.notifier->notify(kNoticeSummary, text);
    postAlert(app, text, !notified);
  }
}

void appStopSharing(AppState& app) {
  const WorkGate::GuiHold hold(app.gate);
  shareStopAll(app.share.host);
  app.share.windows.sharing.form.listening = false;
  app.share.windows.sharing.form.address.clear();
  appSharingViewersChanged(app);  // the tray goes with the last viewer
}

void appSharingDisconnect(AppState& app, int slot) {
  const WorkGate::GuiHold hold(app.gate);
  shareDisconnect(app.share.host, slot);
}

std::string appQuitQuestion(const AppState& app) {
  const std::size_t viewers = shareViewerRows(app.share.host).size();
  const auto desktops = static_cast<std::size_t>(std::max(0, viewerSessionCount(app.view.table)));
  if (viewers == 0 && desktops == 0) return {};
  std::string what;
  if (viewers > 0)
    what = plural(viewers, "viewer is", "viewers are") + " connected to this desktop";
  if (desktops > 0) {
    if (!what.empty()) what += " and ";
    what += plural(desktops, "remote desktop is", "remote desktops are") + " open";
  }
  return "Are you sure you want to quit?  " + what + "; quitting disconnects " +
         (viewers + desktops == 1 ? "it." : "them.");
}

bool appQuitFromMenu(AppState& app) {
  const std::string question = appQuitQuestion(app);
  if (!question.empty() && app.dialogs && app.dialogs->questionBox(question) != kAnswerYes)
    return false;
  appShutdown(app);
  return true;
}

}  // namespace nuvro
