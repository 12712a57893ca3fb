// The friends list and its window as plain state: up to 100 friends in the
// order the service gave them (new ones at the top), the online or offline
// view with its counter, the kept selection, and the window's buttons (Add,
// Remove, SendIM, Go), banners and title. A toolkit only mirrors this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/module.h"

namespace nuvro {

struct ServiceClient;
struct ServiceFriend;

inline constexpr std::size_t kFriendsMax = 100;
inline constexpr const char* kFriendsTitle = "Friends List";
inline constexpr std::uint32_t kBannerSwitchMs = 4000;
inline constexpr std::uint32_t kDoubleClickMs = 1000;
inline constexpr const char* kWebSearchAddress = "https://duckduckgo.com/?q=";

inline constexpr const char* kMsgFriendsFull =
    "You can only have 100 friends in your friends list.  You will have to delete a friend "
    "first.";
inline constexpr const char* kMsgNoFriendSelected = "No friend selected.";
inline constexpr const char* kMsgSelectFriendFirst =
    "You must select a friend first in order to send an IM.";
inline constexpr const char* kMsgOnlyOnline =
    "You can only send an instant message to an online user.";
// The line over the greyed list while a lost connection is being made again.
inline constexpr const char* kMsgFriendsReconnecting =
    "The connection to NuvroCity was lost.\nRe-Connecting...";

struct FriendsList {
  std::vector<ServiceFriend> entries;  // at most kFriendsMax, in list order
  bool showOnline = true;              // "Show Online" (else "Show Offline")
  std::vector<int> shown;              // indexes of `entries` the list box shows
  int selected = -1;                   // row of the list box; -1 for none
  std::string title = kFriendsTitle;
  std::string counter = "0 Online / 0 Offline";
  std::string search;  // the search box
  std::array<std::string, 4> bannerLinks;
  int banner = 1;  // 1 to 4: the banner shown
  std::uint32_t lastBannerSwitch = 0;
  int lastClickRow = -1;  // for the double click of two single clicks
  std::uint32_t lastClickMs = 0;
  bool flash = false;   // wants attention (an invitation came)
  bool listed = false;  // a list came on this login (the title names the user)
  // The connection was lost and auto-reconnect brings it back: the list
  // stays, greyed, until the next login replaces it.
  bool reconnecting = false;
  std::uint64_t revision = 0;  // grows with every change the window shows
};

// The list as message 11 gives it (at most 100 are kept), for `userName`.
void friendsSet(FriendsList& f, const std::vector<ServiceFriend>& entries,
                const std::string& userName);
// The list box's rows and the counter, from the entries and the view.
void friendsRebuild(FriendsList& f);
void friendsShowOnline(FriendsList& f, bool online);
// The name in the selected row; empty for none.
std::string friendsSelectedName(const FriendsList& f);
bool friendsListed(const FriendsList& f, const std::string& name);
// Message 9: a listed name takes the state; another is inserted at the top.
// The selection stays on the same name where it can.
void friendsPresence(FriendsList& f, const std::string& name, bool online);
// Message 12: the name goes; the selected row stays where it was.
void friendsRemoved(FriendsList& f, const std::string& name);

// A click on `row` at `nowMs`: true when it is the second click on the same
// row within kDoubleClickMs (a double click).
bool friendsClick(FriendsList& f, int row, std::uint32_t nowMs);
// A double click the toolkit recognised on `row`: it selects the row and
// ends the pair of clicks, so that a third click does not count as another.
void friendsDoubleClick(FriendsList& f, int row);

// --- the window's buttons (they send through the client and ask through
// its dialogs) ---
// "Add": the question, the name rules, then 5 with 1. False when nothing went.
bool friendsAddButton(ServiceClient& s);
// "Add Friend" of an IM window: the same without the question. A name
// already listed is said so and not sent.
bool friendsAddName(ServiceClient& s, const std::string& name);
std::string friendsAlreadyListedText(const std::string& name);
std::string friendsNotListedText(const std::string& name);
// "Remove": the question, then 5 with 0.
bool friendsRemoveButton(ServiceClient& s);
// 5 with 0 for `name`, without asking (a script's command).
void friendsRemoveName(ServiceClient& s, const std::string& name);
// "SendIM" or a double click: the peer whose IM window opens, when allowed.
std::optional<std::string> friendsConversationPeer(ServiceClient& s);
// "Go": the address of the search, 460 with the text, the box emptied.
// Empty when there is nothing to search.
std::string friendsSearch(ServiceClient& s);
// Every 4000 ms while the window is shown the next banner.
void friendsBannerTick(FriendsList& f, std::uint32_t nowMs);
// A click on the banner: its address (empty when none came) and 171.
std::string friendsBannerClick(ServiceClient& s);

// The module of the friends messages (11, 9, 12 and 170).
ServiceModule friendsModule();

}  // namespace nuvro
