#include "server/directory.h"

#include <algorithm>

#include "server/accounts.h"

namespace nuvro {

bool LocalDirectory::online(std::string_view user) { return online_.contains(accountKey(user)); }

bool LocalDirectory::enter(std::string_view user, DirectoryClient& who) {
  std::string key = accountKey(user);
  const auto [it, added] = online_.try_emplace(key, Entry{std::string(user), &who});
  if (!added) return it->second.who == &who;
  notify(key, user, true);
  return true;
}

void LocalDirectory::takeOver(std::string_view user, std::span<const std::uint8_t> lastBody,
                              DirectoryClient& who) {
  const std::string key = accountKey(user);
  const auto it = online_.find(key);
  if (it == online_.end()) {
    enter(user, who);
    return;
  }
  DirectoryClient* old = it->second.who;
  it->second = Entry{std::string(user), &who};
  // After the swap: the old session's leave on its way out finds itself
  // no longer registered and changes nothing.
  if (old != &who) old->evict(lastBody);
}

void LocalDirectory::leave(std::string_view user, DirectoryClient& who) {
  const std::string key = accountKey(user);
  const auto it = online_.find(key);
  if (it == online_.end() || it->second.who != &who) return;
  const std::string name = std::move(it->second.name);
  online_.erase(it);
  notify(key, name, false);
}

bool LocalDirectory::deliver(std::string_view user, std::span<const std::uint8_t> body) {
  const auto it = online_.find(accountKey(user));
  if (it == online_.end()) return false;
  it->second.who->deliver(body);
  return true;
}

void LocalDirectory::watch(std::string_view user, DirectoryClient& observer) {
  auto& list = watchers_[accountKey(user)];
  if (std::find(list.begin(), list.end(), &observer) == list.end()) list.push_back(&observer);
}

void LocalDirectory::unwatch(std::string_view user, DirectoryClient& observer) {
  const auto it = watchers_.find(accountKey(user));
  if (it == watchers_.end()) return;
  std::erase(it->second, &observer);
  if (it->second.empty()) watchers_.erase(it);
}

void LocalDirectory::notify(const std::string& key, std::string_view name, bool online) {
  const auto it = watchers_.find(key);
  if (it == watchers_.end()) return;
  // A copy: an observer may watch or unwatch from inside its callback.
  const std::vector<DirectoryClient*> list = it->second;
  for (DirectoryClient* o : list) o->presenceChanged(name, online);
}

}  // namespace nuvro
