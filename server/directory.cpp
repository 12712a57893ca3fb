/*
 * LocalDirectory keeps each online user under its folded name key (cityNameKey), with the spelling
 * the session used and the session holding it, plus a list of watching sessions per key. Watchers
 * hear a user come or go only when an entry is added or erased, so a takeOver, which only swaps
 * the holder, tells them nothing. Every callback runs at once, before the method returns.
 */
#include "server/directory.h"

#include <algorithm>

#include "city/accounts.h"

namespace nuvro {

void Directory::onlineMany(std::span<const std::string> users,
                           std::function<void(std::vector<bool>)> done) {
  // One question a user; the answers are gathered and handed over together
  // when the last one is in, whatever order they come back in.
  struct Gather {
    std::vector<bool> answers;
    std::size_t left;
    std::function<void(std::vector<bool>)> done;
  };
  // With no users no callback would ever bring `left` to zero, so `done` hears the empty answer
  // here.
  if (users.empty()) {
    done({});
    return;
  }
  auto g = std::make_shared<Gather>(
      Gather{std::vector<bool>(users.size()), users.size(), std::move(done)});
  // Each answer lands at its user's index. With three users answering in the order 2, 0, 1, `left`
  // goes 3, 2, 1, 0, and only the last answer calls `done`.
  for (std::size_t i = 0; i < users.size(); ++i)
    online(users[i], [g, i](bool on) {
      g->answers[i] = on;
      if (--g->left == 0) g->done(std::move(g->answers));
    });
}

bool LocalDirectory::isOnline(std::string_view user) const {
  return online_.contains(cityNameKey(user));
}

void LocalDirectory::online(std::string_view user, DirectoryDone done) { done(isOnline(user)); }

void LocalDirectory::enter(std::string_view user, DirectoryClient& who, DirectoryDone done) {
  done(enterNow(user, who));
}

bool LocalDirectory::enterNow(std::string_view user, DirectoryClient& who) {
  std::string key = cityNameKey(user);
  // try_emplace leaves an existing entry alone: the same session entering again gets true without
  // a second notify, and another session gets false.
  const auto [it, added] = online_.try_emplace(key, Entry{std::string(user), &who});
  if (!added) return it->second.who == &who;
  notify(key, user, true);
  return true;
}

void LocalDirectory::takeOver(std::string_view user, std::span<const std::uint8_t> lastBody,
                              DirectoryClient& who) {
  const std::string key = cityNameKey(user);
  const auto it = online_.find(key);
  if (it == online_.end()) {
    enterNow(user, who);
    return;
  }
  DirectoryClient* old = it->second.who;
  it->second = Entry{std::string(user), &who};
  // After the swap: the old session's leave on its way out finds itself
  // no longer registered and changes nothing.
  if (old != &who) old->evict(lastBody);
}

void LocalDirectory::leave(std::string_view user, DirectoryClient& who) {
  const std::string key = cityNameKey(user);
  const auto it = online_.find(key);
  // An evicted session's leave finds another holder here and changes nothing.
  if (it == online_.end() || it->second.who != &who) return;
  // The name is moved out before erase destroys the entry it lives in.
  const std::string name = std::move(it->second.name);
  online_.erase(it);
  notify(key, name, false);
}

void LocalDirectory::deliver(std::string_view user, std::span<const std::uint8_t> body,
                             DirectoryDone done) {
  const auto it = online_.find(cityNameKey(user));
  const bool found = it != online_.end();
  if (found) it->second.who->deliver(body);
  if (done) done(found);
}

void LocalDirectory::watch(std::string_view user, DirectoryClient& observer) {
  auto& list = watchers_[cityNameKey(user)];
  // A session watching twice is listed once, so it hears each change once.
  if (std::find(list.begin(), list.end(), &observer) == list.end()) list.push_back(&observer);
}

void LocalDirectory::unwatch(std::string_view user, DirectoryClient& observer) {
  const auto it = watchers_.find(cityNameKey(user));
  if (it == watchers_.end()) return;
  std::erase(it->second, &observer);
  // Empty lists are dropped so that notify finds no key for them.
  if (it->second.empty()) watchers_.erase(it);
}

void LocalDirectory::listed(std::string_view user, std::string_view by, bool listed) {
  const auto it = online_.find(cityNameKey(user));
  if (it != online_.end()) it->second.who->listedBy(by, listed);
}

void LocalDirectory::notify(const std::string& key, std::string_view name, bool online) {
  const auto it = watchers_.find(key);
  if (it == watchers_.end()) return;
  // A copy: an observer may watch or unwatch from inside its callback.
  const std::vector<DirectoryClient*> list = it->second;
  for (DirectoryClient* o : list) o->presenceChanged(name, online);
}

}  // namespace nuvro
