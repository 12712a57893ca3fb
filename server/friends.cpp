#include "server/friends.h"

#include <algorithm>
#include <fstream>

#include "city/accounts.h"
#include "server/directory.h"

namespace nuvro {

bool bannerLinksLoad(const std::string& path, std::vector<std::string>& links, std::string& error) {
  links.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "--banner-links " + path + ": cannot read the file";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto bad = std::find_if(line.begin(), line.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u <= 0x20 || u >= 0x7f;
    });
    std::string problem;
    if (bad != line.end())
      problem = "holds a space or a character that is not printable ASCII";
    else if (line.size() > kCityTextMax)
      problem = "is longer than " + std::to_string(kCityTextMax) + " characters";
    else if (links.size() == 4)
      problem = "is a fifth address; the friends window has four banners";
    if (!problem.empty()) {
      error = "--banner-links " + path + ": line " + std::to_string(number) + " " + problem;
      links.clear();
      return false;
    }
    links.push_back(line);
  }
  if (links.size() != 4) {
    error = "--banner-links " + path + ": it holds " + std::to_string(links.size()) +
            " addresses, not four (one a line)";
    links.clear();
    return false;
  }
  return true;
}

namespace {

std::string noSuchUser(std::string_view name) {
  return "There is no user named " + std::string(name) + ".";
}

// The names' keys are equal (cityNameKey), without making them.
bool sameUser(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

// Presence goes only between two users who list each other: a user who
// lists someone who does not list them back sees that one offline, hears
// nothing of its logins and logouts, and learns nothing from the answer to
// an add. When one of the two starts or stops listing the other, the other
// hears at once (through the directory, wherever its session is).
//
// What the store says and what the directory tells arrive in order: store
// calls complete in the order they were made, and a change of a list is
// told to the other user from the completion of the call that made it. So
// a session that reads whether a friend lists it back (at login, at an add)
// and then hears of a change from that friend never applies an older
// answer over a newer one.
class Friends final : public SessionModule {
 public:
  explicit Friends(SessionCore& s) : s_(s), ctx_(s.ctx()) {}
  ~Friends() override { end(); }

  void loginList(CityFriendsList& list, std::function<void()> ready) override {
    started_ = true;
    struct Listed {
      StoreStatus status = StoreStatus::kError;
      std::vector<ListedFriend> friends;
      std::string error;
    };
    auto got = std::make_shared<Listed>();
    s_.storeCall(
        [&social = ctx_.social, id = s_.accountId(), got] {
          got->status = social.friends(id, got->friends);
          if (got->status != StoreStatus::kOk) got->error = social.lastError();
        },
        [this, &list, ready = std::move(ready), got] {
          if (!started_) return;
          if (got->status != StoreStatus::kOk) {
            // The login goes on with an empty list rather than not at all;
            // the stored list is there again at the next login.
            storeError("reading the friends list", got->error);
            got->friends.clear();
          }
          if (got->friends.size() > kFriendsMax) got->friends.resize(kFriendsMax);
          std::vector<std::string> names;
          names.reserve(got->friends.size());
          friends_.reserve(got->friends.size());
          for (ListedFriend& f : got->friends) {
            ctx_.directory.watch(f.name, s_.directoryClient());
            names.push_back(f.name);
            friends_.push_back({std::move(f.name), f.listsBack, false});
          }
          ctx_.directory.onlineMany(
              names, whileAlive(s_, [this, &list, ready, names](std::vector<bool> on) {
                list.friends.clear();
                list.friends.reserve(names.size());
                for (std::size_t i = 0; i < names.size(); ++i) {
                  // A change of the list may have come meanwhile.
                  Friend* f = i < friends_.size() && friends_[i].name == names[i] ? &friends_[i]
                                                                                  : find(names[i]);
                  const bool shown = f && f->listsMe && on[i];
                  if (f) f->shownOnline = shown;
                  list.friends.push_back({names[i], static_cast<std::uint8_t>(shown ? 1 : 0)});
                }
                listed_ = true;
                ready();
              }));
        });
  }

  void afterLogin(std::function<void()> done) override {
    if (ctx_.bannerLinks.size() == 4)
      s_.send(CityBannerLinks{ctx_.bannerLinks[0], ctx_.bannerLinks[1], ctx_.bannerLinks[2],
                              ctx_.bannerLinks[3]});
    done();
  }

  MessageOutcome onMessage(std::uint16_t code, BufReader& r) override {
    const std::uint32_t now = ServerContext::nowMs();
    switch (code) {
      case kCityFriendChange: {
        CityFriendChange m;
        if (!cityRead(r, m)) return MessageOutcome::kMalformed;
        return onFriendChange(m);
      }
      case kCityFriendsListSeen:  // the client has applied the list: nothing to do
        return MessageOutcome::kHandled;
      case kCitySearchText: {
        CitySearchText m;
        if (!cityRead(r, m)) return MessageOutcome::kMalformed;
        ctx_.log.refusal(
            LogLimit::kClientReports,
            "web search by " + s_.who() + ": \"" + logSafe(m.text) + "\" (not passed on)", now);
        return MessageOutcome::kHandled;
      }
      case kCityBannerClicked: {
        CityBannerClicked m;
        if (!cityRead(r, m)) return MessageOutcome::kMalformed;
        if (m.banner < 1 || m.banner > 4) return MessageOutcome::kNotAllowed;
        ctx_.log.refusal(LogLimit::kClientReports,
                         "banner " + std::to_string(m.banner) + " clicked by " + s_.who(), now);
        return MessageOutcome::kHandled;
      }
      default:
        return MessageOutcome::kNotAllowed;
    }
  }

  void presenceChanged(std::string_view user, bool online) override {
    Friend* f = listed_ ? find(user) : nullptr;
    if (f && f->listsMe) tell(*f, online);
  }

  // `by` is online: it has just changed its own list.
  void listedBy(std::string_view by, bool listed) override {
    Friend* f = started_ ? find(by) : nullptr;
    if (!f) return;  // not listed here: nothing to tell, nothing to keep
    f->listsMe = listed;
    if (listed_) tell(*f, listed);
  }

  void end() override {
    if (!started_) return;
    started_ = false;
    listed_ = false;
    for (const Friend& f : friends_) ctx_.directory.unwatch(f.name, s_.directoryClient());
    std::vector<Friend>().swap(friends_);
  }

 private:
  struct Friend {
    std::string name;          // as the account spells it
    bool listsMe = false;      // the friend lists this user too
    bool shownOnline = false;  // what the client was told last
  };

  Friend* find(std::string_view name) {
    for (Friend& f : friends_)
      if (sameUser(f.name, name)) return &f;
    return nullptr;
  }

  // Presence (9) when the client's view of the friend changes.
  void tell(Friend& f, bool online) {
    if (f.shownOnline == online) return;
    f.shownOnline = online;
    ++ctx_.stats.presence;
    s_.send(CityPresence{f.name, static_cast<std::uint8_t>(online ? 1 : 0)});
  }

  void storeError(std::string_view what, std::string_view error) {
    ctx_.log.line("error: " + std::string(what) + " of " + s_.who() + ": " + std::string(error));
  }

  void unavailable() {
    s_.notice("Your friends list can not be changed right now.  Please try again later.");
  }

  // What the store said to a change of the list.
  struct Change {
    StoreStatus found = StoreStatus::kError;
    StoreStatus changed = StoreStatus::kOk;
    std::int64_t friendId = 0;
    std::string spelled;
    FriendAdd added = FriendAdd::kAdded;
    bool listsBack = false;  // after an add: the friend lists this user
    std::string error;
  };

  MessageOutcome onFriendChange(const CityFriendChange& m) {
    if (m.add > 1) return MessageOutcome::kNotAllowed;
    auto c = std::make_shared<Change>();
    s_.storeCall(
        [&social = ctx_.social, me = s_.accountId(), name = m.name, add = m.add != 0,
         now = ctx_.wallSeconds(), c] {
          c->found = social.findUser(name, c->friendId, c->spelled);
          if (c->found == StoreStatus::kOk && !add)
            c->changed = social.removeFriend(me, c->friendId);
          else if (c->found == StoreStatus::kOk && c->friendId != me)
            c->changed = social.addFriend(me, c->friendId, now, kFriendsMax, c->added);
          if (add && c->changed == StoreStatus::kOk && c->friendId != me &&
              c->found == StoreStatus::kOk && c->added != FriendAdd::kFull)
            c->changed = social.lists(c->friendId, me, c->listsBack);
          if (c->found == StoreStatus::kError || c->changed == StoreStatus::kError)
            c->error = social.lastError();
        },
        [this, m, c] {
          if (!started_) return;
          if (c->found == StoreStatus::kError) {
            storeError("a friends list change", c->error);
            unavailable();
          } else if (m.add) {
            added(m.name, *c);
          } else {
            removed(m.name, *c);
          }
        });
    return MessageOutcome::kHandled;
  }

  void added(const std::string& name, const Change& c) {
    std::string refusal;
    std::string why;
    if (c.found == StoreStatus::kNotFound) {
      refusal = noSuchUser(name);
      why = "no such user";
    } else if (c.friendId == s_.accountId()) {
      refusal = "You can not add yourself to your friends list.";
      why = "that is the user itself";
    } else if (c.changed != StoreStatus::kOk) {
      storeError("adding a friend", c.error);
      unavailable();
      return;
    } else if (c.added == FriendAdd::kFull) {
      refusal = "You can only have " + std::to_string(kFriendsMax) +
                " friends in your friends list.  You will have to delete a friend first.";
      why = std::to_string(kFriendsMax) + " friends listed already";
    }
    if (!refusal.empty()) {
      ctx_.log.refusal(LogLimit::kFriends,
                       "friend add refused: " + s_.who() + " adding " + logSafe(name) + ": " + why,
                       ServerContext::nowMs());
      s_.notice(refusal);
      return;
    }
    const std::string& spelled = c.spelled;
    if (c.added == FriendAdd::kAdded)
      ctx_.log.line("friend added: " + s_.who() + " lists " + logSafe(spelled));
    if (Friend* f = find(spelled)) {
      f->listsMe = c.listsBack;
    } else {
      // New here (or stored by a change whose answer was lost): watched
      // from now on, and the friend, if it is online and lists this user,
      // sees this user online from now on.
      friends_.insert(friends_.begin(), Friend{spelled, c.listsBack, false});
      ctx_.directory.watch(spelled, s_.directoryClient());
      ctx_.directory.listed(spelled, s_.userName(), true);
    }
    // Listed already: the same answer, so a client that lost its list gets
    // it back. Online only when the friend lists this user too.
    ctx_.directory.online(
        spelled, whileAlive(s_, [this, spelled, listsBack = c.listsBack](bool on) {
          const bool shown = on && listsBack;
          if (Friend* f = find(spelled)) f->shownOnline = shown;
          s_.send(CityPresence{spelled, static_cast<std::uint8_t>(shown ? 1 : 0)});
        }));
  }

  // Answered even when nothing was listed, so the client's list follows.
  void removed(const std::string& name, const Change& c) {
    const bool exists = c.found == StoreStatus::kOk;
    if (exists) {
      if (c.changed != StoreStatus::kOk) {
        storeError("removing a friend", c.error);
        unavailable();
        return;
      }
      const auto it = std::find_if(friends_.begin(), friends_.end(),
                                   [&](const Friend& f) { return sameUser(f.name, c.spelled); });
      if (it != friends_.end()) {
        friends_.erase(it);
        ctx_.directory.unwatch(c.spelled, s_.directoryClient());
        ctx_.log.line("friend removed: " + s_.who() + " no longer lists " + logSafe(c.spelled));
        // The other user, if it was told this one is online, sees it go.
        ctx_.directory.listed(c.spelled, s_.userName(), false);
      }
    }
    s_.send(CityFriendRemoved{exists ? c.spelled : name});
  }

  SessionCore& s_;
  ServerContext& ctx_;
  std::vector<Friend> friends_;  // newest first
  bool started_ = false;         // the list is being read or is read
  bool listed_ = false;          // the client's list (11) is filled in
};

}  // namespace

std::unique_ptr<SessionModule> friendsModule(SessionCore& s) {
  return std::make_unique<Friends>(s);
}

}  // namespace nuvro
