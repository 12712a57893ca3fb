/*
 * Builds the menu bar as plain data and carries out the action of a chosen item. menuBarBuild is
 * rebuilt from the application state on each call: every item gets its enabled flag and note from
 * actionAvailable and menuUnavailableNote, and the Login menu's guarded entries are also checked
 * against the service client. The IM Windows menu lists the titles that imMenuRebuild copied from
 * the open IM windows, and menuCommand maps an item's index back to that window. menuCommand is a
 * single switch that dispatches to the window and control functions; actions it does not name do
 * nothing.
 */
#include "app/menus.h"

#include <optional>
#include <utility>

#include "app/app_state.h"
#include "app/service_control.h"
#include "app/share_control.h"
#include "app/sharing_watch.h"
#include "app/shutdown.h"
#include "app/view_control.h"
#include "service/login.h"
#include "share/share_form.h"

namespace nuvro {

namespace {

// Actions this build carries out; the rest are shown disabled until the
// window behind them exists.
bool actionAvailable(MenuAction a) {
  // Any action missing from this list, including one added to MenuAction later, falls to the
  // default and is shown disabled with a note.
  switch (a) {
    case MenuAction::About:
    case MenuAction::AdvancedSharing:
    case MenuAction::AdvancedViewing:
    case MenuAction::ShowAlerts:
    case MenuAction::ManageViewers:
    case MenuAction::DesktopViewingQualities:
    case MenuAction::ManageShares:
    case MenuAction::Quit:
    case MenuAction::Cut:
    case MenuAction::Copy:
    case MenuAction::Paste:
    case MenuAction::Clear:
    case MenuAction::SelectAll:
    case MenuAction::Separator:
    case MenuAction::LoginAsUser:
    case MenuAction::RemoteMp3Login:
    case MenuAction::ShowFriendsList:
    case MenuAction::ChangePassword:
    case MenuAction::ServiceSettings:
    case MenuAction::CreateNewUser:
    case MenuAction::Logout:
      return true;
    default:
      return false;
  }
}

MenuItem item(const char* title, char key, MenuAction a) {
  // The -1 is the slot in which IM Windows items carry their index; ordinary items have none.
  return MenuItem{title, key, a, actionAvailable(a), -1, menuUnavailableNote(a)};
}

// The Login menu's entries whose use depends on being logged in.
std::optional<LoginMenuEntry> loginEntry(MenuAction a) {
  // Actions without an entry here, such as Show Chat Rooms or Create New User, are never put to
  // the login guard.
  switch (a) {
    case MenuAction::LoginAsUser:
      return LoginMenuEntry::kLoginAsUser;
    case MenuAction::RemoteMp3Login:
      return LoginMenuEntry::kRemoteMp3Login;
    case MenuAction::ShowFriendsList:
      return LoginMenuEntry::kShowFriendsList;
    case MenuAction::ChangePassword:
      return LoginMenuEntry::kChangePassword;
    case MenuAction::Logout:
      return LoginMenuEntry::kLogout;
    default:
      return std::nullopt;
  }
}

// An item of the Login menu, disabled (saying why) where its guard would
// refuse it now; the guard still checks when the item is used.
MenuItem loginItem(const AppState& app, const char* title, MenuAction a) {
  MenuItem i = item(title, 0, a);
  // An action this build lacks keeps its "not in this version" note; the guard is not asked.
  if (!i.enabled) return i;
  if (const auto e = loginEntry(a)) {
    // A value from the guard means a refusal, and its text becomes the item's note.
    if (auto refused = loginMenuGuard(app.service.client, *e)) {
      i.enabled = false;
      i.note = std::move(*refused);
    }
  }
  return i;
}

// The feature behind an item this version does not carry out yet.
const char* missingFeature(MenuAction a) {
  switch (a) {
    case MenuAction::VideoCamera:
      return "the video camera window";
    case MenuAction::NetworkStatistics:
      return "network statistics";
    case MenuAction::MusicFolders:
      return "the music library";
    case MenuAction::Mp3Player:
      return "the MP3 player";
    case MenuAction::ShowClipboard:
      return "clipboard transfer";
    case MenuAction::ShowChatRooms:
      return "chat rooms";
    case MenuAction::PortTester:
      return "the port tester";
    default:
      // Also reached for actions that do exist, but menuUnavailableNote never asks about those.
      return "this feature";
  }
}

}  // namespace

std::string menuUnavailableNote(MenuAction a) {
  // An example: PortTester gives "Not in this version of NuvroApp yet: the port tester.", while
  // None and every available action give an empty note.
  if (actionAvailable(a) || a == MenuAction::None) return {};
  return std::string("Not in this version of NuvroApp yet: ") + missingFeature(a) + ".";
}

std::vector<Menu> menuBarBuild(const AppState& app, MenuOwner owner) {
  std::vector<Menu> bar;
  bar.push_back({"Main",
                 {
                     item("About NuvroApp...", 0, MenuAction::About),
                     item("Advanced Sharing Method...", 'I', MenuAction::AdvancedSharing),
                     item("Advanced Viewing Method...", 'J', MenuAction::AdvancedViewing),
                     item("Desktop Viewing Qualities...", 'K', MenuAction::DesktopViewingQualities),
                     item("Video Camera Window...", 'L', MenuAction::VideoCamera),
                     item("Network Statistics...", 'N', MenuAction::NetworkStatistics),
                     item("Show Alert Messages Window...", 'F', MenuAction::ShowAlerts),
                     item("Manage Connected Viewers...", 'D', MenuAction::ManageViewers),
                     item("Manage Connected Shares...", 'E', MenuAction::ManageShares),
                     item("Edit Music Folder Locations...", 'M', MenuAction::MusicFolders),
                     item("MP3 Player...", 'Z', MenuAction::Mp3Player),
                     item("Quit", 'Q', MenuAction::Quit),
                 }});
  bar.push_back({"Edit",
                 {
                     item("Cut", 'X', MenuAction::Cut),
                     item("Copy", 'C', MenuAction::Copy),
                     item("Paste", 'V', MenuAction::Paste),
                     item("Clear", 0, MenuAction::Clear),
                     item("Select All", 'A', MenuAction::SelectAll),
                     item("-", 0, MenuAction::Separator),
                     item("Show Clipboard", 0, MenuAction::ShowClipboard),
                 }});

  Menu login{"Login", {}};
  login.items.push_back(loginItem(app, "Login As User...", MenuAction::LoginAsUser));
  login.items.push_back(loginItem(app, "Remote MP3 Login...", MenuAction::RemoteMp3Login));
  // The Friends List window's own menu bar leaves this item out.
  if (owner != MenuOwner::FriendsList)
    login.items.push_back(loginItem(app, "Show Friends List...", MenuAction::ShowFriendsList));
  // These items use plain item(), so their state depends only on whether the action exists in this
  // build, never on the login.
  login.items.push_back(item("Show Chat Rooms...", 0, MenuAction::ShowChatRooms));
  login.items.push_back(loginItem(app, "Change My Login Password...", MenuAction::ChangePassword));
  login.items.push_back(item("NuvroCity Settings...", 0, MenuAction::ServiceSettings));
  login.items.push_back(item("Create New User...", 0, MenuAction::CreateNewUser));
  login.items.push_back(item("Port Tester...", 0, MenuAction::PortTester));
  login.items.push_back(loginItem(app, "Logout...", MenuAction::Logout));
  bar.push_back(std::move(login));

  Menu im{"IM Windows", {}};
  const auto& titles = app.ui.imMenuTitles;
  // The enabled "None" item carries MenuAction::None, which menuCommand ignores; it appears when
  // either list is empty.
  if (titles.empty() || app.ui.imWindows.empty()) {
    im.items.push_back(MenuItem{"None", 0, MenuAction::None, true, -1, {}});
  } else {
    // Item i names imWindows[i] as of the last imMenuRebuild, which copies the titles in window
    // order.
    for (std::size_t i = 0; i < titles.size(); ++i)
      im.items.push_back(
          MenuItem{titles[i], 0, MenuAction::ImWindow, true, static_cast<int>(i), {}});
  }
  bar.push_back(std::move(im));
  return bar;
}

// Cut, Paste and Clear need a control that accepts edits, meaning any tag other than kNoEditTag;
// Copy and Select All work anywhere; every other action is refused.
bool editActionAllowed(MenuAction action, int controlTag) {
  switch (action) {
    case MenuAction::Cut:
    case MenuAction::Paste:
    case MenuAction::Clear:
      return controlTag != kNoEditTag;
    case MenuAction::Copy:
    case MenuAction::SelectAll:
      return true;
    default:
      return false;
  }
}

void imMenuRebuild(AppState& app) {
  auto& titles = app.ui.imMenuTitles;
  titles.clear();
  for (const auto& w : app.ui.imWindows) {
    // At most kMaxImWindows titles are listed; later windows get no menu item.
    if (titles.size() >= kMaxImWindows) break;
    titles.push_back(w.title);
  }
  // Raising the revision and marking the UI changed is what makes the windows rebuild their IM
  // Windows menus.
  ++app.ui.imMenuRevision;
  uiChanged(app.ui);
}

void menuCommand(AppState& app, MenuAction action, int imIndex) {
  switch (action) {
    case MenuAction::ImWindow:
      // A stale or negative index is dropped here. The window's id is then checked against the
      // client's own list before it is used.
      if (imIndex >= 0 && static_cast<std::size_t>(imIndex) < app.ui.imWindows.size()) {
        const std::uint32_t id = app.ui.imWindows[static_cast<std::size_t>(imIndex)].id;
        if (id < app.service.client.ims.windows.size()) {
          ImWindow& w = app.service.client.ims.windows[id];
          // The window is shown, raised and activated together; the revision bump lets the GUI
          // notice the request.
          w.visible = w.raise = w.activate = true;
          ++w.revision;
          uiChanged(app.ui);
        }
      }
      break;
    case MenuAction::About:
      windowShow(app.ui, app.ui.about.win);
      break;
    case MenuAction::AdvancedSharing:
      // Shown afresh from the accounts and preferences each time.
      shareWindowLoad(app.share.windows.sharing.form, app.share.accounts, app.prefs);
      windowShow(app.ui, app.share.windows.sharing.win);
      break;
    case MenuAction::AdvancedViewing:
      viewDialogOpen(app, app.view);
      break;
    case MenuAction::ShowAlerts:
      windowShow(app.ui, app.ui.alerts.win);
      break;
    case MenuAction::ManageViewers:
      viewersWindowOpen(app, app.share);
      break;
    case MenuAction::DesktopViewingQualities:
    // Both items open the same remote desktops window.
    case MenuAction::ManageShares:
      remoteDesktopsOpen(app, app.view);
      break;
    case MenuAction::Quit:
      appQuitFromMenu(app);
      break;
    case MenuAction::LoginAsUser:
    case MenuAction::RemoteMp3Login:
    case MenuAction::ShowFriendsList:
    case MenuAction::ShowChatRooms:
    case MenuAction::ChangePassword:
    case MenuAction::ServiceSettings:
    case MenuAction::CreateNewUser:
    case MenuAction::PortTester:
    case MenuAction::Logout:
      // Chat rooms and the port tester are routed here too, although the menu shows them disabled.
      appServiceMenu(app, action);
      break;
    // The edit actions, the separator, None and the actions this build lacks do nothing here.
    default:
      break;
  }
}

}  // namespace nuvro
