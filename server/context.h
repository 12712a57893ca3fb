// What the sessions of one daemon share: the settings, the account store and
// its key, the friends and messages store, the directory, the log, the
// per-address and per-user limits, the wall clock and the counters. Passed
// explicitly, so that one process can run several daemons (tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "guard/address_throttle.h"
#include "guard/address_window.h"
#include "guard/recent_addresses.h"
#include "server/directory.h"
#include "server/log.h"
#include "server/options.h"
#include "server/seal.h"
#include "server/social_store.h"
#include "server/store.h"
#include "server/store_runner.h"

namespace nuvro {

struct ServerStats {
  std::uint64_t messagesIn = 0;
  std::uint64_t messagesOut = 0;
  std::uint64_t dropped = 0;    // not allowed where they came, or over a link's rate
  std::uint64_t malformed = 0;  // fields past the end or over a bound
  std::uint64_t logins = 0;
  std::uint64_t refusedLogins = 0;
  std::uint64_t accountsCreated = 0;
  std::uint64_t instantMessages = 0;  // stored for their recipient
  std::uint64_t acknowledged = 0;     // instant messages the recipient acknowledged
  std::uint64_t presence = 0;         // presence changes told to friends
  std::uint64_t relayed = 0;          // typing notices, keys and window closes passed on
};

struct ServerContext {
  ServerContext(const ServerOptions& o, AccountStore& s, SocialStore& so, const ServiceKey& k,
                Directory& d, Log& l)
      : options(o),
        store(s),
        social(so),
        key(k),
        directory(d),
        log(l),
        failedLogins(
            {o.limits.failedLogins, o.limits.failedLoginWindowMs, o.limits.trackedAddresses}),
        newAccounts({o.limits.newAccounts, o.limits.newAccountWindowMs, o.limits.trackedAddresses}),
        failedUsers({o.limits.userFailedLogins, o.limits.userBlockMs, o.limits.userBlockMaxMs,
                     o.limits.failedLoginWindowMs, o.limits.trackedAddresses}),
        loginAddresses(kLoginAddressesKept, o.limits.trackedAddresses) {}

  // Addresses kept per user for letting its owner through a hold on its name.
  static constexpr std::size_t kLoginAddressesKept = 4;

  // The daemon's clock: milliseconds that wrap, as the limits count them.
  static std::uint32_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  // Seconds since 1970: what messages are stamped with and expire by. Tests
  // move it.
  std::int64_t wallSeconds() const { return wallClock(); }

  const ServerOptions& options;
  AccountStore& store;
  SocialStore& social;
  const ServiceKey& key;
  Directory& directory;
  Log& log;
  AddressWindow failedLogins;
  AddressWindow newAccounts;
  AddressThrottle failedUsers;     // by the folded user name (cityNameKey), known or not
  RecentAddresses loginAddresses;  // by the folded user name: where it last logged in from
  std::function<std::int64_t()> wallClock = [] {
    return static_cast<std::int64_t>(std::time(nullptr));
  };
  std::vector<std::string> bannerLinks;  // sent after each login when there are four
  ServerStats stats;
  std::uint64_t sessionsMade = 0;  // numbers the session ids
  // Where store calls run; null: at once, on the loop thread.
  StoreRunner* storeRunner = nullptr;
  StoreRunner& runner() { return storeRunner ? *storeRunner : inlineRunner; }
  InlineStoreRunner inlineRunner;
};

}  // namespace nuvro
