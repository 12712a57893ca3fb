// Events per source address counted in fixed windows, for rules of the form
// "at most N an hour": the first event of an address opens a window of
// `windowMs`; once `limit` events fall in it the address is refused until the
// window ends, and the next event opens a fresh window. Nothing doubles and
// nothing is cleared early (AddressThrottle is the one for back-off), so
// mixing in successes cannot reset an attacker's count.
//
// At most `maxAddresses` are kept: windows that have ended go first, then the
// oldest open ones, so a flood of addresses cannot grow the table.
//
// Times are milliseconds of a wrapping 32-bit clock, as AddressThrottle's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nuvro {

struct WindowSettings {
  int limit = 10;
  std::uint32_t windowMs = 60000;
  std::size_t maxAddresses = 10000;
};

class AddressWindow {
 public:
  explicit AddressWindow(WindowSettings s = {}) : s_(s) {}

  // How long the address must still wait; 0 when it is under the limit.
  std::uint32_t blockedFor(std::string_view address, std::uint32_t now) const;
  // Counts one event; returns how long the address is refused from now on
  // (0: it is still under the limit).
  std::uint32_t add(std::string_view address, std::uint32_t now);
  // Events counted in the address's current window.
  int count(std::string_view address, std::uint32_t now) const;

  std::size_t size() const { return entries_.size(); }
  const WindowSettings& settings() const { return s_; }

 private:
  struct Entry {
    std::uint32_t start = 0;  // when the window opened
    int count = 0;
  };
  bool open(const Entry& e, std::uint32_t now) const { return now - e.start < s_.windowMs; }
  void prune(std::uint32_t now);

  WindowSettings s_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace nuvro
