/*
 * Keeps, per key, a newest-first list of at most perKey_ addresses. add() moves or inserts the
 * address at the front, and has() only searches. Keys are pruned only when a new key meets a full
 * table.
 */
#include "guard/recent_addresses.h"

#include <algorithm>

#include "guard/prune_eighth.h"

namespace nuvro {

void RecentAddresses::add(std::string_view key, std::string_view address, std::uint32_t now) {
  // Either limit at zero means nothing is ever stored.
  if (perKey_ == 0 || maxKeys_ == 0) return;
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) {
    if (entries_.size() >= maxKeys_) prune(now);
    it = entries_.emplace(std::string(key), Entry{}).first;
  }
  Entry& e = it->second;
  e.used = now;
  auto& list = e.addresses;
  const auto at = std::find(list.begin(), list.end(), address);
  if (at != list.end())
    std::rotate(list.begin(), at, at + 1);
  else if (list.size() < perKey_)
    list.insert(list.begin(), std::string(address));
  else {
    // In a full list the oldest is dropped. For example, [a,b,c] plus d rotates to [c,a,b], then
    // the front becomes d, giving [d,a,b].
    std::rotate(list.begin(), list.end() - 1, list.end());
    list.front() = address;
  }
}

bool RecentAddresses::has(std::string_view key, std::string_view address) const {
  const auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return false;
  const auto& list = it->second.addresses;
  return std::find(list.begin(), list.end(), address) != list.end();
}

void RecentAddresses::prune(std::uint32_t now) {
  // The users not seen longest go.
  pruneEighth(entries_, [now](const Entry& e) { return std::uint64_t{now - e.used}; });
}

}  // namespace nuvro
