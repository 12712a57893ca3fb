// Failed log-ins per source address. After `freeFailures` failures an
// address is blocked for `firstBlockMs`; every further failure after a block
// blocks it again for twice as long (up to `maxBlockMs`). A success clears
// the address. An address with neither a failure nor a block for `forgetMs`
// is forgotten: its next failure starts afresh. At most `maxAddresses` are
// kept (the longest quiet go first), so a flood of addresses cannot grow it
// without bound. The key is any text: the daemon also counts failures per
// user name in one.
//
// Times are milliseconds of a wrapping 32-bit clock (platform/clock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nuvro {

struct ThrottleSettings {
  int freeFailures = 5;
  std::uint32_t firstBlockMs = 10000;
  std::uint32_t maxBlockMs = 3600000;
  std::uint32_t forgetMs = 24 * 3600000u;
  std::size_t maxAddresses = 10000;
};

class AddressThrottle {
 public:
  explicit AddressThrottle(ThrottleSettings s = {}) : s_(s) {}

  // How long the address must still wait; 0 when it may try now.
  std::uint32_t blockedFor(std::string_view address, std::uint32_t now) const;
  // Counts a failure; returns the length of the block it starts (0: none).
  std::uint32_t failed(std::string_view address, std::uint32_t now);
  void succeeded(std::string_view address);
  // Failures counted against the address since it was last cleared.
  int failures(std::string_view address) const;

  std::size_t size() const { return entries_.size(); }
  const ThrottleSettings& settings() const { return s_; }

 private:
  struct Entry {
    int failures = 0;  // since the address was cleared
    int blocks = 0;    // blocks so far: each doubles the next
    std::uint32_t blockedUntil = 0;
    std::uint32_t lastFailure = 0;
  };
  // Quiet since: the last failure, or the end of the block it started.
  static std::uint32_t quietSince(const Entry& e);
  bool forgotten(const Entry& e, std::uint32_t now) const;
  void prune(std::uint32_t now);

  ThrottleSettings s_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace nuvro
