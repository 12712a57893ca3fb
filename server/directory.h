// Who is online, and on which session. The features reach a user only
// through this interface (deliver a message, evict on a login elsewhere,
// watch presence), so several daemons can later share one directory (in
// Redis) without the features changing. LocalDirectory keeps it in memory.
//
// Users are named by their account name in any case; the directory folds it.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // One service message body for this session's client.
  virtual void deliver(std::span<const std::uint8_t> body) = 0;
  // The user logged in elsewhere: send `lastBody`, then end the session.
  virtual void evict(std::span<const std::uint8_t> lastBody) = 0;
  // A watched user came online or went offline.
  virtual void presenceChanged(std::string_view user, bool online) = 0;
};

class Directory {
 public:
  virtual ~Directory() = default;

  virtual bool online(std::string_view user) = 0;
  // Registers `who` for the user; false (and nothing changes) when another
  // session holds the user.
  virtual bool enter(std::string_view user, DirectoryClient& who) = 0;
  // The session holding the user is sent `lastBody` and evicted, and `who`
  // holds the user from now on. Watchers see no change: the user stays on.
  virtual void takeOver(std::string_view user, std::span<const std::uint8_t> lastBody,
                        DirectoryClient& who) = 0;
  // Unregisters `who`, only if it is the session holding the user.
  virtual void leave(std::string_view user, DirectoryClient& who) = 0;
  // False when the user is not online.
  virtual bool deliver(std::string_view user, std::span<const std::uint8_t> body) = 0;
  // `observer` hears when the user comes online or goes offline.
  virtual void watch(std::string_view user, DirectoryClient& observer) = 0;
  virtual void unwatch(std::string_view user, DirectoryClient& observer) = 0;
  // Users online.
  virtual std::size_t size() = 0;
};

class LocalDirectory final : public Directory {
 public:
  bool online(std::string_view user) override;
  bool enter(std::string_view user, DirectoryClient& who) override;
  void takeOver(std::string_view user, std::span<const std::uint8_t> lastBody,
                DirectoryClient& who) override;
  void leave(std::string_view user, DirectoryClient& who) override;
  bool deliver(std::string_view user, std::span<const std::uint8_t> body) override;
  void watch(std::string_view user, DirectoryClient& observer) override;
  void unwatch(std::string_view user, DirectoryClient& observer) override;
  std::size_t size() override { return online_.size(); }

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
