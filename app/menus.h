// The menu bar of the "Friends List" and login windows, as data. The toolkit
// builds its menus from this model and sends the chosen action back to
// menuCommand.
#pragma once

#include <string>
#include <vector>

namespace nuvro {

struct AppState;

enum class MenuAction {
  None,
  Separator,
  // Main
  About,
  AdvancedSharing,
  AdvancedViewing,
  DesktopViewingQualities,
  VideoCamera,
  NetworkStatistics,
  ShowAlerts,
  ManageViewers,
  ManageShares,
  MusicFolders,
  Mp3Player,
  Quit,
  // Edit
  Cut,
  Copy,
  Paste,
  Clear,
  SelectAll,
  ShowClipboard,
  // Login
  LoginAsUser,
  RemoteMp3Login,
  ShowFriendsList,
  ShowChatRooms,
  ChangePassword,
  ServiceSettings,
  CreateNewUser,
  PortTester,
  Logout,
  // IM Windows: brings the IM window at `imIndex` forward
  ImWindow,
};

struct MenuItem {
  std::string title;
  char shortcut = 0;  // Ctrl + this key; 0 for none
  MenuAction action = MenuAction::None;
  bool enabled = true;
  int imIndex = -1;
  std::string note;  // why a disabled item cannot be used (its tooltip)
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

enum class MenuOwner { FriendsList, Login };

// The whole menu bar: Main, Edit, Login, IM Windows. Items whose windows the
// application does not have yet are present but disabled.
std::vector<Menu> menuBarBuild(const AppState& app, MenuOwner owner);

// What a disabled item says about itself: the feature it leads to is not in
// this version yet. Empty for the items this version carries out.
std::string menuUnavailableNote(MenuAction a);

// Text controls built with this tag refuse Cut, Paste and Clear from the Edit
// menu (Copy and Select All still apply).
inline constexpr int kNoEditTag = 61937;  // 0xF1F1
bool editActionAllowed(MenuAction action, int controlTag);

// Rebuilds the IM Windows item titles from the open IM windows.
void imMenuRebuild(AppState& app);

// Carries out an application-level menu action (the Edit actions belong to
// the toolkit, which knows the focused control).
void menuCommand(AppState& app, MenuAction action, int imIndex = -1);

}  // namespace nuvro
