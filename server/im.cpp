#include "server/im.h"

#include "server/directory.h"

namespace nuvro {

namespace {

constexpr std::int64_t kSecondsADay = 86400;

std::string noSuchUser(std::string_view name) {
  return "There is no user named " + std::string(name) + ".";
}

class Im final : public SessionModule {
 public:
  explicit Im(SessionCore& s) : s_(s), ctx_(s.ctx()) {}

  // The waiting messages (4), right after the friends list.
  void afterLogin() override {
    std::vector<WaitingMessage> waiting;
    if (ctx_.social.waitingMessages(s_.accountId(), keepFrom(), waiting) != StoreStatus::kOk) {
      storeError("reading the waiting messages");  // they stay for the next login
      waiting.clear();
    }
    for (WaitingMessage& m : waiting)
      s_.send(CityImReceived{std::move(m.sender), std::move(m.text)});
    if (!waiting.empty())
      ctx_.log.line(std::to_string(waiting.size()) + " waiting messages delivered to " + s_.who());
  }

  MessageOutcome onMessage(std::uint16_t code, BufReader& r) override {
    switch (code) {
      case kCityImSend: {
        CityImSend m;
        if (!cityRead(r, m)) return MessageOutcome::kMalformed;
        return onSend(m);
      }
      case kCityImAck: {
        CityImAck m;
        if (!cityRead(r, m)) return MessageOutcome::kMalformed;
        return onAck(m);
      }
      default:
        return MessageOutcome::kNotAllowed;
    }
  }

 private:
  std::int64_t keepFrom() const {
    return ctx_.wallSeconds() - std::int64_t{ctx_.options.limits.messageKeepDays} * kSecondsADay;
  }

  void storeError(std::string_view what) {
    ctx_.log.line("error: " + std::string(what) + " of " + s_.who() + ": " +
                  ctx_.social.lastError());
  }

  MessageOutcome onSend(CityImSend& m) {
    const std::uint32_t now = ServerContext::nowMs();
    auto refuse = [&](std::string_view why, std::string_view noticeText) {
      ctx_.log.refusal(
          LogLimit::kInstantMessages,
          "instant message refused: " + s_.who() + " to " + logSafe(m.to) + ": " + std::string(why),
          now);
      s_.notice(noticeText);
      return MessageOutcome::kHandled;
    };
    if (m.text.size() > kInstantMessageMax)
      return refuse(std::to_string(m.text.size()) + " characters",
                    "Your message to " + m.to + " is too long: a message can hold at most " +
                        std::to_string(kInstantMessageMax) + " characters.");
    std::int64_t recipientId = 0;
    std::string recipient;
    const StoreStatus found = ctx_.social.findUser(m.to, recipientId, recipient);
    if (found == StoreStatus::kNotFound) return refuse("no such user", noSuchUser(m.to));
    const std::string unavailable =
        "Your message to " + m.to + " could not be sent right now.  Please try again later.";
    std::int64_t waiting = 0;
    if (found != StoreStatus::kOk ||
        ctx_.social.waitingCount(recipientId, keepFrom(), waiting) != StoreStatus::kOk) {
      storeError("an instant message");
      s_.notice(unavailable);
      return MessageOutcome::kHandled;
    }
    const int limit = ctx_.options.limits.waitingMessages;
    if (waiting >= limit)
      return refuse(std::to_string(waiting) + " messages wait for it already",
                    recipient + " has " + std::to_string(limit) +
                        " messages waiting to be read; yours was not kept.  Please try again "
                        "later.");
    // Stored before it is passed on: from here a stop of the daemon delays it
    // to the recipient's next login but does not lose it.
    std::int64_t id = 0;
    if (ctx_.social.storeMessage(recipientId, s_.accountId(), ctx_.wallSeconds(), m.text, id) !=
        StoreStatus::kOk) {
      storeError("storing an instant message");
      s_.notice(unavailable);
      return MessageOutcome::kHandled;
    }
    ++ctx_.stats.instantMessages;
    // Offline: it waits for the next login.
    ctx_.directory.deliver(recipient, cityEncode(CityImReceived{s_.userName(), std::move(m.text)}));
    return MessageOutcome::kHandled;
  }

  MessageOutcome onAck(CityImAck& m) {
    switch (ctx_.social.takeMessage(s_.accountId(), m.from, m.text)) {
      case StoreStatus::kOk:
        break;
      case StoreStatus::kNotFound:
        // A second acknowledgement of one message, or one for a message that
        // expired meanwhile: the sender has heard, or will not.
        ctx_.log.refusal(LogLimit::kInstantMessages,
                         "acknowledgement by " + s_.who() + " of a message from " +
                             logSafe(m.from) + " that does not wait: dropped",
                         ServerContext::nowMs());
        return MessageOutcome::kNotAllowed;
      default:
        // Not deleted: it comes again at the next login, and the sender hears
        // of the delivery then.
        storeError("an acknowledgement");
        return MessageOutcome::kHandled;
    }
    ++ctx_.stats.acknowledged;
    // An offline sender does not hear of it.
    ctx_.directory.deliver(m.from, cityEncode(CityImDelivered{s_.userName(), std::move(m.text)}));
    return MessageOutcome::kHandled;
  }

  SessionCore& s_;
  ServerContext& ctx_;
};

}  // namespace

std::unique_ptr<SessionModule> imModule(SessionCore& s) { return std::make_unique<Im>(s); }

}  // namespace nuvro
