// What a logged-in session does with other users: its friends list (stored
// per user), the presence of the friends it lists, instant messages with
// their confirmation, and the relayed typing notices, typed keys and window
// closes of instant-message windows.
//
// Presence goes through the directory: at login the session watches each
// friend it lists, so a user's coming and going reaches the online users
// who list that user and nobody else; the work is one call per follower.
//
// Instant messages are stored (and committed) before they are passed on and
// deleted when the recipient's acknowledgement (15) comes; only then does
// the sender hear of the delivery (16). A recipient that is offline, or
// whose link ends before it acknowledges, gets the message at its next
// login, right after the friends list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/context.h"
#include "wire/buf.h"

namespace nuvro {

class SessionHost;

// At most this many names in a friends list: the client has no room for more.
inline constexpr std::size_t kFriendsMax = 100;
// The longest instant message the client lets a user type.
inline constexpr std::size_t kInstantMessageMax = 950;

enum class MessageOutcome : std::uint8_t { kHandled, kNotAllowed, kMalformed };

// Reads the banner links: four addresses, one a line (empty lines are
// skipped), each of printable ASCII without spaces. On failure `error` says
// what is wrong, naming the file.
bool bannerLinksLoad(const std::string& path, std::vector<std::string>& links, std::string& error);

class Contacts {
 public:
  // `name` and `peer` are the session's, which outlive this object.
  Contacts(ServerContext& ctx, SessionHost& host, const std::string& name, const std::string& peer);
  ~Contacts();
  Contacts(const Contacts&) = delete;
  Contacts& operator=(const Contacts&) = delete;

  // The user is online: loads its friends, watches them and appends the
  // friends part of message 11 (count, then name and online byte each).
  void start(std::int64_t userId, ByteVec& friendsList);
  // After 11: the waiting messages (4), then the banner links (170).
  void sendWaiting();
  // A service message of an online session; kNotAllowed for codes not ours.
  MessageOutcome onMessage(std::uint16_t code, BufReader& r);
  // A friend came online or went offline.
  void presenceChanged(std::string_view user, bool online);
  // The session ends: it watches nobody from now on.
  void end();

 private:
  MessageOutcome onFriendChange(BufReader& r);
  MessageOutcome onImSend(BufReader& r);
  MessageOutcome onImAck(BufReader& r);
  MessageOutcome onRelay(std::uint16_t code, BufReader& r);
  bool admitRelay(std::uint32_t now);
  void notice(std::string_view text);
  void storeError(std::string_view what);
  std::int64_t keepFrom() const;  // the oldest send time a message may have
  std::string who() const;

  ServerContext& ctx_;
  SessionHost& host_;
  const std::string& name_;
  const std::string& peer_;
  std::int64_t userId_ = 0;
  std::vector<std::string> friends_;  // as the accounts spell them, newest first
  // The relay cap: a bucket in thousandths of a message.
  std::uint32_t relayTokens_ = 0;
  std::uint32_t relayStamp_ = 0;
  std::uint32_t relayLoggedSecond_ = 0;
  bool started_ = false;
};

}  // namespace nuvro
