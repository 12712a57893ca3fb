#include "guard/address_throttle.h"

#include <algorithm>

namespace nuvro {

namespace {

// `a` is later than `b` on the wrapping clock.
bool after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

std::uint32_t AddressThrottle::blockedFor(std::string_view address, std::uint32_t now) const {
  const auto it = entries_.find(std::string(address));
  if (it == entries_.end() || it->second.blocks == 0 || !after(it->second.blockedUntil, now))
    return 0;
  return it->second.blockedUntil - now;
}

std::uint32_t AddressThrottle::failed(std::string_view address, std::uint32_t now) {
  if (entries_.size() >= s_.maxAddresses) prune(now);
  Entry& e = entries_[std::string(address)];
  ++e.failures;
  e.lastFailure = now;
  if (e.failures < s_.freeFailures) return 0;
  // Past the free failures every failure starts a block, each twice as long.
  std::uint64_t block = s_.firstBlockMs;
  for (int i = 0; i < e.blocks && block < s_.maxBlockMs; ++i) block *= 2;
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, s_.maxBlockMs));
  ++e.blocks;
  e.blockedUntil = now + length;
  return length;
}

void AddressThrottle::succeeded(std::string_view address) { entries_.erase(std::string(address)); }

int AddressThrottle::failures(std::string_view address) const {
  const auto it = entries_.find(std::string(address));
  return it == entries_.end() ? 0 : it->second.failures;
}

void AddressThrottle::prune(std::uint32_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& e = it->second;
    const bool blocked = e.blocks > 0 && after(e.blockedUntil, now);
    if (!blocked && now - e.lastFailure >= s_.forgetMs)
      it = entries_.erase(it);
    else
      ++it;
  }
  // Still full: the address quiet for longest goes, one that is blocked
  // now only when every other is too.
  while (entries_.size() >= s_.maxAddresses) {
    auto quietest = entries_.end();
    bool quietestBlocked = true;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const bool blocked = it->second.blocks > 0 && after(it->second.blockedUntil, now);
      const bool older = quietest == entries_.end() ||
                         now - it->second.lastFailure > now - quietest->second.lastFailure;
      if ((quietestBlocked && !blocked) || (blocked == quietestBlocked && older)) {
        quietest = it;
        quietestBlocked = blocked;
      }
    }
    entries_.erase(quietest);
  }
}

}  // namespace nuvro
