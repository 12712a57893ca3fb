// Who is online, and on which session. The features reach a user only
// through this interface (deliver a message, evict on a login elsewhere,
// watch presence, tell a user who lists it), so several daemons can later
// share one directory (in Redis) without the features changing. Questions
// whose answer may have to travel (is the user online, did the delivery
// reach a session, did the session get the user) complete through a
// callback on the loop's thread; LocalDirectory keeps everything in memory
// and calls back at once.
//
// Users are named by their account name in any case; the directory folds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nuvro {

// One logged-in session as the directory reaches it.
class DirectoryClient {
 public:
  virtual ~DirectoryClient() = default;
  // "daemon/number": unique among every daemon sharing the directory.
  virtual const std::string& sessionId() const = 0;
  // One service message body for this session's client.
  virtual void deliver(std::span<const std::uint8_t> body) = 0;
  // The user logged in elsewhere: send `lastBody`, then end the session.
  virtual void evict(std::span<const std::uint8_t> lastBody) = 0;
  // A watched user came online or went offline.
  virtual void presenceChanged(std::string_view user, bool online) = 0;
  // `by` (online, on some session) began to list this session's user, or
  // no longer does.
  virtual void listedBy(std::string_view by, bool listed) = 0;
};

// An answer: true for online, delivered or entered.
using DirectoryDone = std::function<void(bool)>;

class Directory {
 public:
  virtual ~Directory() = default;

  virtual void online(std::string_view user, DirectoryDone done) = 0;
  // The answers for several users at once, in their order.
  virtual void onlineMany(std::span<const std::string> users,
                          std::function<void(std::vector<bool>)> done);
  // Registers `who` for the user; false (and nothing changes) when another
  // session holds the user.
  virtual void enter(std::string_view user, DirectoryClient& who, DirectoryDone done) = 0;
  // The session holding the user is sent `lastBody` and evicted, and `who`
  // holds the user from now on. Watchers see no change: the user stays on.
  virtual void takeOver(std::string_view user, std::span<const std::uint8_t> lastBody,
                        DirectoryClient& who) = 0;
  // Unregisters `who`, only if it is the session holding the user.
  virtual void leave(std::string_view user, DirectoryClient& who) = 0;
  // Passes the body to the user's session; `done` (when given) hears false
  // when the user is not online.
  virtual void deliver(std::string_view user, std::span<const std::uint8_t> body,
                       DirectoryDone done = {}) = 0;
  // `observer` hears when the user comes online or goes offline.
  virtual void watch(std::string_view user, DirectoryClient& observer) = 0;
  virtual void unwatch(std::string_view user, DirectoryClient& observer) = 0;
  // Tells the session holding the user, if any, that `by` lists it now or
  // no longer does.
  virtual void listed(std::string_view user, std::string_view by, bool listed) = 0;
  // Users online here.
  virtual std::size_t size() = 0;
};

class LocalDirectory final : public Directory {
 public:
  void online(std::string_view user, DirectoryDone done) override;
  void enter(std::string_view user, DirectoryClient& who, DirectoryDone done) override;
  void takeOver(std::string_view user, std::span<const std::uint8_t> lastBody,
                DirectoryClient& who) override;
  void leave(std::string_view user, DirectoryClient& who) override;
  void deliver(std::string_view user, std::span<const std::uint8_t> body,
               DirectoryDone done = {}) override;
  void watch(std::string_view user, DirectoryClient& observer) override;
  void unwatch(std::string_view user, DirectoryClient& observer) override;
  void listed(std::string_view user, std::string_view by, bool listed) override;
  std::size_t size() override { return online_.size(); }

  // The same answers without a callback, for code that knows it holds a
  // LocalDirectory (tests, fuzzing).
  bool isOnline(std::string_view user) const;
  bool enterNow(std::string_view user, DirectoryClient& who);

 private:
  struct Entry {
    std::string name;  // as the session spells it, for watchers
    DirectoryClient* who = nullptr;
  };
  void notify(const std::string& key, std::string_view name, bool online);

  std::unordered_map<std::string, Entry> online_;
  std::unordered_map<std::string, std::vector<DirectoryClient*>> watchers_;
};

}  // namespace nuvro
