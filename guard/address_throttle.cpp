/*
 * Keeps one Entry per key, counting its failures and the blocks they started. failed() grows or
 * restarts an entry, succeeded() erases it, and blockedFor() and failures() only read it. A stale
 * entry is forgotten lazily, either on its own next failure or when a full table is pruned before
 * a new failure is counted.
 */
#include "guard/address_throttle.h"

#include <algorithm>

#include "guard/prune_eighth.h"

namespace nuvro {

namespace {

// `a` is later than `b` on the wrapping clock.
bool after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

std::uint32_t AddressThrottle::blockedFor(std::string_view address, std::uint32_t now) const {
  const auto it = entries_.find(std::string(address));
  // The blocks test matters because a fresh entry's blockedUntil of 0 can read as later than now
  // on the wrapping clock.
  if (it == entries_.end() || it->second.blocks == 0 || !after(it->second.blockedUntil, now))
    return 0;
  return it->second.blockedUntil - now;
}

std::uint32_t AddressThrottle::failed(std::string_view address, std::uint32_t now) {
  // Pruning happens before the insert so the table stays bounded, even when the address is already
  // present.
  if (entries_.size() >= s_.maxAddresses) prune(now);
  Entry& e = entries_[std::string(address)];
  // A stale entry starts afresh, so its block doubling restarts too.
  if (e.failures > 0 && forgotten(e, now)) e = Entry{};
  ++e.failures;
  e.lastFailure = now;
  if (e.failures < s_.freeFailures) return 0;
  // Past the free failures every failure starts a block, each twice as long.
  std::uint64_t block = s_.firstBlockMs;
  // With firstBlockMs 10000 and two earlier blocks, this gives 40000. The bound stops the doubling
  // once maxBlockMs is reached.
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

std::uint32_t AddressThrottle::quietSince(const Entry& e) {
  // The end of a block counts only when it ends after the failure that started it.
  return e.blocks > 0 && after(e.blockedUntil, e.lastFailure) ? e.blockedUntil : e.lastFailure;
}

bool AddressThrottle::forgotten(const Entry& e, std::uint32_t now) const {
  const std::uint32_t since = quietSince(e);
  // A block that is still running reads as later than now, so it is never forgotten.
  return !after(since, now) && now - since >= s_.forgetMs;
}

void AddressThrottle::prune(std::uint32_t now) {
  std::erase_if(entries_, [&](const auto& kv) { return forgotten(kv.second, now); });
  if (entries_.size() < s_.maxAddresses) return;
  // Still full: the longest quiet go, one blocked now only when too few
  // others are left.
  pruneEighth(entries_, [&](const Entry& e) {
    const bool blocked = e.blocks > 0 && after(e.blockedUntil, now);
    const std::uint32_t quiet = blocked ? now - e.lastFailure : now - quietSince(e);
    // Unblocked entries get bit 32 set, so each of them ranks above every blocked one. Within a
    // group, the longest quiet goes first.
    return (blocked ? 0 : std::uint64_t{1} << 32) | quiet;
  });
}

}  // namespace nuvro
