// What the sessions of one daemon share: the settings, the account store and
// its key, the directory, the log, the per-address limits and the counters.
// Passed explicitly, so that one process can run several daemons (tests).
#pragma once

#include <chrono>
#include <cstdint>

#include "guard/address_window.h"
#include "server/directory.h"
#include "server/log.h"
#include "server/options.h"
#include "server/seal.h"
#include "server/store.h"

namespace nuvro {

struct ServerStats {
  std::uint64_t messagesIn = 0;
  std::uint64_t messagesOut = 0;
  std::uint64_t dropped = 0;    // not allowed where they came, or over a link's rate
  std::uint64_t malformed = 0;  // fields past the end or over a bound
  std::uint64_t logins = 0;
  std::uint64_t refusedLogins = 0;
  std::uint64_t accountsCreated = 0;
};

struct ServerContext {
  ServerContext(const ServerOptions& o, AccountStore& s, const ServiceKey& k, Directory& d, Log& l)
      : options(o),
        store(s),
        key(k),
        directory(d),
        log(l),
        failedLogins(
            {o.limits.failedLogins, o.limits.failedLoginWindowMs, o.limits.trackedAddresses}),
        newAccounts(
            {o.limits.newAccounts, o.limits.newAccountWindowMs, o.limits.trackedAddresses}) {}

  // The daemon's clock: milliseconds that wrap, as the limits count them.
  static std::uint32_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  const ServerOptions& options;
  AccountStore& store;
  const ServiceKey& key;
  Directory& directory;
  Log& log;
  AddressWindow failedLogins;
  AddressWindow newAccounts;
  ServerStats stats;
};

}  // namespace nuvro
