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

class Friends final : public SessionModule {
 public:
  explicit Friends(SessionCore& s) : s_(s), ctx_(s.ctx()) {}
  ~Friends() override { end(); }

  void loginList(CityFriendsList& list, std::function<void()> ready) override {
    started_ = true;
    struct Listed {
      StoreStatus status = StoreStatus::kError;
      std::vector<std::string> names;
      std::string error;
    };
    auto got = std::make_shared<Listed>();
    s_.storeCall(
        [&social = ctx_.social, id = s_.accountId(), got] {
          got->status = social.friends(id, got->names);
          if (got->status != StoreStatus::kOk) got->error = social.lastError();
        },
        [this, &list, ready = std::move(ready), got] {
          if (!started_) return;
          friends_ = std::move(got->names);
          if (got->status != StoreStatus::kOk) {
            // The login goes on with an empty list rather than not at all;
            // the stored list is there again at the next login.
            storeError("reading the friends list", got->error);
            friends_.clear();
          }
          if (friends_.size() > kFriendsMax) friends_.resize(kFriendsMax);
          for (const std::string& f : friends_) ctx_.directory.watch(f, s_.directoryClient());
          ctx_.directory.onlineMany(
              friends_, whileAlive(s_, [this, &list, ready](std::vector<bool> on) {
                list.friends.clear();
                list.friends.reserve(friends_.size());
                for (std::size_t i = 0; i < friends_.size(); ++i)
                  list.friends.push_back({friends_[i], static_cast<std::uint8_t>(on[i] ? 1 : 0)});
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
    if (!started_) return;
    ++ctx_.stats.presence;
    s_.send(CityPresence{std::string(user), static_cast<std::uint8_t>(online ? 1 : 0)});
  }

  void end() override {
    if (!started_) return;
    started_ = false;
    for (const std::string& f : friends_) ctx_.directory.unwatch(f, s_.directoryClient());
    std::vector<std::string>().swap(friends_);
  }

 private:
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
    if (c.added == FriendAdd::kAdded) {
      friends_.insert(friends_.begin(), spelled);
      ctx_.directory.watch(spelled, s_.directoryClient());
      ctx_.log.line("friend added: " + s_.who() + " lists " + logSafe(spelled));
    }
    // Listed already: the same answer, so a client that lost its list gets it back.
    ctx_.directory.online(spelled, whileAlive(s_, [this, spelled](bool on) {
                            s_.send(CityPresence{spelled, static_cast<std::uint8_t>(on ? 1 : 0)});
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
      const std::string key = cityNameKey(c.spelled);
      const auto it = std::find_if(friends_.begin(), friends_.end(),
                                   [&](const std::string& f) { return cityNameKey(f) == key; });
      if (it != friends_.end()) {
        friends_.erase(it);
        ctx_.directory.unwatch(c.spelled, s_.directoryClient());
        ctx_.log.line("friend removed: " + s_.who() + " no longer lists " + logSafe(c.spelled));
      }
    }
    s_.send(CityFriendRemoved{exists ? c.spelled : name});
  }

  SessionCore& s_;
  ServerContext& ctx_;
  std::vector<std::string> friends_;  // as the accounts spell them, newest first
  bool started_ = false;
};

}  // namespace

std::unique_ptr<SessionModule> friendsModule(SessionCore& s) {
  return std::make_unique<Friends>(s);
}

}  // namespace nuvro
