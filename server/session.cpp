#include "server/session.h"

#include <string.h>

#include <algorithm>
#include <ctime>

#include "city/accounts.h"
#include "city/messages.h"
#include "city/session.h"
#include "wire/crypto.h"

namespace nuvro {

namespace {

std::string_view keyText(const FrameKey& k) { return {k.data(), strnlen(k.data(), kFrameKeySize)}; }

}  // namespace

Session::Session(ServerContext& ctx, SessionHost& host, std::uint32_t peerAddress)
    : ctx_(ctx),
      host_(host),
      peerText_(ipv4Text(peerAddress)),
      id_(ctx.options.daemonId + "/" + std::to_string(++ctx.sessionsMade)) {}

Session::~Session() { end("session ended"); }

std::string Session::who() const {
  return (name_.empty() ? std::string("(not logged in)") : logSafe(name_)) + " from " + peerText_;
}

namespace {

// What waits for a session's store call at most; a client past it is far over
// the rates, and what it sends is dropped. Before the login a client has
// nothing to send while its proof is checked: a little is kept, no more.
constexpr std::size_t kWaitingMessagesMax = 1000;
constexpr std::size_t kWaitingBytesMax = 4u << 20;
constexpr std::size_t kWaitingMessagesBeforeLogin = 16;
constexpr std::size_t kWaitingBytesBeforeLogin = 64u << 10;

}  // namespace

void Session::onMessage(std::span<const std::uint8_t> body) {
  ++ctx_.stats.messagesIn;
  if (storeCalls_ > 0 || (waiting_ && !waiting_->empty())) {
    if (!waiting_) waiting_ = std::make_unique<std::deque<ByteVec>>();
    const bool online = stage_ == Stage::kOnline;
    if (waiting_->size() >= (online ? kWaitingMessagesMax : kWaitingMessagesBeforeLogin) ||
        waitingBytes_ + body.size() > (online ? kWaitingBytesMax : kWaitingBytesBeforeLogin)) {
      ++ctx_.stats.dropped;
      dropped(0, {}, "too many messages wait for the store", ServerContext::nowMs());
      return;
    }
    waiting_->emplace_back(body.begin(), body.end());
    waitingBytes_ += body.size();
    return;
  }
  count(handle(body));
}

void Session::count(Outcome o) {
  if (o == Outcome::kNotAllowed) ++ctx_.stats.dropped;
  if (o == Outcome::kMalformed) ++ctx_.stats.malformed;
}

void Session::storeCall(std::function<void()> work, std::function<void()> done) {
  ++storeCalls_;
  ctx_.runner().run(std::move(work),
                    [this, alive = std::weak_ptr<int>(alive_), done = std::move(done)] {
                      if (alive.expired()) return;
                      --storeCalls_;
                      done();
                      resume();
                    });
}

void Session::resume() {
  // A completion inside a resumed message's handling (an inline store) must
  // not start a second walk over the same queue.
  if (resuming_) return;
  resuming_ = true;
  while (storeCalls_ == 0 && waiting_ && !waiting_->empty()) {
    const ByteVec body = std::move(waiting_->front());
    waiting_->pop_front();
    waitingBytes_ -= body.size();
    count(handle(body));
  }
  if (waiting_ && waiting_->empty()) waiting_.reset();
  resuming_ = false;
}

Session::Outcome Session::handle(std::span<const std::uint8_t> body) {
  if (stage_ == Stage::kDone) return Outcome::kNotAllowed;
  BufReader r = bufReader(body);
  const std::uint16_t code = bufGetInt16(r);
  if (!r.ok) return Outcome::kMalformed;
  switch (stage_) {
    case Stage::kVersion:
      if (code == kCityHello) return onVersion(r);
      break;
    case Stage::kLogin:
      if (code == kCityClientProof || code == kCityCreateUser) {
        const Outcome o = code == kCityClientProof ? onClientProof(r) : onCreateUser(r);
        loginStarted_ = loginStarted_ || o != Outcome::kMalformed;
        return o;
      }
      break;
    case Stage::kProven:
    case Stage::kWaitTakeOver:
    case Stage::kOnline:
      switch (code) {
        case kCityClientChallenge:
          return onClientChallenge(r);
        case kCityServerProven:  // the client found our proof right: nothing to do
          bufGetByte(r);
          return r.ok ? Outcome::kHandled : Outcome::kMalformed;
        case kCityClientKeySwitch:
          if (stage_ != Stage::kWaitTakeOver) return onKeySwitch(r);
          break;
        case kCityLogOthersOff:
          if (stage_ == Stage::kWaitTakeOver) return onLogOthersOff(r);
          break;
        case kCitySetPassword:
          if (stage_ == Stage::kOnline) return onSetPassword(r);
          break;
        case kCityCheckPassword:
          if (stage_ == Stage::kOnline) return onCheckPassword(r);
          break;
        default:
          if (stage_ == Stage::kOnline) return route(code, r);
          break;
      }
      break;
    case Stage::kDone:
      break;
  }
  return Outcome::kNotAllowed;
}

void Session::end(std::string_view reason) {
  if (stage_ == Stage::kOnline) {
    for (auto& m : modules_)
      if (m) m->end();
    ctx_.directory.leave(name_, host_);
    ctx_.log.line("logout " + who() + ": " + std::string(reason));
  }
  stage_ = Stage::kDone;
  explicit_bzero(key_.data(), key_.size());
}

void Session::presenceChanged(std::string_view user, bool online) {
  if (stage_ != Stage::kOnline) return;
  for (auto& m : modules_)
    if (m) m->presenceChanged(user, online);
}

void Session::listedBy(std::string_view by, bool listed) {
  if (stage_ != Stage::kOnline) return;
  for (auto& m : modules_)
    if (m) m->listedBy(by, listed);
}

void Session::finish(std::string_view reason) {
  end(reason);
  host_.closeAfterSend(reason);
}

void Session::send(std::span<const std::uint8_t> body) {
  if (!loginSent_ && stage_ == Stage::kOnline && body.size() >= 2 &&
      (body[0] << 8 | body[1]) == kCityImReceived) {
    if (!held_) held_ = std::make_unique<Held>();
    held_->waitedIms.emplace_back(body.begin(), body.end());
  }
  host_.send(body);
}

void Session::deliver(std::span<const std::uint8_t> body) {
  if (stage_ != Stage::kOnline) return;
  if (loginSent_) {
    host_.send(body);
    return;
  }
  if (!held_) held_ = std::make_unique<Held>();
  // Beyond these the sender is far over its rates; an instant message left
  // out still waits in the store for the next login.
  if (held_->deliveries.size() >= kWaitingMessagesMax ||
      held_->bytes + body.size() > kWaitingBytesMax) {
    ++ctx_.stats.dropped;
    return;
  }
  held_->deliveries.emplace_back(body.begin(), body.end());
  held_->bytes += body.size();
}

void Session::sendHeld() {
  loginSent_ = true;
  if (!held_) return;
  const std::unique_ptr<Held> held = std::move(held_);
  for (const ByteVec& body : held->deliveries) {
    const auto twin = std::find(held->waitedIms.begin(), held->waitedIms.end(), body);
    if (twin != held->waitedIms.end()) {
      held->waitedIms.erase(twin);  // it went out with those that waited
      continue;
    }
    host_.send(body);
  }
}

void Session::notice(std::string_view text) { send(CityNotice{std::string(text)}); }

void Session::newChallenge() {
  std::tm local{};
  const std::time_t t = std::time(nullptr);
  localtime_r(&t, &local);
  challenge_ = cityChallenge(local, ServerContext::nowMs());
  send(CityServerChallenge{challenge_});
}

Session::Outcome Session::onVersion(BufReader& r) {
  CityHello m;
  if (!cityRead(r, m)) return Outcome::kMalformed;
  const std::uint16_t version = m.version;
  const std::uint16_t minimum = ctx_.options.minClientVersion;
  if (version < minimum) {
    send(CityUpgradeRequired{
        "This version of NuvroApp is too old.  Please download the new version from " +
        ctx_.options.downloadPage});
    ctx_.log.refusal(LogLimit::kOldClients,
                     "client version " + std::to_string(version) + " from " + peerText_ +
                         " told to upgrade (minimum " + std::to_string(minimum) + ")",
                     ServerContext::nowMs());
    finish("client too old");
    return Outcome::kHandled;
  }
  newChallenge();
  stage_ = Stage::kLogin;
  return Outcome::kHandled;
}

void Session::refuseLogin(std::string_view name, std::string_view reason,
                          std::string_view noticeText) {
  ++ctx_.stats.refusedLogins;
  // Capped apart from the limits' own lines (kFailedLogins), which a flood
  // of refusals must not crowd out.
  ctx_.log.refusal(
      LogLimit::kLogins,
      "login refused: " + logSafe(name) + " from " + peerText_ + ": " + std::string(reason),
      ServerContext::nowMs());
  if (!noticeText.empty()) notice(noticeText);
  send(CityLoginResult{0});
  refused("too many refused logins");
}

void Session::refused(std::string_view closeReason) {
  // The client gives up after its third refusal; one that does not is shown out.
  if (++refusals_ >= ctx_.options.limits.refusalsPerLink) finish(closeReason);
}

bool Session::loginHeld(std::string_view name, std::uint32_t now) {
  if (const std::uint32_t wait = ctx_.failedLogins.blockedFor(peerText_, now)) {
    // Refused unchecked, so that guessing on cannot tell a right password.
    const std::string seconds = std::to_string((wait + 999) / 1000);
    refuseLogin(name, "too many failed logins from the address (" + seconds + " s left)",
                "Too many failed logins from your address.  Try again in " + seconds + " seconds.");
    return true;
  }
  // Guesses from many addresses are held back by the name, whether or not
  // it exists, so the answer tells nothing of which names do; the owner, at
  // an address it logged in from lately, is still checked.
  const std::string key = cityNameKey(name);
  if (const std::uint32_t wait = ctx_.failedUsers.blockedFor(key, now);
      wait > 0 && !ctx_.loginAddresses.has(key, peerText_)) {
    const std::string seconds = std::to_string((wait + 999) / 1000);
    refuseLogin(
        name, "too many failed logins for the user name (" + seconds + " s left)",
        "Too many failed logins for this user name.  Try again in " + seconds + " seconds.");
    return true;
  }
  return false;
}

void Session::loginFailed(std::string_view name, std::uint32_t now) {
  const ServerLimits& l = ctx_.options.limits;
  if (const std::uint32_t block = ctx_.failedLogins.add(peerText_, now))
    ctx_.log.refusal(LogLimit::kFailedLogins,
                     "failed logins from " + peerText_ + " reached " +
                         std::to_string(l.failedLogins) + ": its logins are refused for " +
                         std::to_string((block + 999) / 1000) + " s",
                     now);
  const std::string key = cityNameKey(name);
  if (const std::uint32_t hold = ctx_.failedUsers.failed(key, now))
    ctx_.log.refusal(LogLimit::kFailedLogins,
                     "failed logins for the user name " + logSafe(name) + " reached " +
                         std::to_string(ctx_.failedUsers.failures(key)) + ", the last from " +
                         peerText_ + ": its logins are held back for " +
                         std::to_string((hold + 999) / 1000) + " s",
                     now);
}

// The account as the store found it, for the proof of a login.
struct Session::Found {
  StoreStatus status = StoreStatus::kError;
  AccountRecord account;
  std::string error;
};

Session::Outcome Session::onClientProof(BufReader& r) {
  CityClientProof m;
  if (!cityRead(r, m)) return Outcome::kMalformed;
  if (loginHeld(m.user, ServerContext::nowMs())) return Outcome::kHandled;

  auto found = std::make_shared<Found>();
  std::string lookup = m.user;
  storeCall(
      [&store = ctx_.store, name = std::move(lookup), found] {
        found->status = store.findByName(name, found->account);
        if (found->status == StoreStatus::kError) found->error = store.lastError();
      },
      [this, m = std::move(m), found] {
        if (stage_ == Stage::kLogin) judgeProof(m, *found);
      });
  return Outcome::kHandled;
}

void Session::judgeProof(const CityClientProof& m, Found& f) {
  const std::string& name = m.user;
  const std::string& proof = m.proof;
  const std::uint32_t now = ServerContext::nowMs();
  const StoreStatus found = f.status;
  AccountRecord& account = f.account;
  if (found == StoreStatus::kError) {
    ctx_.log.refusal(LogLimit::kStoreErrors, "error: account store: " + f.error, now);
    refuseLogin(name, "the account store failed",
                "NuvroCity can not check logins right now.  Please try again later.");
    return;
  }
  // Guesses that came together, on many links, were let through before the
  // first of them failed: the limits are asked again now.
  if (loginHeld(name, now)) return;
  std::string password;
  std::string_view reason;
  bool disabled = false;
  const bool opened =
      found == StoreStatus::kOk && ctx_.key.open(account.sealedPassword, account.name, password);
  // As much work for a name that does not exist as for one that does, so the
  // time of the answer (and a fresh challenge, below) does not tell which
  // names exist.
  const std::string expected =
      cityProof(challenge_, name, found == StoreStatus::kNotFound ? "(no such user)" : password);
  if (expected.size() < kCityProofMin && (opened || found == StoreStatus::kNotFound) &&
      rechallenges_ < kRechallengesMax) {
    // Too short a proof to judge by: the client answers a new challenge at
    // once, and nothing counts against anyone.
    wipeSecret(password);
    ++rechallenges_;
    newChallenge();
    return;
  }
  if (found == StoreStatus::kNotFound) {
    cityProofMatches(expected, proof);
    reason = "no such user";
  } else if (!opened) {
    ctx_.log.refusal(LogLimit::kStoreErrors,
                     "error: the stored password of " + logSafe(account.name) +
                         " does not open under the service key",
                     now);
    reason = "stored password unreadable";
  } else {
    const bool right = expected.size() >= kCityProofMin && cityProofMatches(expected, proof);
    // A disabled account has one answer, after the same work, whatever the
    // password: it must not confirm a right guess.
    if (account.disabled) {
      reason = "account disabled";
      disabled = true;
    } else if (!right) {
      reason = "wrong password";
    }
  }
  if (!reason.empty()) {
    wipeSecret(password);
    loginFailed(name, now);
    refuseLogin(name, reason, disabled ? "This account has been disabled." : "");
    return;
  }

  frameSetKey(key_, cityKeyText(password));
  wipeSecret(password);
  proven_ = true;
  stage_ = Stage::kProven;
  accountId_ = account.id;
  name_ = account.name;
  mustChangePassword_ = account.mustChangePassword;
  std::string().swap(challenge_);  // no further use; idle sessions stay small
  const std::string key = cityNameKey(name_);
  ctx_.failedUsers.succeeded(key);
  ctx_.loginAddresses.add(key, peerText_, now);
  ++ctx_.stats.logins;
  ctx_.log.line("login " + who() + " (user " + std::to_string(accountId_) + ", session " + id_ +
                ")");
  host_.loginProven();
  send(CityLoginResult{1});
}

Session::Outcome Session::onCreateUser(BufReader& r) {
  CityCreateUser m;
  if (!cityRead(r, m)) {
    wipeSecret(m.password);
    return Outcome::kMalformed;
  }
  const std::string name = m.user;
  std::string& password = m.password;
  const std::uint32_t now = ServerContext::nowMs();
  std::string problem = cityNameProblem(name);
  if (problem.empty()) problem = cityPasswordProblem(password, ctx_.options.minPasswordLength);
  LogLimit kind = LogLimit::kAccounts;
  std::string logged;  // the reason the log gives, when not the notice's text
  if (problem.empty() && ctx_.options.limits.newAccounts == 0) {
    problem = "New accounts can not be created here.";
  } else if (problem.empty() && ctx_.newAccounts.blockedFor(peerText_, now) > 0) {
    problem = "Too many new accounts from your address.  Try again later.";
    kind = LogLimit::kNewAccounts;
    logged = "too many new accounts from the address";
  }
  // The answer, with the problem (empty: made) and the new user's number.
  auto answer = [this, name](const std::string& why, std::int64_t id, LogLimit logKind,
                             const std::string& logReason) {
    if (why.empty()) {
      ++ctx_.stats.accountsCreated;
      ctx_.log.line("account created: " + logSafe(name) + " from " + peerText_ + " (user " +
                    std::to_string(id) + ")");
      send(CityUserCreated{1, name});
      return;
    }
    ctx_.log.refusal(logKind,
                     "account creation refused: " + logSafe(name) + " from " + peerText_ + ": " +
                         (logReason.empty() ? logSafe(why, 200) : logReason),
                     ServerContext::nowMs());
    notice(why);
    send(CityUserCreated{0, name});
    refused("too many refused account creations");
  };
  if (!problem.empty()) {
    wipeSecret(password);
    answer(problem, 0, kind, logged);
    return Outcome::kHandled;
  }
  // Every attempt that reaches the store counts, made or not: a name found
  // taken tells that the account exists, so asking is limited like making.
  ctx_.newAccounts.add(peerText_, now);
  struct Made {
    AccountRecord account;
    StoreStatus status = StoreStatus::kError;
    std::string error;
  };
  auto made = std::make_shared<Made>();
  made->account.name = name;
  made->account.created = static_cast<std::int64_t>(std::time(nullptr));
  made->account.createdFrom = peerText_;
  made->account.sealedPassword = ctx_.key.seal(password, name);
  wipeSecret(password);
  storeCall(
      [&store = ctx_.store, made] {
        made->status = store.create(made->account);
        if (made->status == StoreStatus::kError) made->error = store.lastError();
      },
      [this, name, made, answer] {
        switch (made->status) {
          case StoreStatus::kOk:
            answer({}, made->account.id, LogLimit::kAccounts, {});
            break;
          case StoreStatus::kNameTaken:
            answer("The user name " + name + " is taken.  Please choose another one.", 0,
                   LogLimit::kAccounts, {});
            break;
          default:
            ctx_.log.refusal(LogLimit::kStoreErrors, "error: account store: " + made->error,
                             ServerContext::nowMs());
            answer("The account could not be created right now.  Please try again later.", 0,
                   LogLimit::kAccounts, {});
            break;
        }
      });
  return Outcome::kHandled;
}

Session::Outcome Session::onClientChallenge(BufReader& r) {
  CityClientChallenge m;
  if (!cityRead(r, m)) return Outcome::kMalformed;
  // The client hashes its own spelling of the name; so do we.
  send(CityServerProof{cityProof(m.challenge, m.user, keyText(key_))});
  return Outcome::kHandled;
}

Session::Outcome Session::onKeySwitch(BufReader& r) {
  CityClientKeySwitch m;
  if (!cityRead(r, m)) return Outcome::kMalformed;
  if (m.on == 0) return Outcome::kNotAllowed;  // the client always switches
  // Its later frames come under the password; our 21 is the last under the old key.
  host_.setRecvKey(keyText(key_));
  send(CityServerKeySwitch{1});
  host_.setSendKey(keyText(key_));
  if (stage_ == Stage::kProven) enterDirectory();
  return Outcome::kHandled;
}

void Session::enterDirectory() {
  ctx_.directory.enter(
      name_, host_, whileAlive(*this, [this](bool entered) {
        if (stage_ != Stage::kProven) return;  // ended meanwhile
        if (entered) {
          goOnline();
          return;
        }
        stage_ = Stage::kWaitTakeOver;
        ctx_.log.line(who() + " is logged in elsewhere: asked whether to log that off");
        send(CityLoggedInElsewhere{});
      }));
}

Session::Outcome Session::onLogOthersOff(BufReader& r) {
  CityLogOthersOff m;
  if (!cityRead(r, m)) return Outcome::kMalformed;
  if (cityNameKey(m.user) != cityNameKey(name_)) return Outcome::kNotAllowed;
  ctx_.directory.takeOver(name_, cityEncode(CityLoggedOutElsewhere{}), host_);
  ctx_.log.line(who() + " logged its other location off");
  goOnline();
  return Outcome::kHandled;
}

void Session::goOnline() {
  stage_ = Stage::kOnline;
  const ServerLimits& l = ctx_.options.limits;
  const std::uint32_t now = ServerContext::nowMs();
  const auto bucket = [&](CityRate c, int rate, int burst) {
    rates_[static_cast<std::size_t>(c) - 1].emplace(static_cast<std::uint32_t>(rate),
                                                    static_cast<std::uint32_t>(burst), now);
  };
  bucket(CityRate::kTyping, l.relayRate, l.relayRate);
  bucket(CityRate::kInvite, l.inviteRate, l.inviteBurst);
  bucket(CityRate::kData, l.dataRate, l.dataRate);
  for (const ServerFeature& f : serverFeatures())
    modules_.push_back(f.make ? f.make(*this) : nullptr);

  // Message 11 goes out once every module has filled its part; then what
  // waits for the user, in the modules' order.
  auto list = std::make_shared<CityFriendsList>();
  list->userNumber = static_cast<std::uint32_t>(accountId_);
  list->address = peerText_;
  auto left = std::make_shared<std::size_t>(1);
  auto ready = whileAlive(*this, [this, list, left] {
    if (--*left > 0 || stage_ != Stage::kOnline) return;
    send(*list);
    afterLogin(0);
  });
  for (auto& m : modules_)
    if (m) {
      ++*left;
      m->loginList(*list, ready);
    }
  ready();
}

// What waits for the user, module after module in the features' order,
// then the first-login prompt.
void Session::afterLogin(std::size_t next) {
  const auto features = serverFeatures();
  for (; next < features.size(); ++next)
    if (auto& m = modules_[next]) {
      m->afterLogin(whileAlive(*this, [this, next] {
        if (stage_ == Stage::kOnline) afterLogin(next + 1);
      }));
      return;
    }
  if (mustChangePassword_) send(CityFirstLogin{});
  sendHeld();
}

SessionModule* Session::module(CityFeature f) {
  const auto features = serverFeatures();
  for (std::size_t i = 0; i < modules_.size() && i < features.size(); ++i)
    if (features[i].feature == f) return modules_[i].get();
  return nullptr;
}

Session::Outcome Session::route(std::uint16_t code, BufReader& r) {
  const CityMessageDef* def = cityMessage(code, CityDir::kC);
  if (!def) return Outcome::kNotAllowed;
  const std::uint32_t now = ServerContext::nowMs();
  if (def->rate != CityRate::kLink && !admit(*def, r, now)) return Outcome::kNotAllowed;
  const bool served =
      std::any_of(serverFeatures().begin(), serverFeatures().end(),
                  [&](const ServerFeature& f) { return f.feature == def->feature; });
  if (!served) return Outcome::kNotAllowed;
  if (def->relay == CityRelay::kSame || def->relay == CityRelay::kDrop) return relay(*def, r);
  SessionModule* m = module(def->feature);
  return m ? m->onMessage(code, r) : Outcome::kNotAllowed;
}

bool Session::admit(const CityMessageDef& def, BufReader r, std::uint32_t now) {
  std::optional<TokenBucket>& b = rates_[static_cast<std::size_t>(def.rate) - 1];
  if (!b || b->take(now)) return true;
  // Typing notices dropped are not worth telling; bulk data and invitations are.
  if (def.rate != CityRate::kTyping) overRate(now);
  // The line names the peer of a message that names one.
  const std::string to = def.relay != CityRelay::kNo ? bufGetStringMax(r, kCityNameMax) : "";
  static constexpr const char* kOver[] = {"", "over the relay rate", "over the invitation rate",
                                          "over the data rate"};
  dropped(def.code, r.ok ? to : "", kOver[static_cast<std::size_t>(def.rate)], now);
  return false;
}

void Session::overRate(std::uint32_t now) {
  // One notice a burst: the next only after a full second without a drop.
  const bool newBurst = !overRateSeen_ || now - lastOverRate_ >= 1000;
  overRateSeen_ = true;
  lastOverRate_ = now;
  if (newBurst && stage_ != Stage::kDone)
    notice("You are sending messages too fast: some were not passed on.  Please slow down.");
}

void Session::dropped(std::uint16_t code, std::string_view to, std::string_view why,
                      std::uint32_t now) {
  // Once a second per sender: a user typing into a closed conversation
  // makes one line, not one a key.
  if (now / 1000 == dropLoggedSecond_) return;
  dropLoggedSecond_ = now / 1000;
  ctx_.log.refusal(LogLimit::kRelay,
                   "message " + std::to_string(code) + " from " + who() +
                       (to.empty() ? std::string() : " to " + logSafe(to)) +
                       " dropped: " + std::string(why),
                   now);
}

// The peer's name first, then fields that travel unchanged: checked against
// the table, then passed on with the sender's name in place of the peer's
// (or without it), and nothing after the fields.
Session::Outcome Session::relay(const CityMessageDef& def, BufReader& r) {
  const std::string to = bufGetStringMax(r, kCityNameMax);
  const std::size_t from = r.pos;
  if (!r.ok || !cityCheck(r, def.fields.subspan(1))) return Outcome::kMalformed;
  ByteVec b = cityBody(def.deliveredAs);
  if (def.relay == CityRelay::kSame) bufPutStringMax(b, name_, kCityNameMax + 1);
  bufPutBytes(b, r.data + from, r.pos - from);
  const std::uint16_t code = def.code;
  ctx_.directory.deliver(to, b, whileAlive(*this, [this, code, to](bool delivered) {
                           if (delivered) {
                             ++ctx_.stats.relayed;
                             return;
                           }
                           ++ctx_.stats.dropped;
                           dropped(code, to, "the recipient is not online", ServerContext::nowMs());
                         }));
  return Outcome::kHandled;
}

Session::Outcome Session::onSetPassword(BufReader& r) {
  CitySetPassword m;
  if (!cityRead(r, m)) return Outcome::kMalformed;
  std::string& password = m.password;
  if (!cityPasswordProblem(password, 1).empty()) {
    wipeSecret(password);
    return Outcome::kNotAllowed;
  }
  // The client switches to the new key with its next 21 whatever we answer,
  // so this session follows it even when the store could not keep it.
  if (const std::string tooShort = cityPasswordProblem(password, ctx_.options.minPasswordLength);
      !tooShort.empty()) {
    // A client that checks a lower minimum than ours: the account keeps its
    // old password (and a first login its prompt), and the user is told.
    ctx_.log.line("password change of " + who() + " not stored: shorter than the minimum");
    notice(tooShort + "  Your new password was not saved; it holds for this session only.");
    frameSetKey(key_, cityKeyText(password));
    wipeSecret(password);
    return Outcome::kHandled;
  }
  auto result = std::make_shared<std::pair<StoreStatus, std::string>>();
  storeCall(
      [&store = ctx_.store, id = accountId_, sealed = ctx_.key.seal(password, name_), result] {
        result->first = store.setPassword(id, sealed, false);
        if (result->first == StoreStatus::kError) result->second = store.lastError();
      },
      [this, result] {
        if (result->first == StoreStatus::kOk) {
          ctx_.log.line("password changed: " + who());
          return;
        }
        ctx_.log.line("error: password change of " + who() + " not stored: " +
                      (result->first == StoreStatus::kNotFound ? std::string("the account is gone")
                                                               : result->second));
        notice(
            "Your new password could not be saved; it holds for this session only.  Please "
            "change it again later.");
      });
  frameSetKey(key_, cityKeyText(password));
  wipeSecret(password);
  mustChangePassword_ = false;
  return Outcome::kHandled;
}

Session::Outcome Session::onCheckPassword(BufReader& r) {
  CityCheckPassword m;
  if (!cityRead(r, m)) return Outcome::kMalformed;
  std::string& offered = m.password;
  const std::uint32_t now = ServerContext::nowMs();
  if (const std::uint32_t wait = ctx_.failedLogins.blockedFor(peerText_, now)) {
    ctx_.log.refusal(LogLimit::kLogins,
                     "password check refused: " + who() + ": too many failed logins", now);
    notice("Too many failed logins from your address.  Try again in " +
           std::to_string((wait + 999) / 1000) + " seconds.");
    wipeSecret(offered);
    send(CityPasswordChecked{0});
    return Outcome::kHandled;
  }
  if (const std::uint32_t wait = ctx_.failedUsers.blockedFor(cityNameKey(name_), now);
      wait > 0 && !ctx_.loginAddresses.has(cityNameKey(name_), peerText_)) {
    ctx_.log.refusal(LogLimit::kLogins,
                     "password check refused: " + who() + ": too many failed logins for the name",
                     now);
    notice("Too many failed logins for this user name.  Try again in " +
           std::to_string((wait + 999) / 1000) + " seconds.");
    wipeSecret(offered);
    send(CityPasswordChecked{0});
    return Outcome::kHandled;
  }
  auto found = std::make_shared<Found>();
  auto kept = std::make_shared<std::string>(std::move(offered));
  wipeSecret(offered);
  storeCall(
      [&store = ctx_.store, name = name_, found] {
        found->status = store.findByName(name, found->account);
        if (found->status == StoreStatus::kError) found->error = store.lastError();
      },
      [this, found, kept] {
        bool right = false;
        std::string password;
        if (found->status == StoreStatus::kOk &&
            ctx_.key.open(found->account.sealedPassword, found->account.name, password))
          right = secretsEqual(password, *kept);
        else if (found->status == StoreStatus::kError)
          ctx_.log.refusal(LogLimit::kStoreErrors, "error: account store: " + found->error,
                           ServerContext::nowMs());
        wipeSecret(password);
        wipeSecret(*kept);
        // A wrong guess here is a guess like a failed login.
        if (!right) {
          const std::uint32_t at = ServerContext::nowMs();
          loginFailed(name_, at);
          ctx_.log.refusal(LogLimit::kLogins, "password check failed: " + who(), at);
        }
        send(CityPasswordChecked{static_cast<std::uint8_t>(right ? 1 : 0)});
      });
  return Outcome::kHandled;
}

}  // namespace nuvro
