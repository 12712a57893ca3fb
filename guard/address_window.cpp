#include "guard/address_window.h"

#include <algorithm>
#include <vector>

namespace nuvro {

std::uint32_t AddressWindow::blockedFor(std::string_view address, std::uint32_t now) const {
  const auto it = entries_.find(std::string(address));
  if (it == entries_.end() || !open(it->second, now) || it->second.count < s_.limit) return 0;
  return s_.windowMs - (now - it->second.start);
}

std::uint32_t AddressWindow::add(std::string_view address, std::uint32_t now) {
  auto it = entries_.find(std::string(address));
  if (it == entries_.end()) {
    if (entries_.size() >= s_.maxAddresses) prune(now);
    it = entries_.emplace(std::string(address), Entry{now, 0}).first;
  } else if (!open(it->second, now)) {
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
  // Still full: the oldest windows go, an eighth of the table at a time so
  // that a flood costs a sort now and then rather than a scan per event.
  std::vector<std::uint32_t> ages;
  ages.reserve(entries_.size());
  for (const auto& kv : entries_) ages.push_back(now - kv.second.start);
  const std::size_t drop = std::max<std::size_t>(1, entries_.size() / 8);
  std::nth_element(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(drop - 1), ages.end(),
                   std::greater<>());
  const std::uint32_t cut = ages[drop - 1];
  std::size_t dropped = 0;
  for (auto it = entries_.begin(); it != entries_.end() && dropped < drop;) {
    if (now - it->second.start >= cut) {
      it = entries_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
}

}  // namespace nuvro
