// A feature of the service as one module per online session: it owns the
// client messages of its feature (the table's feature column routes them to
// it), keeps the session's state of that feature and ends with the session.
// Messages passed on to another user unchanged (CityRelay::kSame, kDrop)
// need no module code at all: the session's router relays them.
//
// A module sees its session through SessionCore: who the user is, sending to
// the client, notices, and the daemon's shared context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "city/messages.h"
#include "server/context.h"
#include "wire/buf.h"

namespace nuvro {

class DirectoryClient;

enum class MessageOutcome : std::uint8_t { kHandled, kNotAllowed, kMalformed };

class SessionCore {
 public:
  virtual ~SessionCore() = default;
  virtual ServerContext& ctx() = 0;
  // The account's own spelling of the user name, and its number.
  virtual const std::string& userName() const = 0;
  virtual std::int64_t accountId() const = 0;
  virtual const std::string& peerText() const = 0;
  // "name from address" for log lines.
  virtual std::string who() const = 0;
  // One service message to this session's client.
  virtual void send(std::span<const std::uint8_t> body) = 0;
  void send(const ByteVec& body) { send(std::span<const std::uint8_t>(body)); }
  template <class M>
  void send(const M& m) {
    send(cityEncode(m));
  }
  // Message 1 with the text.
  virtual void notice(std::string_view text) = 0;
  // This session as the directory knows it (watches, take-overs).
  virtual DirectoryClient& directoryClient() = 0;
  // A token that lives as long as the session: completions that may come
  // after it ended (the directory's, the store's) check it first.
  virtual std::weak_ptr<void> lifetime() const = 0;
  // Runs `work` where the daemon's store calls run (server/store_runner.h),
  // then `done` on the loop thread while the session lives. The session's
  // later messages wait until `done` has run, so they are handled in order.
  // `work` touches only the stores and what it captured by value.
  virtual void storeCall(std::function<void()> work, std::function<void()> done) = 0;
};

class SessionModule {
 public:
  virtual ~SessionModule() = default;
  // The user is online: the module may fill its part of message 11 (the
  // friends list) and says through `ready` when that part is complete.
  virtual void loginList(CityFriendsList& list, std::function<void()> ready) {
    (void)list;
    ready();
  }
  // After 11: what waits for the user; `done` lets the next module go.
  virtual void afterLogin(std::function<void()> done) { done(); }
  // A client message of the module's feature, the reader after the code.
  virtual MessageOutcome onMessage(std::uint16_t code, BufReader& r) = 0;
  // A user this session watches came online or went offline.
  virtual void presenceChanged(std::string_view user, bool online) {
    (void)user;
    (void)online;
  }
  // `by` (online) began to list this session's user, or no longer does.
  virtual void listedBy(std::string_view by, bool listed) {
    (void)by;
    (void)listed;
  }
  // The session ends; the module lets go of what it holds in shared state.
  virtual void end() {}
};

// One feature of the daemon: the module it makes for each online session
// (null for a feature whose messages are all relayed unchanged).
struct ServerFeature {
  CityFeature feature;
  std::function<std::unique_ptr<SessionModule>(SessionCore&)> make;
};

// The features this daemon serves, in the order their modules see a login.
std::span<const ServerFeature> serverFeatures();

// A completion that runs only while its session lives.
template <class F>
auto whileAlive(const SessionCore& s, F f) {
  return [alive = s.lifetime(), f = std::move(f)](auto&&... args) mutable {
    if (!alive.expired()) f(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace nuvro
