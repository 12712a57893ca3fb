// The share accounts: who may view this desktop, how the table is stored in
// the preferences, and the host's half of the challenge-and-proof exchange
// (desk/auth.h has the half both ends share). No sockets here: the session
// code passes each connection's HostAuth in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/auth.h"
#include "desk/exchange.h"

namespace nuvro {

struct PrefsStore;
class Clock;

inline constexpr std::size_t kMaxAccounts = 100;
// The longest name and password the editor takes: the preferences file keeps
// 31 bytes of each value, so longer texts would not survive a restart.
inline constexpr std::size_t kMaxAccountText = 31;
// Failed proofs a connection may make; this one closes it.
inline constexpr int kMaxFailedProofs = 4;

struct ShareAccount {
  std::string name;      // non-empty, no spaces
  std::string password;  // only the first 16 bytes matter
  bool administrator = false;
  bool disabled = false;  // never matches a proof
};

struct AccountTable {
  std::vector<ShareAccount> accounts;  // list order, at most kMaxAccounts
  int selected = 0;                    // the editor's selection; 0 when empty
  bool loaded = false;                 // accountsLoad ran
};

// Why an account could not be added or changed.
enum class AccountRefusal {
  kNone,
  kNameEmpty,
  kNameHasSpace,
  kNameTooLong,
  kPasswordEmpty,
  kPasswordTooLong,
  kPasswordCharacter,  // outside the printable, non-blank characters
  kTableFull,
};

// A sentence for the refusal ("" for kNone), for the command line.
std::string accountRefusalText(AccountRefusal r);

// The characters a password may have: printable and not white space.
bool accountPasswordCharAllowed(char c);

struct AccountUpsert {
  AccountRefusal refusal = AccountRefusal::kNone;
  int index = -1;        // the account added or changed; -1 when refused
  bool created = false;  // false: an account of that name was there already
};

// The one way accounts come into the table, for the command line and the
// account editor alike. An account of that name gets the password (when one
// is given); otherwise a new account is inserted at `at` (clamped to the
// table; -1: at the end) and selected. The name must be non-empty, without
// spaces and at most kMaxAccountText bytes; a given password must have 1 to
// kMaxAccountText allowed characters. Without a password the account is
// created with an empty one, which the editor asks for before it is kept.
AccountUpsert accountsUpsert(AccountTable& t, std::string_view name,
                             std::optional<std::string_view> password, int at = -1);

// The selected account, or null when the table is empty.
ShareAccount* accountsSelected(AccountTable& t);
const ShareAccount* accountsSelected(const AccountTable& t);

// Reads "numberofusers" and every account's four keys ("username%d",
// "password%d", "useradministrator%d", "userdisable%d"). A stored count
// outside 0..100 is clamped. Selects the first account.
void accountsLoad(AccountTable& t, const PrefsStore& prefs);
// Loads once; later calls keep the table in memory as it is.
void accountsEnsureLoaded(AccountTable& t, const PrefsStore& prefs);
// Drops the last account when its password is empty, then writes the count
// and all four keys of every account. The editor stores its fields into the
// selected account before calling this.
void accountsSave(AccountTable& t, PrefsStore& prefs);

// The shortest proof text a host challenge leaves any enabled account.
inline constexpr std::size_t kMinProofText = 4;

// A host challenge: as challengeText, with the clock part counted on until
// every enabled account's proof has at least kMinProofText bytes before its
// first zero byte. Proofs travel only up to that byte, so a proof starting
// with zero would let an empty DESK_PROOF in (one connection in 256 per
// account); viewers hash whatever text they get, so they are unaffected.
// `mark` ends the text (desk/exchange.h) and counts in the proofs.
std::string challengeFor(const AccountTable& t, const std::tm& local, std::uint32_t clockMs,
                         std::string_view mark = {});
std::string challengeCreateFor(const AccountTable& t, Clock& clock, std::string_view mark = {});

// The position of the account named `name` (names compare byte for byte), or -1.
int accountsFind(const AccountTable& t, std::string_view name);

// The first enabled account whose proof over `challenge` matches `received`,
// or nullopt.
std::optional<std::size_t> accountsFindProof(const AccountTable& t, std::string_view challenge,
                                             std::string_view received);

// What the host keeps per viewer connection for authentication.
struct HostAuth {
  std::string challenge;            // the one this host sent
  SharedPassword sharedPassword{};  // keys the connection once proven
  int failedProofs = 0;
  bool authenticated = false;
  bool closeRequested = false;  // the fourth failure
  std::string peerName;         // the proven account's name
  bool peerAdministrator = false;
  DeskExchange exchange;           // the protected log-in, when our challenge is marked
  const char* tampered = nullptr;  // the log-in was changed on its way: why (kDeskTamper…)
};

// Starts a connection's authentication: its challenge, and the provisional
// shared password (the selected account's, until a proof picks one).
// `exchange` is the protected log-in the challenge's mark offers (an empty
// one when it has none).
void hostAuthBegin(HostAuth& a, std::string challenge, std::string_view provisionalPassword,
                   DeskExchange exchange = {});

// Checks a viewer's DESK_PROOF against the enabled accounts: a protected
// proof when our challenge was marked and the viewer answered the mark, else
// the plain one. On a match the connection takes that account's name,
// administrator flag and password, and "desktopusername" is stored. Returns
// the DESK_PROOF_RESULT verdict. A connection already marked for closing is
// refused without checking. A proof that shows the log-in was changed on its
// way (the mark cut, the challenge changed) sets `tampered` and marks the
// connection for closing.
bool hostCheckProof(HostAuth& a, const AccountTable& t, PrefsStore& prefs,
                    std::string_view received);

// The host's DESK_PROOF text for the viewer's challenge, built with the name
// and password of the account this connection proved. Nothing before the
// viewer has proven itself: answering then would let anyone collect proofs
// over challenges of their choosing.
std::optional<std::string> hostProof(const HostAuth& a, std::string_view viewerChallenge);

// True while any proven viewer's account is not an administrator: the account
// editor must then stay locked against the remote user.
bool accountsEditLocked(const std::vector<const HostAuth*>& viewers);

// The one-time account of a viewer that comes in through the service relay.
struct OneTimeAccount {
  bool active = false;
  bool created = false;  // the table was empty, so an account was added
  int index = 0;         // the account that was replaced
  ShareAccount saved;    // its values before
  std::string password;  // the one-time password handed to the service
};

// 1 to 15 letters 'A'..'Y'; see randomToken.
std::string oneTimePassword();

// Replaces the selected account's name and password (creating one account
// when there is none) and enables it, since a disabled account could never
// let the invited viewer in. A second call while active only replaces the
// values again, so the end still restores the original account.
void oneTimeAccountBegin(AccountTable& t, OneTimeAccount& o, std::string_view peerName,
                         std::string password);
// Puts the replaced account back (or removes the created one).
void oneTimeAccountEnd(AccountTable& t, OneTimeAccount& o);

}  // namespace nuvro
