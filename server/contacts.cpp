/*
 * Handles what a logged-in session does with other users: its friends list, friends' presence,
 * instant messages and relayed window events. start loads and watches the friends and fills in the
 * friends part of the login reply. sendWaiting then pushes stored messages and the banner links.
 * onMessage routes each later client message to a handler, and end, which the destructor also
 * runs, unwatches everything. Instant messages are stored before they are passed on through the
 * directory, and an acknowledgement deletes the stored copy before the sender is told.
 */
#include "server/contacts.h"

#include <algorithm>
#include <fstream>

#include "city/messages.h"
#include "city/session.h"
#include "server/accounts.h"
#include "server/session.h"

namespace nuvro {

namespace {

// Instant messages are read with a looser bound than the client's limit, so
// that a text a little too long is answered with the reason instead of
// being dropped as malformed.
constexpr std::size_t kImReadMax = 4 * kCityTextMax;
constexpr std::int64_t kSecondsADay = 86400;

// Echoes the name as the client sent it, since no stored spelling exists; both friend adds and
// instant messages use this refusal.
std::string noSuchUser(std::string_view name) {
  return "There is no user named " + std::string(name) + ".";
}

}  // namespace

// Any failure clears links, so the caller never keeps a partial set. The line number counts every
// line, blank ones included, so an error points at the file's real line.
bool bannerLinksLoad(const std::string& path, std::vector<std::string>& links, std::string& error) {
  links.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "--banner-links " + path + ": cannot read the file";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Strips a trailing CR so that files with CRLF endings load; a line holding only CR then
    // counts as blank.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // Rejects bytes 0x20 and below (space and controls) and 0x7f and above; the cast to unsigned
    // char keeps high bytes from comparing as negative.
    const auto bad = std::find_if(line.begin(), line.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u <= 0x20 || u >= 0x7f;
    });
    std::string problem;
    // Checked in this order: bad byte, then length, then count. The fifth non-blank line fails at
    // once, so the error names that line.
    if (bad != line.end())
      problem = "holds a space or a character that is not printable ASCII";
    else if (line.size() > kCityTextMax)
      problem = "is longer than " + std::to_string(kCityTextMax) + " characters";
    else if (links.size() == 4)
      problem = "is a fifth address; the friends window has four banners";
    if (!problem.empty()) {
      error = "--banner-links " + path + ": line " + std::to_string(number) + " " + problem;
      links.clear();
      return false;
    }
    links.push_back(line);
  }
  // Fewer than four fails too; a file of only blank lines reports 0 addresses.
  if (links.size() != 4) {
    error = "--banner-links " + path + ": it holds " + std::to_string(links.size()) +
            " addresses, not four (one a line)";
    links.clear();
    return false;
  }
  return true;
}

// The relay bucket starts full at relayRate messages counted in thousandths. For example, a rate
// of 5 gives 5000 tokens, so five relays can pass at once.
Contacts::Contacts(ServerContext& ctx, SessionHost& host, const std::string& name,
                   const std::string& peer)
    : ctx_(ctx),
      host_(host),
      name_(name),
      peer_(peer),
      relayTokens_(static_cast<std::uint32_t>(ctx.options.limits.relayRate) * 1000u),
      relayStamp_(ServerContext::nowMs()) {}

// end returns at once if start never ran or end already ran, so this is harmless either way.
Contacts::~Contacts() { end(); }

std::string Contacts::who() const { return logSafe(name_) + " from " + peer_; }

// For example, with 30 keep days and a clock of 1,000,000,000, the cutoff is 1,000,000,000 −
// 2,592,000 = 997,408,000.
std::int64_t Contacts::keepFrom() const {
  return ctx_.wallSeconds() - std::int64_t{ctx_.options.limits.messageKeepDays} * kSecondsADay;
}

void Contacts::notice(std::string_view text) {
  ByteVec b = cityBody(kCityNotice);
  bufPutStringMax(b, text, kCityTextMax + 1);
  host_.send(b);
}

// Only logs; each caller chooses what, if anything, its client is told.
void Contacts::storeError(std::string_view what) {
  ctx_.log.line("error: " + std::string(what) + " of " + who() + ": " + ctx_.social.lastError());
}

// started_ is set before the store read, so presenceChanged and end act from here on even when the
// read fails.
void Contacts::start(std::int64_t userId, ByteVec& friendsList) {
  userId_ = userId;
  started_ = true;
  if (ctx_.social.friends(userId_, friends_) != StoreStatus::kOk) {
    // The login goes on with an empty list rather than not at all; the
    // stored list is there again at the next login.
    storeError("reading the friends list");
    friends_.clear();
  }
  // A stored list longer than kFriendsMax is cut short; the dropped names are neither watched nor
  // sent, and the count fits the 16-bit field.
  if (friends_.size() > kFriendsMax) friends_.resize(kFriendsMax);
  bufPutInt16(friendsList, static_cast<std::uint16_t>(friends_.size()));
  for (const std::string& f : friends_) {
    ctx_.directory.watch(f, host_);
    bufPutStringMax(friendsList, f, kCityNameMax + 1);
    bufPutByte(friendsList, ctx_.directory.online(f) ? 1 : 0);
  }
}

// Waiting messages are sent here but not deleted. Each stays stored until onImAck takes it, so a
// link lost before acknowledging gets it again at the next login.
void Contacts::sendWaiting() {
  std::vector<WaitingMessage> waiting;
  if (ctx_.social.waitingMessages(userId_, keepFrom(), waiting) != StoreStatus::kOk) {
    storeError("reading the waiting messages");  // they stay for the next login
    waiting.clear();
  }
  for (const WaitingMessage& m : waiting) {
    ByteVec b = cityBody(kCityImReceived);
    bufPutStringMax(b, m.sender, kCityNameMax + 1);
    bufPutStringMax(b, m.text, kImReadMax + 1);
    host_.send(b);
  }
  if (!waiting.empty())
    ctx_.log.line(std::to_string(waiting.size()) + " waiting messages delivered to " + who());
  // Sent only when exactly four links were loaded; bannerLinksLoad leaves the list empty on any
  // failure.
  if (ctx_.bannerLinks.size() == 4) {
    ByteVec b = cityBody(kCityBannerLinks);
    for (const std::string& link : ctx_.bannerLinks) bufPutStringMax(b, link, kCityTextMax + 1);
    host_.send(b);
  }
}

void Contacts::end() {
  if (!started_) return;
  started_ = false;
  for (const std::string& f : friends_) ctx_.directory.unwatch(f, host_);
  // Swapping with an empty vector gives back the list's memory, not just its size.
  std::vector<std::string>().swap(friends_);
}

// Ignored before start and after end, when this session is not meant to be watching anyone.
void Contacts::presenceChanged(std::string_view user, bool online) {
  if (!started_) return;
  ByteVec b = cityBody(kCityPresence);
  bufPutStringMax(b, user, kCityNameMax + 1);
  bufPutByte(b, online ? 1 : 0);
  ++ctx_.stats.presence;
  host_.send(b);
}

MessageOutcome Contacts::onMessage(std::uint16_t code, BufReader& r) {
  const std::uint32_t now = ServerContext::nowMs();
  switch (code) {
    case kCityFriendChange:
      return onFriendChange(r);
    case kCityFriendsListSeen:  // the client has applied the list: nothing to do
      return MessageOutcome::kHandled;
    case kCityImSend:
      return onImSend(r);
    case kCityImAck:
      return onImAck(r);
    case kCityTypingSend:
    case kCityImKeySend:
    case kCityImClosedSend:
      return onRelay(code, r);
    // The search text is only logged, under the client-report limit; nothing is sent back.
    case kCitySearchText: {
      const std::string text = bufGetStringMax(r, kCityTextMax);
      if (!r.ok) return MessageOutcome::kMalformed;
      ctx_.log.refusal(LogLimit::kClientReports,
                       "web search by " + who() + ": \"" + logSafe(text) + "\" (not passed on)",
                       now);
      return MessageOutcome::kHandled;
    }
    case kCityBannerClicked: {
      const std::uint8_t banner = bufGetByte(r);
      if (!r.ok) return MessageOutcome::kMalformed;
      // Only banners 1 to 4 exist, one for each loaded link; 0 and 5 and up are refused.
      if (banner < 1 || banner > 4) return MessageOutcome::kNotAllowed;
      ctx_.log.refusal(LogLimit::kClientReports,
                       "banner " + std::to_string(banner) + " clicked by " + who(), now);
      return MessageOutcome::kHandled;
    }
    default:
      return MessageOutcome::kNotAllowed;
  }
}

MessageOutcome Contacts::onFriendChange(BufReader& r) {
  const std::string name = bufGetStringMax(r, kCityNameMax);
  const std::uint8_t add = bufGetByte(r);
  if (!r.ok) return MessageOutcome::kMalformed;
  // 0 removes, 1 adds; any other byte is refused.
  if (add > 1) return MessageOutcome::kNotAllowed;
  const std::uint32_t now = ServerContext::nowMs();
  std::int64_t friendId = 0;
  std::string spelled;
  const StoreStatus found = ctx_.social.findUser(name, friendId, spelled);
  // A store error leaves both the stored list and friends_ as they were.
  if (found == StoreStatus::kError) {
    storeError("a friends list change");
    notice("Your friends list can not be changed right now.  Please try again later.");
    return MessageOutcome::kHandled;
  }

  if (!add) {
    // Answered even when nothing was listed, so the client's list follows.
    if (found == StoreStatus::kOk) {
      if (ctx_.social.removeFriend(userId_, friendId) != StoreStatus::kOk) {
        storeError("removing a friend");
        notice("Your friends list can not be changed right now.  Please try again later.");
        return MessageOutcome::kHandled;
      }
      // Both sides go through accountKey, so the match follows the key rather than the exact text.
      const std::string key = accountKey(spelled);
      const auto it = std::find_if(friends_.begin(), friends_.end(),
                                   [&](const std::string& f) { return accountKey(f) == key; });
      if (it != friends_.end()) {
        friends_.erase(it);
        // Unwatched only when the name was listed, which keeps watches and listed names paired one
        // to one.
        ctx_.directory.unwatch(spelled, host_);
        ctx_.log.line("friend removed: " + who() + " no longer lists " + logSafe(spelled));
      }
    }
    ByteVec b = cityBody(kCityFriendRemoved);
    // Sends the stored spelling when the user exists, otherwise the name as sent, so the client
    // drops its entry either way.
    bufPutStringMax(b, found == StoreStatus::kOk ? spelled : name, kCityNameMax + 1);
    host_.send(b);
    return MessageOutcome::kHandled;
  }

  std::string refusal;
  std::string why;
  FriendAdd result = FriendAdd::kAdded;
  // The self check compares ids, so any spelling of the user's own name is caught. addFriend runs
  // only after both checks pass, with kFriendsMax as its cap.
  if (found == StoreStatus::kNotFound) {
    refusal = noSuchUser(name);
    why = "no such user";
  } else if (friendId == userId_) {
    refusal = "You can not add yourself to your friends list.";
    why = "that is the user itself";
  } else if (ctx_.social.addFriend(userId_, friendId, ctx_.wallSeconds(), kFriendsMax, result) !=
             StoreStatus::kOk) {
    storeError("adding a friend");
    notice("Your friends list can not be changed right now.  Please try again later.");
    return MessageOutcome::kHandled;
  } else if (result == FriendAdd::kFull) {
    refusal = "You can only have " + std::to_string(kFriendsMax) +
              " friends in your friends list.  You will have to delete a friend first.";
    why = std::to_string(kFriendsMax) + " friends listed already";
  }
  if (!refusal.empty()) {
    ctx_.log.refusal(LogLimit::kFriends,
                     "friend add refused: " + who() + " adding " + logSafe(name) + ": " + why, now);
    notice(refusal);
    return MessageOutcome::kHandled;
  }
  // Only kAdded inserts and watches. The insert at the front keeps friends_ newest first.
  if (result == FriendAdd::kAdded) {
    friends_.insert(friends_.begin(), spelled);
    ctx_.directory.watch(spelled, host_);
    ctx_.log.line("friend added: " + who() + " lists " + logSafe(spelled));
  }
  // Listed already: the same answer, so a client that lost its list gets it back.
  ByteVec b = cityBody(kCityPresence);
  bufPutStringMax(b, spelled, kCityNameMax + 1);
  bufPutByte(b, ctx_.directory.online(spelled) ? 1 : 0);
  host_.send(b);
  return MessageOutcome::kHandled;
}

// Steps run in order: length, recipient lookup, waiting count, store, deliver. A refusal at any
// step comes before the message is stored.
MessageOutcome Contacts::onImSend(BufReader& r) {
  const std::string to = bufGetStringMax(r, kCityNameMax);
  const std::string text = bufGetStringMax(r, kImReadMax);
  if (!r.ok) return MessageOutcome::kMalformed;
  const std::uint32_t now = ServerContext::nowMs();
  // Refusals still return kHandled because the message was well formed; the log line is
  // rate-limited under the instant-message limit.
  auto refuse = [&](std::string_view why, std::string_view noticeText) {
    ctx_.log.refusal(
        LogLimit::kInstantMessages,
        "instant message refused: " + who() + " to " + logSafe(to) + ": " + std::string(why), now);
    notice(noticeText);
    return MessageOutcome::kHandled;
  };
  // A text longer than kInstantMessageMax but within kImReadMax gets this notice. A longer one has
  // already failed the read as malformed.
  if (text.size() > kInstantMessageMax)
    return refuse(std::to_string(text.size()) + " characters",
                  "Your message to " + to + " is too long: a message can hold at most " +
                      std::to_string(kInstantMessageMax) + " characters.");
  std::int64_t recipientId = 0;
  std::string recipient;
  const StoreStatus found = ctx_.social.findUser(to, recipientId, recipient);
  if (found == StoreStatus::kNotFound) return refuse("no such user", noSuchUser(to));
  const std::string unavailable =
      "Your message to " + to + " could not be sent right now.  Please try again later.";
  if (found != StoreStatus::kOk) {
    storeError("an instant message");
    notice(unavailable);
    return MessageOutcome::kHandled;
  }
  const std::int64_t sent = ctx_.wallSeconds();
  std::int64_t waiting = 0;
  if (ctx_.social.waitingCount(recipientId, keepFrom(), waiting) != StoreStatus::kOk) {
    storeError("an instant message");
    notice(unavailable);
    return MessageOutcome::kHandled;
  }
  // Only messages newer than keepFrom are counted, so expired ones do not fill the box. For
  // example, with a limit of 50 and 50 waiting, the next one is refused.
  const int limit = ctx_.options.limits.waitingMessages;
  if (waiting >= limit)
    return refuse(std::to_string(waiting) + " messages wait for it already",
                  recipient + " has " + std::to_string(limit) +
                      " messages waiting to be read; yours was not kept.  Please try again "
                      "later.");
  // Stored before it is passed on: from here a stop of the daemon delays it
  // to the recipient's next login but does not lose it.
  std::int64_t id = 0;
  if (ctx_.social.storeMessage(recipientId, userId_, sent, text, id) != StoreStatus::kOk) {
    storeError("storing an instant message");
    notice(unavailable);
    return MessageOutcome::kHandled;
  }
  ++ctx_.stats.instantMessages;
  ByteVec b = cityBody(kCityImReceived);
  bufPutStringMax(b, name_, kCityNameMax + 1);
  // Unbounded write: the text is at most kInstantMessageMax characters by now.
  bufPutString(b, text);
  ctx_.directory.deliver(recipient, b);  // offline: it waits for the next login
  return MessageOutcome::kHandled;
}

MessageOutcome Contacts::onImAck(BufReader& r) {
  const std::string from = bufGetStringMax(r, kCityNameMax);
  const std::string text = bufGetStringMax(r, kImReadMax);
  if (!r.ok) return MessageOutcome::kMalformed;
  // The message is named by sender and text exactly as the client echoes them back.
  switch (ctx_.social.takeMessage(userId_, from, text)) {
    case StoreStatus::kOk:
      break;
    case StoreStatus::kNotFound:
      // A second acknowledgement of one message, or one for a message that
      // expired meanwhile: the sender has heard, or will not.
      ctx_.log.refusal(LogLimit::kInstantMessages,
                       "acknowledgement by " + who() + " of a message from " + logSafe(from) +
                           " that does not wait: dropped",
                       ServerContext::nowMs());
      return MessageOutcome::kNotAllowed;
    default:
      // Not deleted: it comes again at the next login, and the sender hears
      // of the delivery then.
      storeError("an acknowledgement");
      return MessageOutcome::kHandled;
  }
  ++ctx_.stats.acknowledged;
  // Sent only after the stored copy was deleted, so the sender never hears of a delivery that
  // could still come again.
  ByteVec b = cityBody(kCityImDelivered);
  bufPutStringMax(b, name_, kCityNameMax + 1);
  bufPutString(b, text);
  ctx_.directory.deliver(from, b);  // an offline sender does not hear of it
  return MessageOutcome::kHandled;
}

// A token bucket in thousandths of a message: each millisecond adds rate tokens, the cap is
// rate×1000, and a relay costs 1000. For example, at rate 5 an empty bucket holds 1000 after 200
// ms and admits one relay. The unsigned difference stays right across the wrap of nowMs, and 64
// bits keep gap×rate from overflowing before the cap applies.
bool Contacts::admitRelay(std::uint32_t now) {
  const auto rate = static_cast<std::uint32_t>(ctx_.options.limits.relayRate);
  const std::uint64_t refill =
      std::uint64_t{relayTokens_} + std::uint64_t{now - relayStamp_} * rate;
  relayTokens_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(refill, rate * 1000ull));
  relayStamp_ = now;
  if (relayTokens_ < 1000) return false;
  relayTokens_ -= 1000;
  return true;
}

MessageOutcome Contacts::onRelay(std::uint16_t code, BufReader& r) {
  const std::string to = bufGetStringMax(r, kCityNameMax);
  // The key message carries three 16-bit values that are passed on unchanged; the other codes
  // carry only the recipient.
  std::uint16_t selection[3] = {};
  if (code == kCityImKeySend)
    for (std::uint16_t& v : selection) v = bufGetInt16(r);
  if (!r.ok) return MessageOutcome::kMalformed;
  const std::uint32_t now = ServerContext::nowMs();
  const char* why = nullptr;
  if (!admitRelay(now)) {
    why = "over the relay rate";
  } else {
    // The outgoing code comes from the message table entry for the incoming code.
    ByteVec b = cityBody(cityMessage(code, CityDir::kC)->deliveredAs);
    // The sender's name is added by the server from the session, not taken from the client.
    bufPutStringMax(b, name_, kCityNameMax + 1);
    if (code == kCityImKeySend)
      for (const std::uint16_t v : selection) bufPutInt16(b, v);
    // Nothing is stored for relays, so one aimed at a user who is not reached is lost.
    if (ctx_.directory.deliver(to, b)) {
      ++ctx_.stats.relayed;
      return MessageOutcome::kHandled;
    }
    why = "the recipient is not online";
  }
  // Once a second per sender: a user typing into a closed conversation
  // makes one line, not one a key.
  if (now / 1000 != relayLoggedSecond_) {
    relayLoggedSecond_ = now / 1000;
    ctx_.log.refusal(LogLimit::kRelay,
                     "message " + std::to_string(code) + " from " + who() + " to " + logSafe(to) +
                         " dropped: " + why,
                     now);
  }
  return MessageOutcome::kNotAllowed;
}

}  // namespace nuvro
