#include "server/session.h"

#include <string.h>

#include <ctime>

#include "city/messages.h"
#include "city/session.h"
#include "server/accounts.h"

namespace nuvro {

namespace {

// 148 reads its fields with a looser bound than other texts, so that a name
// or password that is too long is answered with the reason instead of being
// dropped as malformed.
constexpr std::size_t kCreateFieldMax = 4 * kCityTextMax;

std::string_view keyText(const FrameKey& k) { return {k.data(), strnlen(k.data(), kFrameKeySize)}; }

}  // namespace

Session::Session(ServerContext& ctx, SessionHost& host, std::uint32_t peerAddress)
    : ctx_(ctx),
      host_(host),
      peerText_(ipv4Text(peerAddress)),
      contacts_(ctx, host, name_, peerText_) {}

Session::~Session() { end("session ended"); }

std::string Session::who() const {
  return (name_.empty() ? std::string("(not logged in)") : logSafe(name_)) + " from " + peerText_;
}

Session::Outcome Session::onMessage(std::span<const std::uint8_t> body) {
  BufReader r = bufReader(body);
  const std::uint16_t code = bufGetInt16(r);
  if (!r.ok) return Outcome::kMalformed;
  switch (stage_) {
    case Stage::kVersion:
      if (code == kCityHello) return onVersion(r);
      break;
    case Stage::kLogin:
      if (code == kCityClientProof) return onClientProof(r);
      if (code == kCityCreateUser) return onCreateUser(r);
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
          if (stage_ == Stage::kOnline) return contacts_.onMessage(code, r);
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
    contacts_.end();
    ctx_.directory.leave(name_, host_);
    ctx_.log.line("logout " + who() + ": " + std::string(reason));
  }
  stage_ = Stage::kDone;
  explicit_bzero(key_.data(), key_.size());
}

void Session::presenceChanged(std::string_view user, bool online) {
  if (stage_ == Stage::kOnline) contacts_.presenceChanged(user, online);
}

void Session::finish(std::string_view reason) {
  end(reason);
  host_.closeAfterSend(reason);
}

void Session::notice(std::string_view text) {
  ByteVec b = cityBody(kCityNotice);
  bufPutStringMax(b, text, kCityTextMax + 1);
  host_.send(b);
}

Session::Outcome Session::onVersion(BufReader& r) {
  const std::uint16_t version = bufGetInt16(r);
  bufGetByte(r);
  if (!r.ok) return Outcome::kMalformed;
  const std::uint16_t minimum = ctx_.options.minClientVersion;
  if (version < minimum) {
    ByteVec b = cityBody(kCityUpgradeRequired);
    bufPutStringMax(b,
                    "This version of NuvroApp is too old.  Please download the new version "
                    "from " +
                        ctx_.options.downloadPage,
                    kCityTextMax + 1);
    host_.send(b);
    ctx_.log.line("client version " + std::to_string(version) + " from " + peerText_ +
                  " told to upgrade (minimum " + std::to_string(minimum) + ")");
    finish("client too old");
    return Outcome::kHandled;
  }
  std::tm local{};
  const std::time_t t = std::time(nullptr);
  localtime_r(&t, &local);
  challenge_ = cityChallenge(local, ServerContext::nowMs());
  ByteVec b = cityBody(kCityServerChallenge);
  bufPutString(b, challenge_);
  host_.send(b);
  stage_ = Stage::kLogin;
  return Outcome::kHandled;
}

void Session::refuseLogin(std::string_view name, std::string_view reason,
                          std::string_view noticeText, bool byLimit) {
  ++ctx_.stats.refusedLogins;
  ++refusals_;
  const std::string line =
      "login refused: " + logSafe(name) + " from " + peerText_ + ": " + std::string(reason);
  if (byLimit)
    ctx_.log.refusal(LogLimit::kFailedLogins, line, ServerContext::nowMs());
  else
    ctx_.log.line(line);
  if (!noticeText.empty()) notice(noticeText);
  ByteVec b = cityBody(kCityLoginResult);
  bufPutByte(b, 0);
  host_.send(b);
  // The client gives up after its third refusal; one that does not is shown out.
  if (refusals_ >= ctx_.options.limits.refusalsPerLink) finish("too many refused logins");
}

Session::Outcome Session::onClientProof(BufReader& r) {
  const std::string name = bufGetStringMax(r, kCityNameMax);
  const std::string proof = bufGetStringMax(r, kCityTextMax);
  if (!r.ok) return Outcome::kMalformed;
  const std::uint32_t now = ServerContext::nowMs();
  if (const std::uint32_t wait = ctx_.failedLogins.blockedFor(peerText_, now)) {
    // Refused unchecked, so that guessing on cannot tell a right password.
    const std::string seconds = std::to_string((wait + 999) / 1000);
    refuseLogin(name, "too many failed logins from the address (" + seconds + " s left)",
                "Too many failed logins from your address.  Try again in " + seconds + " seconds.",
                true);
    return Outcome::kHandled;
  }

  AccountRecord account;
  const StoreStatus found = ctx_.store.findByName(name, account);
  if (found == StoreStatus::kError) {
    ctx_.log.line("error: account store: " + ctx_.store.lastError());
    refuseLogin(name, "the account store failed",
                "NuvroCity can not check logins right now.  Please try again later.");
    return Outcome::kHandled;
  }
  std::string password;
  std::string_view reason;
  bool disabled = false;
  if (found == StoreStatus::kNotFound) {
    // As much work as a known name costs, so the time of the answer does not
    // tell which names exist.
    cityProofMatches(cityProof(challenge_, name, "(no such user)"), proof);
    reason = "no such user";
  } else if (!ctx_.key.open(account.sealedPassword, account.name, password)) {
    ctx_.log.line("error: the stored password of " + logSafe(account.name) +
                  " does not open under the service key");
    reason = "stored password unreadable";
  } else if (!cityProofMatches(cityProof(challenge_, name, password), proof)) {
    reason = "wrong password";
  } else if (account.disabled) {
    reason = "account disabled";
    disabled = true;
  }
  if (!reason.empty()) {
    wipeSecret(password);
    if (const std::uint32_t block = ctx_.failedLogins.add(peerText_, now))
      ctx_.log.refusal(LogLimit::kFailedLogins,
                       "failed logins from " + peerText_ + " reached " +
                           std::to_string(ctx_.options.limits.failedLogins) +
                           ": its logins are refused for " + std::to_string((block + 999) / 1000) +
                           " s",
                       now);
    refuseLogin(name, reason, disabled ? "This account has been disabled." : "");
    return Outcome::kHandled;
  }

  frameSetKey(key_, cityKeyText(password));
  wipeSecret(password);
  proven_ = true;
  stage_ = Stage::kProven;
  accountId_ = account.id;
  name_ = account.name;
  mustChangePassword_ = account.mustChangePassword;
  std::string().swap(challenge_);  // no further use; idle sessions stay small
  ++ctx_.stats.logins;
  ctx_.log.line("login " + who() + " (user " + std::to_string(accountId_) + ")");
  ByteVec b = cityBody(kCityLoginResult);
  bufPutByte(b, 1);
  host_.send(b);
  return Outcome::kHandled;
}

Session::Outcome Session::onCreateUser(BufReader& r) {
  std::string name = bufGetStringMax(r, kCreateFieldMax);
  std::string password = bufGetStringMax(r, kCreateFieldMax);
  bufGetByte(r);
  if (!r.ok) return Outcome::kMalformed;
  const std::uint32_t now = ServerContext::nowMs();
  std::string problem = accountNameProblem(name);
  if (problem.empty()) problem = accountPasswordProblem(password);
  if (problem.empty() && ctx_.options.limits.newAccounts == 0) {
    problem = "New accounts can not be created here.";
  } else if (problem.empty() && ctx_.newAccounts.blockedFor(peerText_, now) > 0) {
    problem = "Too many new accounts from your address.  Try again later.";
    ctx_.log.refusal(LogLimit::kNewAccounts,
                     "account creation refused: " + logSafe(name) + " from " + peerText_ +
                         ": too many new accounts from the address",
                     now);
  }
  AccountRecord account;
  if (problem.empty()) {
    account.name = name;
    account.created = static_cast<std::int64_t>(std::time(nullptr));
    account.createdFrom = peerText_;
    account.sealedPassword = ctx_.key.seal(password, name);
    switch (ctx_.store.create(account)) {
      case StoreStatus::kOk:
        break;
      case StoreStatus::kNameTaken:
        problem = "The user name " + name + " is taken.  Please choose another one.";
        break;
      default:
        ctx_.log.line("error: account store: " + ctx_.store.lastError());
        problem = "The account could not be created right now.  Please try again later.";
        break;
    }
  }
  wipeSecret(password);
  ByteVec b = cityBody(kCityUserCreated);
  if (problem.empty()) {
    ctx_.newAccounts.add(peerText_, now);
    ++ctx_.stats.accountsCreated;
    ctx_.log.line("account created: " + logSafe(name) + " from " + peerText_ + " (user " +
                  std::to_string(account.id) + ")");
    bufPutByte(b, 1);
  } else {
    ctx_.log.line("account creation refused: " + logSafe(name) + " from " + peerText_ + ": " +
                  logSafe(problem, 200));
    notice(problem);
    bufPutByte(b, 0);
  }
  bufPutStringMax(b, name, kCityNameMax + 1);
  host_.send(b);
  return Outcome::kHandled;
}

Session::Outcome Session::onClientChallenge(BufReader& r) {
  const std::string name = bufGetStringMax(r, kCityNameMax);
  const std::string challenge = bufGetStringMax(r, kCityTextMax);
  if (!r.ok) return Outcome::kMalformed;
  // The client hashes its own spelling of the name; so do we.
  ByteVec b = cityBody(kCityServerProof);
  bufPutString(b, cityProof(challenge, name, keyText(key_)));
  host_.send(b);
  return Outcome::kHandled;
}

Session::Outcome Session::onKeySwitch(BufReader& r) {
  const std::uint8_t on = bufGetByte(r);
  if (!r.ok) return Outcome::kMalformed;
  if (on == 0) return Outcome::kNotAllowed;  // the client always switches
  // Its later frames come under the password; our 21 is the last under the old key.
  host_.setRecvKey(keyText(key_));
  ByteVec b = cityBody(kCityServerKeySwitch);
  bufPutByte(b, 1);
  host_.send(b);
  host_.setSendKey(keyText(key_));
  if (stage_ == Stage::kProven) enterDirectory();
  return Outcome::kHandled;
}

void Session::enterDirectory() {
  if (ctx_.directory.enter(name_, host_)) {
    goOnline();
    return;
  }
  stage_ = Stage::kWaitTakeOver;
  ctx_.log.line(who() + " is logged in elsewhere: asked whether to log that off");
  host_.send(cityBody(kCityLoggedInElsewhere));
}

Session::Outcome Session::onLogOthersOff(BufReader& r) {
  const std::string name = bufGetStringMax(r, kCityNameMax);
  if (!r.ok) return Outcome::kMalformed;
  if (accountKey(name) != accountKey(name_)) return Outcome::kNotAllowed;
  ctx_.directory.takeOver(name_, cityBody(kCityLoggedOutElsewhere), host_);
  ctx_.log.line(who() + " logged its other location off");
  goOnline();
  return Outcome::kHandled;
}

void Session::goOnline() {
  stage_ = Stage::kOnline;
  ByteVec b = cityBody(kCityFriendsList);
  contacts_.start(accountId_, b);
  bufPutInt32(b, static_cast<std::uint32_t>(accountId_));
  bufPutString(b, peerText_);
  host_.send(b);
  contacts_.sendWaiting();
  if (mustChangePassword_) host_.send(cityBody(kCityFirstLogin));
}

Session::Outcome Session::onSetPassword(BufReader& r) {
  std::string password = bufGetStringMax(r, kCityTextMax);
  if (!r.ok) return Outcome::kMalformed;
  if (!accountPasswordProblem(password).empty()) {
    wipeSecret(password);
    return Outcome::kNotAllowed;
  }
  const StoreStatus st = ctx_.store.setPassword(accountId_, ctx_.key.seal(password, name_), false);
  // The client switches to the new key with its next 21 whatever we answer,
  // so this session follows it even when the store could not keep it.
  frameSetKey(key_, cityKeyText(password));
  wipeSecret(password);
  mustChangePassword_ = false;
  if (st == StoreStatus::kOk) {
    ctx_.log.line("password changed: " + who());
  } else {
    ctx_.log.line("error: password change of " + who() + " not stored: " +
                  (st == StoreStatus::kNotFound ? std::string("the account is gone")
                                                : ctx_.store.lastError()));
    notice(
        "Your new password could not be saved; it holds for this session only.  Please change "
        "it again later.");
  }
  return Outcome::kHandled;
}

Session::Outcome Session::onCheckPassword(BufReader& r) {
  std::string offered = bufGetStringMax(r, kCityTextMax);
  if (!r.ok) return Outcome::kMalformed;
  const std::uint32_t now = ServerContext::nowMs();
  bool right = false;
  if (const std::uint32_t wait = ctx_.failedLogins.blockedFor(peerText_, now)) {
    ctx_.log.refusal(LogLimit::kFailedLogins,
                     "password check refused: " + who() + ": too many failed logins", now);
    notice("Too many failed logins from your address.  Try again in " +
           std::to_string((wait + 999) / 1000) + " seconds.");
  } else {
    AccountRecord account;
    std::string password;
    const StoreStatus st = ctx_.store.findByName(name_, account);
    if (st == StoreStatus::kOk && ctx_.key.open(account.sealedPassword, account.name, password))
      right = secretsEqual(password, offered);
    else if (st == StoreStatus::kError)
      ctx_.log.line("error: account store: " + ctx_.store.lastError());
    wipeSecret(password);
    // A wrong guess here is a guess like a failed login.
    if (!right) {
      ctx_.failedLogins.add(peerText_, now);
      ctx_.log.line("password check failed: " + who());
    }
  }
  wipeSecret(offered);
  ByteVec b = cityBody(kCityPasswordChecked);
  bufPutByte(b, right ? 1 : 0);
  host_.send(b);
  return Outcome::kHandled;
}

}  // namespace nuvro
