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
  void afterLogin(std::function<void()> done) override {
    struct Waiting {
      StoreStatus status = StoreStatus::kError;
      std::vector<WaitingMessage> messages;
      std::string error;
    };
    auto w = std::make_shared<Waiting>();
    s_.storeCall(
        [&social = ctx_.social, id = s_.accountId(), from = keepFrom(), w] {
          w->status = social.waitingMessages(id, from, w->messages);
          if (w->status != StoreStatus::kOk) w->error = social.lastError();
        },
        [this, w, done = std::move(done)] {
          if (w->status != StoreStatus::kOk) {
            storeError("reading the waiting messages", w->error);  // they stay for the next login
            w->messages.clear();
          }
          for (WaitingMessage& m : w->messages)
            s_.send(CityImReceived{std::move(m.sender), std::move(m.text)});
          if (!w->messages.empty())
            ctx_.log.line(std::to_string(w->messages.size()) + " waiting messages delivered to " +
                          s_.who());
          done();
        });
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

  void storeError(std::string_view what, std::string_view error) {
    ctx_.log.line("error: " + std::string(what) + " of " + s_.who() + ": " + std::string(error));
  }

  MessageOutcome onSend(CityImSend& m) {
    const std::uint32_t now = ServerContext::nowMs();
    if (m.text.size() > kInstantMessageMax) {
      refuse(m.to, std::to_string(m.text.size()) + " characters",
             "Your message to " + m.to + " is too long: a message can hold at most " +
                 std::to_string(kInstantMessageMax) + " characters.",
             now);
      return MessageOutcome::kHandled;
    }
    // Looked up, counted and stored in one store call: stored before it is
    // passed on, so from here a stop of the daemon delays it to the
    // recipient's next login but does not lose it.
    struct Sent {
      StoreStatus found = StoreStatus::kError;
      StoreStatus stored = StoreStatus::kError;
      std::int64_t recipientId = 0;
      std::string recipient;
      bool listsSender = false;
      std::int64_t waiting = 0;
      std::int64_t fromSender = 0;
      std::string error;
    };
    auto r = std::make_shared<Sent>();
    const ServerLimits& l = ctx_.options.limits;
    const int limit = l.waitingMessages;
    const int perSender = l.waitingPerSender;
    s_.storeCall(
        [&social = ctx_.social, me = s_.accountId(), to = m.to, text = m.text, from = keepFrom(),
         sent = ctx_.wallSeconds(), limit, perSender, r] {
          r->found = social.findUser(to, r->recipientId, r->recipient);
          if (r->found == StoreStatus::kOk)
            r->found = social.lists(r->recipientId, me, r->listsSender);
          if (r->found == StoreStatus::kOk)
            r->found = social.waitingCount(r->recipientId, me, from, r->waiting, r->fromSender);
          const bool room = r->waiting < limit && r->fromSender < perSender;
          if (r->found == StoreStatus::kOk && room) {
            std::int64_t id = 0;
            r->stored = social.storeMessage(r->recipientId, me, sent, text, !r->listsSender, id);
          }
          if (r->found == StoreStatus::kError ||
              (r->found == StoreStatus::kOk && room && r->stored != StoreStatus::kOk))
            r->error = social.lastError();
        },
        [this, m, r, limit, perSender] {
          const std::uint32_t at = ServerContext::nowMs();
          const std::string unavailable =
              "Your message to " + m.to + " could not be sent right now.  Please try again later.";
          if (r->found == StoreStatus::kNotFound) {
            refuse(m.to, "no such user", noSuchUser(m.to), at);
          } else if (r->found != StoreStatus::kOk) {
            storeError("an instant message", r->error);
            s_.notice(unavailable);
          } else if (r->fromSender >= perSender) {
            // The sender's share is full; the others still have theirs.
            refuse(m.to,
                   std::to_string(r->fromSender) + " messages from the sender wait for it already",
                   r->recipient + " has " + std::to_string(perSender) +
                       " messages from you waiting to be read; yours was not kept.  Please try "
                       "again later.",
                   at);
          } else if (r->waiting >= limit) {
            refuse(m.to, std::to_string(r->waiting) + " messages wait for it already",
                   r->recipient + " has " + std::to_string(limit) +
                       " messages waiting to be read; yours was not kept.  Please try again "
                       "later.",
                   at);
          } else if (r->stored != StoreStatus::kOk) {
            storeError("storing an instant message", r->error);
            s_.notice(unavailable);
          } else {
            ++ctx_.stats.instantMessages;
            // Offline: it waits for the next login.
            ctx_.directory.deliver(r->recipient, cityEncode(CityImReceived{s_.userName(), m.text}));
            // A recipient that does not list the sender does not let it see
            // when it is online, so neither when it reads: the sender hears
            // of the message now, whether the recipient is on or not, and
            // not again at the acknowledgement.
            if (!r->listsSender) s_.send(CityImDelivered{r->recipient, m.text});
          }
        });
    return MessageOutcome::kHandled;
  }

  void refuse(const std::string& to, std::string_view why, std::string_view noticeText,
              std::uint32_t now) {
    ctx_.log.refusal(
        LogLimit::kInstantMessages,
        "instant message refused: " + s_.who() + " to " + logSafe(to) + ": " + std::string(why),
        now);
    s_.notice(noticeText);
  }

  MessageOutcome onAck(CityImAck& m) {
    struct Taken {
      StoreStatus status = StoreStatus::kError;
      bool confirmed = false;  // the sender heard of it when it was stored
      std::string error;
    };
    auto t = std::make_shared<Taken>();
    s_.storeCall(
        [&social = ctx_.social, me = s_.accountId(), from = m.from, text = m.text, t] {
          t->status = social.takeMessage(me, from, text, t->confirmed);
          if (t->status == StoreStatus::kError) t->error = social.lastError();
        },
        [this, m, t] {
          switch (t->status) {
            case StoreStatus::kOk:
              break;
            case StoreStatus::kNotFound:
              // A second acknowledgement of one message, or one for a message
              // that expired meanwhile: the sender has heard, or will not.
              ctx_.log.refusal(LogLimit::kInstantMessages,
                               "acknowledgement by " + s_.who() + " of a message from " +
                                   logSafe(m.from) + " that does not wait: dropped",
                               ServerContext::nowMs());
              ++ctx_.stats.dropped;
              return;
            default:
              // Not deleted: it comes again at the next login, and the sender
              // hears of the delivery then.
              storeError("an acknowledgement", t->error);
              return;
          }
          ++ctx_.stats.acknowledged;
          if (t->confirmed) return;
          // An offline sender does not hear of it.
          ctx_.directory.deliver(m.from, cityEncode(CityImDelivered{s_.userName(), m.text}));
        });
    return MessageOutcome::kHandled;
  }

  SessionCore& s_;
  ServerContext& ctx_;
};

}  // namespace

std::unique_ptr<SessionModule> imModule(SessionCore& s) { return std::make_unique<Im>(s); }

}  // namespace nuvro
