// The last few source addresses each key (a user name) succeeded from, so
// that a block on a name can still let its owner in from where it usually
// comes. Each key keeps at most `perKey` addresses, the newest first; at most
// `maxKeys` keys are kept, the longest unused going first (an eighth of the
// table at a time), so the table has a bound whatever logs in.
//
// Times are milliseconds of a wrapping 32-bit clock, as AddressThrottle's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nuvro {

class RecentAddresses {
 public:
  RecentAddresses(std::size_t perKey, std::size_t maxKeys) : perKey_(perKey), maxKeys_(maxKeys) {}

  // A success of `key` from `address`: it becomes the key's newest.
  void add(std::string_view key, std::string_view address, std::uint32_t now);
  // Whether `address` is among the key's last few.
  bool has(std::string_view key, std::string_view address) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint32_t used = 0;
    std::vector<std::string> addresses;  // newest first
  };
  void prune(std::uint32_t now);

  std::size_t perKey_;
  std::size_t maxKeys_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace nuvro
