// Friends lists and instant messages that wait for their recipient, behind
// a small interface like the accounts' (server/store.h). Users are named by
// account number; names are looked up without regard to ASCII case.
//
// A waiting message is one the recipient has not acknowledged yet: it is
// stored before it is passed on and deleted when the recipient's
// acknowledgement (15) comes, so a daemon that stops in between delivers it
// again at the recipient's next login. A message is marked confirmed when
// its sender was told of it as it was stored (the recipient does not list
// the sender), so the acknowledgement does not tell the sender again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/store.h"

namespace nuvro {

enum class FriendAdd : std::uint8_t { kAdded, kAlreadyListed, kFull };

struct ListedFriend {
  std::string name;        // as the account spells it
  bool listsBack = false;  // the friend lists the user too
};

struct WaitingMessage {
  std::int64_t id = 0;
  std::string sender;     // the sender's account name as it is spelled
  std::int64_t sent = 0;  // seconds since 1970, UTC
  std::string text;
};

class SocialStore {
 public:
  virtual ~SocialStore() = default;

  // The account's number and its own spelling of the name.
  virtual StoreStatus findUser(std::string_view name, std::int64_t& id, std::string& spelled) = 0;

  // The users the user lists, newest first, each saying whether it lists
  // the user too.
  virtual StoreStatus friends(std::int64_t userId, std::vector<ListedFriend>& out) = 0;
  // Whether userId lists friendId.
  virtual StoreStatus lists(std::int64_t userId, std::int64_t friendId, bool& out) = 0;
  // Lists friendId for userId unless it is listed already or `max` are.
  virtual StoreStatus addFriend(std::int64_t userId, std::int64_t friendId, std::int64_t now,
                                std::size_t max, FriendAdd& result) = 0;
  // Removing a friend that is not listed is no error.
  virtual StoreStatus removeFriend(std::int64_t userId, std::int64_t friendId) = 0;

  // Messages to the recipient sent at or after `notBefore` not acknowledged
  // yet: all of them, and those from the sender.
  virtual StoreStatus waitingCount(std::int64_t recipientId, std::int64_t senderId,
                                   std::int64_t notBefore, std::int64_t& total,
                                   std::int64_t& fromSender) = 0;
  // Stores (and commits) one message; `id` is its number.
  virtual StoreStatus storeMessage(std::int64_t recipientId, std::int64_t senderId,
                                   std::int64_t sent, std::string_view text, bool confirmed,
                                   std::int64_t& id) = 0;
  // The recipient's waiting messages sent at or after `notBefore`, oldest first.
  virtual StoreStatus waitingMessages(std::int64_t recipientId, std::int64_t notBefore,
                                      std::vector<WaitingMessage>& out) = 0;
  // Deletes the oldest waiting message to the recipient from the user named
  // `senderName` with exactly `text`; kNotFound when there is none.
  // `confirmed`: whether it was confirmed to the sender when it was stored.
  virtual StoreStatus takeMessage(std::int64_t recipientId, std::string_view senderName,
                                  std::string_view text, bool& confirmed) = 0;
  // Deletes every message sent before `before`; `deleted` says how many.
  virtual StoreStatus expireMessages(std::int64_t before, std::int64_t& deleted) = 0;

  // What went wrong with the last call that returned kError.
  virtual std::string lastError() const = 0;
};

}  // namespace nuvro
