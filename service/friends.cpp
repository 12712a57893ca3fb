/*
 * Keeps the friends list as plain state driven by the service's messages and the window's buttons.
 * entries hold the friends in list order, shown holds the indexes of entries in the current online
 * or offline view, and selected is a row of shown, so each change to entries or the view goes
 * through friendsRebuild before selected is set again. The buttons only send a friend change; the
 * list itself changes when the service answers with a presence or a removal.
 */
#include "service/friends.h"

#include <algorithm>
#include <cctype>

#include "city/session.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "service/service_client.h"
#include "wire/names.h"

namespace nuvro {

namespace {

void changed(FriendsList& f) { ++f.revision; }

// Exact, case-sensitive match on the name; the first hit, or -1.
int indexOf(const FriendsList& f, const std::string& name) {
  for (std::size_t i = 0; i < f.entries.size(); ++i)
    if (f.entries[i].name == name) return static_cast<int>(i);
  return -1;
}

// The row showing entry `index`; -1 when it is not shown.
int rowOf(const FriendsList& f, int index) {
  // An index of -1 is never in shown, so it gives -1 as well.
  const auto it = std::find(f.shown.begin(), f.shown.end(), index);
  return it == f.shown.end() ? -1 : static_cast<int>(it - f.shown.begin());
}

// Without a dialogs dependency the text is simply not shown.
void tell(ServiceClient& s, const std::string& text) {
  if (s.deps.dialogs) s.deps.dialogs->messageBox(text);
}

Clock& clockOf(ServiceClient& s) { return s.deps.clock ? *s.deps.clock : realClock(); }

void sendFriend(ServiceClient& s, const std::string& name, bool add) {
  serviceSend(s, CityFriendChange{name, static_cast<std::uint8_t>(add ? 1 : 0)});
}

// The user is logged in: the friends list and the session's data.
void onFriendsList(ServiceClient& s, const CityFriendsList& m) {
  std::vector<ServiceFriend> friends;
  friends.reserve(m.friends.size());
  for (const CityFriendRow& row : m.friends) friends.push_back({row.name, row.online != 0});
  // The address is stored before the list because the loggedIn event below carries it.
  s.userNumber = m.userNumber;
  s.publicAddress = m.address;
  friendsSet(s.friends, friends, s.userName);
  if (s.deps.ui) s.deps.ui->loggedIn(s.friends.entries);
  serviceEvent(s, {"loggedIn", s.userName, s.publicAddress, true});
  serviceSend(s, CityFriendsListSeen{2, 0});
}

void onPresence(ServiceClient& s, const CityPresence& m) {
  const std::string& name = m.user;
  const std::uint8_t online = m.online;
  if (name.empty()) return;
  // Taken before friendsPresence, which inserts an unknown name; the event below says presence for
  // a listed name and friendAdded otherwise, even when a full list refused the insert.
  const bool wasListed = friendsListed(s.friends, name);
  friendsPresence(s.friends, name, online != 0);
  if (const int w = imFind(s.ims, name); w >= 0) {
    // Only a change the conversation has not shown yet: a reconnect brings
    // the states again, in a list and presences in either order.
    ImWindow& iw = s.ims.windows[static_cast<std::size_t>(w)];
    // Compared with peerOnline, so a state repeated after a reconnect adds no second notice.
    if (const int now = online != 0 ? 1 : 0; iw.peerOnline != now) {
      iw.peerOnline = now;
      imAppendNotice(s, w, "\"" + name + (online ? "\" has logged on." : "\" has logged off."));
    }
    // A friend now: the window's "Add Friend" has done its work.
    if (s.ims.windows[static_cast<std::size_t>(w)].addFriendVisible) {
      s.ims.windows[static_cast<std::size_t>(w)].addFriendVisible = false;
      ++s.ims.windows[static_cast<std::size_t>(w)].revision;
    }
  }
  serviceEvent(s, {wasListed ? "presence" : "friendAdded", name, {}, online != 0});
}

void onRemoved(ServiceClient& s, const CityFriendRemoved& m) {
  friendsRemoved(s.friends, m.user);
  serviceEvent(s, {"friendRemoved", m.user, {}, false});
}

void onBannerLinks(ServiceClient& s, const CityBannerLinks& m) {
  s.friends.bannerLinks = {m.link1, m.link2, m.link3, m.link4};
  changed(s.friends);
}

}  // namespace

// Example: entries a, (empty), a, b give a and b; past kFriendsMax the rest are dropped. The
// selection is cleared and the reconnecting grey ends.
void friendsSet(FriendsList& f, const std::vector<ServiceFriend>& entries,
                const std::string& userName) {
  // A row without a name, or a second row for one name, would be a friend no
  // presence change or message could ever reach; the service's list is not trusted.
  f.entries.clear();
  for (const ServiceFriend& e : entries) {
    if (f.entries.size() == kFriendsMax) break;
    if (e.name.empty() || indexOf(f, e.name) >= 0) continue;
    f.entries.push_back(e);
  }
  f.title = userName + "'s Friends List";
  f.selected = -1;
  f.listed = true;
  f.reconnecting = false;
  friendsRebuild(f);
}

void friendsRebuild(FriendsList& f) {
  f.shown.clear();
  int online = 0;
  // Example: a online, b offline, c online under Show Online: shown is 0 and 2, counter "2 Online
  // / 1 Offline".
  for (std::size_t i = 0; i < f.entries.size(); ++i) {
    online += f.entries[i].online ? 1 : 0;
    if (f.entries[i].online == f.showOnline) f.shown.push_back(static_cast<int>(i));
  }
  f.counter = std::to_string(online) + " Online / " +
              std::to_string(static_cast<int>(f.entries.size()) - online) + " Offline";
  // A selection past the new last row moves to it; with no rows shown that is -1.
  if (f.selected >= static_cast<int>(f.shown.size()))
    f.selected = static_cast<int>(f.shown.size()) - 1;
  changed(f);
}

void friendsShowOnline(FriendsList& f, bool online) {
  // The same view again keeps the selection; a switch clears it.
  if (f.showOnline == online) return;
  f.showOnline = online;
  f.selected = -1;
  friendsRebuild(f);
}

std::string friendsSelectedName(const FriendsList& f) {
  if (f.selected < 0 || f.selected >= static_cast<int>(f.shown.size())) return {};
  return f.entries[static_cast<std::size_t>(f.shown[static_cast<std::size_t>(f.selected)])].name;
}

bool friendsListed(const FriendsList& f, const std::string& name) { return indexOf(f, name) >= 0; }

void friendsPresence(FriendsList& f, const std::string& name, bool online) {
  // The name is captured first because the rebuild moves rows: with b selected on row 1 and a,
  // above it, going offline under Show Online, b is found again on row 0.
  const std::string selectedName = friendsSelectedName(f);
  const int at = indexOf(f, name);
  if (at >= 0) {
    f.entries[static_cast<std::size_t>(at)].online = online;
    friendsRebuild(f);
    // The previously selected name stays selected where it is still shown.
    const int keep = selectedName.empty() ? -1 : rowOf(f, indexOf(f, selectedName));
    f.selected = keep;
    changed(f);
    return;
  }
  if (f.entries.size() >= kFriendsMax) return;
  // New names go to the top, moving every index by one.
  f.entries.insert(f.entries.begin(), ServiceFriend{name, online});
  // A name inserted into the other view still selects row 0 when nothing was selected and any row
  // is shown.
  friendsRebuild(f);
  // The selection stays on the same name; none selected becomes the first.
  f.selected =
      selectedName.empty() ? (f.shown.empty() ? -1 : 0) : rowOf(f, indexOf(f, selectedName));
  changed(f);
}

void friendsRemoved(FriendsList& f, const std::string& name) {
  const int at = indexOf(f, name);
  if (at < 0) return;
  const int selected = f.selected;
  f.entries.erase(f.entries.begin() + at);
  friendsRebuild(f);
  // The row number is kept, not the name: selected 3 with only three rows left becomes 2, and -1
  // stays -1.
  f.selected = std::min(selected, static_cast<int>(f.shown.size()) - 1);
  changed(f);
}

bool friendsClick(FriendsList& f, int row, std::uint32_t nowMs) {
  // Example: clicks on row 2 at 1000 and 1800 make a double click; lastClickRow then resets, so a
  // third at 2100 starts a new pair. Row -1 never pairs.
  const bool twice =
      row >= 0 && row == f.lastClickRow && msSince(nowMs, f.lastClickMs) <= kDoubleClickMs;
  f.lastClickRow = twice ? -1 : row;
  f.lastClickMs = nowMs;
  // A row outside the shown rows is still remembered for pairing but leaves the selection alone.
  if (row >= 0 && row < static_cast<int>(f.shown.size())) f.selected = row;
  changed(f);
  return twice;
}

void friendsDoubleClick(FriendsList& f, int row) {
  f.lastClickRow = -1;
  if (row >= 0 && row < static_cast<int>(f.shown.size())) f.selected = row;
  changed(f);
}

std::string friendsAlreadyListedText(const std::string& name) {
  return name + " is already in your friends list.";
}

std::string friendsNotListedText(const std::string& name) {
  return name + " is not in your friends list.";
}

bool friendsAddName(ServiceClient& s, const std::string& name) {
  if (friendsListed(s.friends, name)) {
    // The service would only repeat the presence it gave already.
    tell(s, friendsAlreadyListedText(name));
    return false;
  }
  if (s.friends.entries.size() >= kFriendsMax) {
    tell(s, kMsgFriendsFull);
    return false;
  }
  // True means only that the change was sent; the name appears when the service's presence for it
  // arrives.
  sendFriend(s, name, true);
  return true;
}

bool friendsAddButton(ServiceClient& s) {
  if (s.friends.entries.size() >= kFriendsMax) {
    tell(s, kMsgFriendsFull);
    return false;
  }
  std::string name;
  // The prompt repeats after a name with spaces and stops on cancel or an empty answer; the name
  // is cut to kCityNameMax bytes.
  for (;;) {
    const auto answer = s.deps.dialogs ? s.deps.dialogs->textPrompt("Friend's Username:", "Unamed")
                                       : std::optional<std::string>();
    if (!answer || answer->empty()) return false;
    if (!nameHasSpace(*answer)) {
      name = answer->substr(0, kCityNameMax);
      break;
    }
    tell(s, "You can not include spaces in the username.");
  }
  return friendsAddName(s, name);
}

bool friendsRemoveButton(ServiceClient& s) {
  const std::string name = friendsSelectedName(s.friends);
  if (name.empty()) {
    tell(s, kMsgNoFriendSelected);
    return false;
  }
  // With no dialogs the remove never happens, since nothing can confirm it.
  if (!s.deps.dialogs ||
      s.deps.dialogs->questionBox("Are you sure you want to remove the friend \"" + name +
                                  "\" ?") != kAnswerYes)
    return false;
  friendsRemoveName(s, name);
  return true;
}

void friendsRemoveName(ServiceClient& s, const std::string& name) { sendFriend(s, name, false); }

std::optional<std::string> friendsConversationPeer(ServiceClient& s) {
  const std::string name = friendsSelectedName(s.friends);
  if (name.empty()) {
    tell(s, kMsgSelectFriendFirst);
    return std::nullopt;
  }
  // Under Show Offline the selected row is an offline friend, so no IM is opened.
  if (!s.friends.showOnline) {
    tell(s, kMsgOnlyOnline);
    return std::nullopt;
  }
  return name;
}

std::string friendsSearch(ServiceClient& s) {
  // Copied before the box is emptied; the raw text goes to the service, the escaped form into the
  // address.
  std::string text = s.friends.search;
  if (text.empty()) return {};
  serviceSend(s, CitySearchText{text});
  s.friends.search.clear();
  changed(s.friends);
  // The query as an address: letters and digits as they are, the rest escaped.
  std::string query;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Each byte is escaped on its own: "a b!" gives "a%20b%21", and a two-byte UTF-8 letter gives
  // two escapes.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      query += static_cast<char>(c);
    } else {
      query += '%';
      query += kHex[c >> 4];
      query += kHex[c & 15];
    }
  }
  return kWebSearchAddress + query;
}

void friendsBannerTick(FriendsList& f, std::uint32_t nowMs) {
  // Zero means not started: the first tick only records the time.
  if (f.lastBannerSwitch == 0) f.lastBannerSwitch = nowMs;
  if (msSince(nowMs, f.lastBannerSwitch) < kBannerSwitchMs) return;
  f.lastBannerSwitch = nowMs;
  // Cycles 1, 2, 3, 4, 1: 4 % 4 + 1 is 1.
  f.banner = f.banner % 4 + 1;
  changed(f);
}

std::string friendsBannerClick(ServiceClient& s) {
  const int banner = s.friends.banner;
  serviceSend(s, CityBannerClicked{static_cast<std::uint8_t>(banner)});
  // banner stays within 1 to 4, so banner - 1 indexes the four links; a link that never came is
  // empty.
  return s.friends.bannerLinks[static_cast<std::size_t>(banner - 1)];
}

ServiceModule friendsModule() {
  ServiceModule m;
  m.feature = CityFeature::kFriends;
  m.handlers = {serviceOn(onFriendsList), serviceOn(onPresence), serviceOn(onRemoved),
                serviceOn(onBannerLinks)};
  m.tick = [](ServiceClient& c) {
    if (serviceLoggedIn(c)) friendsBannerTick(c.friends, clockOf(c).nowMs());
    // Auto-reconnect was given up (a refused login, a logout): the greyed
    // list has nothing more to wait for.
    if (c.friends.reconnecting && !c.autoReconnect) {
      c.friends.reconnecting = false;
      c.friends.listed = false;
      changed(c.friends);
      if (c.deps.ui) c.deps.ui->serviceEnded();
    }
  };
  m.end = [](ServiceClient& c) {
    // A lost login comes back by itself: its list waits for it.
    const bool keep = c.autoReconnect && c.friends.listed;
    if (keep != c.friends.reconnecting) changed(c.friends);
    c.friends.reconnecting = keep;
    c.friends.listed = keep;
  };
  return m;
}

}  // namespace nuvro
