/*
 * Holds the share accounts that a host lets viewers in with: their validation, their loading and
 * saving through the preferences, and the host side of the proof exchange. challengeFor picks a
 * challenge, and hostAuthBegin starts a viewer's authentication with it. hostCheckProof matches
 * the viewer's proof to an enabled account, and hostProof then answers the viewer's own challenge
 * as that account. The one-time account borrows the selected slot for a peer and gives it back
 * when the session ends.
 */
#include "share/accounts.h"

#include <algorithm>
#include <cstdio>

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "base/text_util.h"
#include "platform/clock.h"
#include "wire/token.h"

namespace nuvro {

namespace {

// On an empty table n - 1 is -1, so the second test leaves selected at 0; callers check for an
// empty table before indexing.
void clampSelection(AccountTable& t) {
  const int n = static_cast<int>(t.accounts.size());
  if (t.selected >= n) t.selected = n - 1;
  if (t.selected < 0) t.selected = 0;
}

// Keeps the text before the first NUL byte, or all of it when there is none.
std::string_view textPart(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace

std::string accountRefusalText(AccountRefusal r) {
  const std::string most = std::to_string(kMaxAccountText);
  switch (r) {
    case AccountRefusal::kNone:
      return "";
    case AccountRefusal::kNameEmpty:
      return "an account needs a name";
    case AccountRefusal::kNameHasSpace:
      return "an account name can not include spaces";
    case AccountRefusal::kNameTooLong:
      return "an account name has at most " + most + " bytes (" + most +
             " plain letters, fewer of other scripts)";
    case AccountRefusal::kPasswordEmpty:
      return "the password is empty";
    case AccountRefusal::kPasswordTooLong:
      return "the password has at most " + most + " characters";
    case AccountRefusal::kPasswordCharacter:
      return kPasswordRuleText;
    case AccountRefusal::kTableFull:
      return "there are already " + std::to_string(kMaxAccounts) + " accounts";
  }
  // Reached only for a value outside the enum's named cases.
  return "";
}

bool accountPasswordCharAllowed(char c) { return passwordCharAllowed(c); }

int accountsFind(const AccountTable& t, std::string_view name) {
  for (std::size_t i = 0; i < t.accounts.size(); ++i)
    if (t.accounts[i].name == name) return static_cast<int>(i);
  return -1;
}

AccountUpsert accountsUpsert(AccountTable& t, std::string_view name,
                             std::optional<std::string_view> password, int at) {
  AccountUpsert r;
  auto refuse = [&r](AccountRefusal why) {
    r.refusal = why;
    return r;
  };
  // The name is checked first, then the password, so the first rule that fails is the one
  // reported.
  if (name.empty()) return refuse(AccountRefusal::kNameEmpty);
  if (name.find_first_of(" \t\n\v\f\r") != std::string_view::npos)
    return refuse(AccountRefusal::kNameHasSpace);
  if (name.size() > kMaxAccountText) return refuse(AccountRefusal::kNameTooLong);
  // Without a password only the name is checked: an existing account keeps its password, and a new
  // one is made with an empty password.
  if (password) {
    if (password->empty()) return refuse(AccountRefusal::kPasswordEmpty);
    if (password->size() > kMaxAccountText) return refuse(AccountRefusal::kPasswordTooLong);
    for (const char c : *password)
      if (!accountPasswordCharAllowed(c)) return refuse(AccountRefusal::kPasswordCharacter);
  }
  // An existing name is updated in place, so the table-full limit below never refuses it and the
  // selection does not move.
  for (std::size_t i = 0; i < t.accounts.size(); ++i) {
    if (t.accounts[i].name != name) continue;
    if (password) t.accounts[i].password = std::string(*password);
    r.index = static_cast<int>(i);
    return r;
  }
  if (t.accounts.size() >= kMaxAccounts) return refuse(AccountRefusal::kTableFull);
  const int n = static_cast<int>(t.accounts.size());
  // An out-of-range position appends: with 3 accounts, at = -1 and at = 7 both give pos 3.
  const int pos = at < 0 || at > n ? n : at;
  t.accounts.insert(
      t.accounts.begin() + pos,
      ShareAccount{std::string(name), std::string(password.value_or("")), false, false});
  t.selected = pos;
  r.index = pos;
  r.created = true;
  return r;
}

ShareAccount* accountsSelected(AccountTable& t) {
  // Writes the clamped selection back, unlike the const overload, which only clamps the index it
  // returns.
  clampSelection(t);
  return t.accounts.empty() ? nullptr : &t.accounts[static_cast<std::size_t>(t.selected)];
}

const ShareAccount* accountsSelected(const AccountTable& t) {
  if (t.accounts.empty()) return nullptr;
  const int last = static_cast<int>(t.accounts.size()) - 1;
  return &t.accounts[static_cast<std::size_t>(std::clamp(t.selected, 0, last))];
}

void accountsLoad(AccountTable& t, const PrefsStore& prefs) {
  const int stored = prefsInt(prefs, pref::kNumberOfUsers);
  // A negative or oversized stored count is clamped, so a stored count of -4 loads nothing.
  const auto n = static_cast<std::size_t>(std::clamp(stored, 0, static_cast<int>(kMaxAccounts)));
  t.accounts.assign(n, {});
  for (std::size_t i = 0; i < n; ++i) {
    ShareAccount& a = t.accounts[i];
    a.name = prefsText(prefs, pref::kUserName, static_cast<int>(i));
    a.password = prefsText(prefs, pref::kUserPassword, static_cast<int>(i));
    a.administrator = prefsInt(prefs, pref::kUserAdministrator, static_cast<int>(i)) != 0;
    a.disabled = prefsInt(prefs, pref::kUserDisable, static_cast<int>(i)) != 0;
  }
  t.selected = 0;
  t.loaded = true;
}

void accountsEnsureLoaded(AccountTable& t, const PrefsStore& prefs) {
  if (!t.loaded) accountsLoad(t, prefs);
}

void accountsSave(AccountTable& t, PrefsStore& prefs) {
  // An account just added and never given a password is not kept.
  if (!t.accounts.empty() && t.accounts.back().password.empty()) t.accounts.pop_back();
  clampSelection(t);
  // The count is written with the indexed entries, which accountsLoad reads back under the same
  // keys.
  prefsPutInt(prefs, pref::kNumberOfUsers, static_cast<std::int32_t>(t.accounts.size()));
  for (std::size_t i = 0; i < t.accounts.size(); ++i) {
    const ShareAccount& a = t.accounts[i];
    prefsPutText(prefs, pref::kUserName, a.name, static_cast<int>(i));
    prefsPutText(prefs, pref::kUserPassword, a.password, static_cast<int>(i));
    prefsPutInt(prefs, pref::kUserAdministrator, a.administrator ? 1 : 0, static_cast<int>(i));
    prefsPutInt(prefs, pref::kUserDisable, a.disabled ? 1 : 0, static_cast<int>(i));
  }
}

std::string challengeFor(const AccountTable& t, const std::tm& local, std::uint32_t clockMs,
                         std::string_view mark) {
  std::string c;
  // Each try fails with about 1.6% per account; 256 tries always suffice in
  // practice, and the last one is used regardless.
  for (std::uint32_t k = 0; k < 256; ++k) {
    // Each try adds k to the clock value so the challenge text differs, and the mark goes after
    // it, so proof lengths are judged over the exact challenge that is sent.
    c = challengeText(local, clockMs + k);
    c += mark;
    // Disabled accounts are skipped, since no proof is ever matched against them; with no enabled
    // accounts the first try is used.
    const bool allLong = std::none_of(t.accounts.begin(), t.accounts.end(), [&](const auto& a) {
      return !a.disabled &&
             proofText(proofCompute(c, a.name, sharedPasswordFrom(a.password))).size() <
                 kMinProofText;
    });
    if (allLong) break;
  }
  return c;
}

std::string challengeCreateFor(const AccountTable& t, Clock& clock, std::string_view mark) {
  return challengeFor(t, challengeLocalNow(), clock.nowMs(), mark);
}

std::optional<std::size_t> accountsFindProof(const AccountTable& t, std::string_view challenge,
                                             std::string_view received) {
  for (std::size_t i = 0; i < t.accounts.size(); ++i) {
    const ShareAccount& a = t.accounts[i];
    // The first enabled account whose proof matches wins, so table order decides between two
    // accounts that both match.
    if (a.disabled) continue;
    if (proofMatches(proofCompute(challenge, a.name, sharedPasswordFrom(a.password)), received))
      return i;
  }
  return std::nullopt;
}

void hostAuthBegin(HostAuth& a, std::string challenge, std::string_view provisionalPassword,
                   DeskExchange exchange) {
  // Resets the whole record, which clears failures and any earlier match; the provisional password
  // stands until a proof names an account.
  a = HostAuth{};
  a.challenge = std::move(challenge);
  a.exchange = std::move(exchange);
  a.exchange.hostChallenge = a.challenge;
  a.sharedPassword = sharedPasswordFrom(provisionalPassword);
}

bool hostCheckProof(HostAuth& a, const AccountTable& t, PrefsStore& prefs,
                    std::string_view received) {
  // Once a close is requested, every further proof is refused without being counted.
  if (a.closeRequested) return false;
  std::optional<std::size_t> match;
  switch (deskViewerProofRead(a.exchange, received)) {
    case DeskProofForm::kChanged:
      a.tampered = kDeskTamperChallenge;
      break;
    case DeskProofForm::kReady:
      for (std::size_t i = 0; i < t.accounts.size() && !match; ++i) {
        const ShareAccount& acc = t.accounts[i];
        if (!acc.disabled &&
            deskViewerProofMatches(a.exchange, acc.name, sharedPasswordFrom(acc.password)))
          match = i;
      }
      // The extended exchange stays on only when an account matched, and that is what later makes
      // hostProof use it.
      a.exchange.active = match.has_value();
      break;
    case DeskProofForm::kPlain:
      match = accountsFindProof(t, a.challenge, received);
      // An old viewer proves over the whole challenge, mark and all; a
      // proof over the text without it means the mark was cut on the way.
      if (!match && a.exchange.marked && accountsFindProof(t, deskMarkCut(a.challenge), received))
        a.tampered = kDeskTamperMarkCut;
      break;
  }
  // A tampered exchange closes at once, whatever the failure count.
  if (a.tampered) {
    a.authenticated = false;
    ++a.failedProofs;
    a.closeRequested = true;
    return false;
  }
  if (!match) {
    a.authenticated = false;
    // Failures add up on this record; the close comes at kMaxFailedProofs, not at the first wrong
    // proof.
    if (++a.failedProofs >= kMaxFailedProofs) a.closeRequested = true;
    return false;
  }
  const ShareAccount& acc = t.accounts[*match];
  // The matched account's password replaces the provisional one for this connection's later
  // proofs.
  a.sharedPassword = sharedPasswordFrom(acc.password);
  a.peerName = acc.name;
  a.peerAdministrator = acc.administrator;
  a.authenticated = true;
  // Kept for what reads it elsewhere; this connection's own proof uses
  // peerName, since another viewer may prove a different account meanwhile.
  prefsPutText(prefs, pref::kDesktopUserName, acc.name);
  return true;
}

std::optional<std::string> hostProof(const HostAuth& a, std::string_view viewerChallenge) {
  if (!a.authenticated) return std::nullopt;
  if (a.exchange.active) {
    // A copy is made so the viewer's challenge can be added while the record stays const.
    DeskExchange x = a.exchange;
    x.viewerChallenge = std::string(textPart(viewerChallenge));
    return deskHostProof(x, a.peerName, a.sharedPassword);
  }
  return proofText(proofCompute(textPart(viewerChallenge), a.peerName, a.sharedPassword));
}

bool accountsEditLocked(const std::vector<const HostAuth*>& viewers) {
  // Null entries and administrators do not lock; an empty list leaves editing open.
  return std::any_of(viewers.begin(), viewers.end(), [](const HostAuth* v) {
    return v && v->authenticated && !v->peerAdministrator;
  });
}

std::string oneTimePassword() { return randomToken(); }

void oneTimeAccountBegin(AccountTable& t, OneTimeAccount& o, std::string_view peerName,
                         std::string password) {
  // Only the first call saves the slot; later calls rewrite the same slot without saving, so the
  // end restores the account as it was before the first call.
  if (!o.active) {
    // With no accounts, an empty slot is made so there is one to borrow; the end removes it again.
    o.created = t.accounts.empty();
    if (o.created) {
      t.accounts.push_back({});
      t.selected = 0;
    }
    clampSelection(t);
    o.index = t.selected;
    o.saved = t.accounts[static_cast<std::size_t>(o.index)];
    o.active = true;
  }
  if (o.index >= static_cast<int>(t.accounts.size())) return;  // the table shrank meanwhile
  ShareAccount& a = t.accounts[static_cast<std::size_t>(o.index)];
  a.name = std::string(peerName);
  a.password = password;
  a.disabled = false;
  o.password = std::move(password);
}

void oneTimeAccountEnd(AccountTable& t, OneTimeAccount& o) {
  if (!o.active) return;
  const auto i = static_cast<std::size_t>(o.index);
  if (i < t.accounts.size()) {
    // An added slot is erased and a borrowed one gets its saved account back; the selection is
    // clamped afterwards, since erasing may leave it past the end.
    if (o.created)
      t.accounts.erase(t.accounts.begin() + o.index);
    else
      t.accounts[i] = o.saved;
  }
  clampSelection(t);
  o = OneTimeAccount{};
}

}  // namespace nuvro
