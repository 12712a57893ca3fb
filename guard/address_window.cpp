/*
 * Keeps one fixed window per address, open while now minus start is below windowMs. add() reopens
 * a closed window, counts the event, then answers through blockedFor(). Closed windows are dropped
 * only when a new address finds the table full.
 */
#include "guard/address_window.h"

#include <algorithm>

#include "guard/prune_eighth.h"

namespace nuvro {

std::uint32_t AddressWindow::blockedFor(std::string_view address, std::uint32_t now) const {
  const auto it = entries_.find(std::string(address));
  if (it == entries_.end() || !open(it->second, now) || it->second.count < s_.limit) return 0;
  // This is the rest of the window. For example, with windowMs 60000, start 1000 and now 21000, it
  // gives 40000.
  return s_.windowMs - (now - it->second.start);
}

std::uint32_t AddressWindow::add(std::string_view address, std::uint32_t now) {
  auto it = entries_.find(std::string(address));
  if (it == entries_.end()) {
    // Only a new address can grow the table, so pruning is done only here.
    if (entries_.size() >= s_.maxAddresses) prune(now);
    it = entries_.emplace(std::string(address), Entry{now, 0}).first;
  } else if (!open(it->second, now)) {
    // A window that has ended restarts at now with a count of zero.
    it->second = Entry{now, 0};
  }
  ++it->second.count;
  return blockedFor(address, now);
}

int AddressWindow::count(std::string_view address, std::uint32_t now) const {
  const auto it = entries_.find(std::string(address));
  return it == entries_.end() || !open(it->second, now) ? 0 : it->second.count;
}

void AddressWindow::prune(std::uint32_t now) {
  std::erase_if(entries_, [&](const auto& kv) { return !open(kv.second, now); });
  if (entries_.size() < s_.maxAddresses) return;
  // Still full: the oldest windows go.
  pruneEighth(entries_, [now](const Entry& e) { return std::uint64_t{now - e.start}; });
}

}  // namespace nuvro
