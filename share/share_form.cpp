/*
 * Backs the sharing window's account editor and host fields with plain state. The password and
 * check-box fields mirror the table's selected account: selecting, adding and moving first store
 * the fields into the current account, then reload them from the new selection, while delete drops
 * them along with the account. Leaving an account whose password field is empty is refused with a
 * message. The edit lock blocks select, new user and delete. Filters strip refused characters and
 * cap the length, and save writes the accounts, computer name and port to the preferences.
 */
#include "share/share_form.h"

#include "base/text_util.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "platform/dialogs.h"
#include "wire/names.h"

namespace nuvro {

namespace {

// Five digits are enough for any port number up to 65535.
constexpr std::size_t kMaxPortText = 5;

// For example, needPasswordText("bob") gives: You must first supply a password for user "bob" ?
std::string withName(const char* before, const std::string& name) {
  return std::string(before) + name + "\" ?";
}

std::string needPasswordText(const std::string& name) {
  return withName("You must first supply a password for user \"", name);
}

// The editor's fields go into the selected account.
void storeFields(const ShareWindowState& w, AccountTable& t) {
  // With no account selected, nothing is stored.
  if (ShareAccount* a = accountsSelected(t)) {
    a->password = w.passwordField;
    a->administrator = w.administratorBox;
    a->disabled = w.disableBox;
  }
}

// With no selection, the editor shows an empty password and unchecked boxes.
void loadFields(ShareWindowState& w, AccountTable& t) {
  const ShareAccount* a = accountsSelected(t);
  w.passwordField = a ? a->password : std::string();
  w.administratorBox = a && a->administrator;
  w.disableBox = a && a->disabled;
}

// The refusal when the selected account would be left without a password.
bool refuseEmptyPassword(const ShareWindowState& w, ShareWindowEnv env) {
  // Checks the field rather than the stored password, because the user may have cleared it without
  // storing yet.
  const ShareAccount* a = accountsSelected(env.table);
  if (!a || !w.passwordField.empty()) return false;
  env.dialogs.messageBox(needPasswordText(a->name));
  return true;
}

// Scanning goes on past the cap, so later characters are dropped rather than shifted in:
// sharePortFilter("12a3456") keeps 1, 2, 3, 4, 5 and returns "12345".
std::string filtered(std::string_view text, bool (*allowed)(char), std::size_t max) {
  std::string out;
  for (char c : text)
    if (allowed(c) && out.size() < max) out.push_back(c);
  return out;
}

}  // namespace

bool sharePasswordCharAllowed(char c) { return accountPasswordCharAllowed(c); }

bool sharePortCharAllowed(char c) { return c >= '0' && c <= '9'; }

std::string sharePasswordFilter(std::string_view text) {
  return filtered(text, sharePasswordCharAllowed, kMaxAccountText);
}

std::string sharePortFilter(std::string_view text) {
  return filtered(text, sharePortCharAllowed, kMaxPortText);
}

void shareWindowLoad(ShareWindowState& w, AccountTable& t, const PrefsStore& prefs) {
  accountsEnsureLoaded(t, prefs);
  loadFields(w, t);
  w.computerName = prefsText(prefs, pref::kComputerName);
  w.port = prefsStringOr(prefs, prefKeyName(pref::kDefaultPort), kDefaultSharePort);
}

bool shareWindowSelect(ShareWindowState& w, ShareWindowEnv env, int index) {
  AccountTable& t = env.table;
  if (index < 0 || index >= static_cast<int>(t.accounts.size())) return false;
  // Reselecting the current account is accepted before the lock and password checks, so it never
  // shows a message.
  if (index == t.selected) return true;
  if (w.editLocked) return false;
  if (refuseEmptyPassword(w, env)) return false;
  // Storing before `selected` changes keeps the edits with the account being left.
  storeFields(w, t);
  t.selected = index;
  loadFields(w, t);
  return true;
}

void shareWindowNewUser(ShareWindowState& w, ShareWindowEnv env) {
  AccountTable& t = env.table;
  if (w.editLocked) return;
  if (refuseEmptyPassword(w, env)) return;
  if (t.accounts.size() >= kMaxAccounts) {
    env.dialogs.messageBox("You can only have 100 users.  You will have to delete a user first.");
    return;
  }
  std::string name;
  for (;;) {
    auto answer = env.dialogs.textPrompt("Name of New User:", "Unamed");
    // Cancel or an empty answer ends without adding. A name with spaces asks again, and a
    // duplicate ends with a message.
    if (!answer || answer->empty()) return;
    if (nameHasSpace(*answer)) {
      env.dialogs.messageBox("You can not include spaces in the username.");
      continue;
    }
    // A stored name has room for kMaxAccountText bytes; it is cut between
    // characters, and the user is told, rather than saved half a letter long.
    name = std::string(utf8Prefix(*answer, kMaxAccountText));
    if (accountsFind(t, name) >= 0) {
      // A second account of the same name could never be told apart at log-in.
      env.dialogs.messageBox("There is already a user named \"" + name +
                             "\".  Choose another name.");
      return;
    }
    // A shorter stored name means utf8Prefix cut it.
    if (name.size() < answer->size())
      env.dialogs.messageBox("The name was too long and has been cut to \"" + name +
                             "\" (a name has room for " + std::to_string(kMaxAccountText) +
                             " bytes: " + std::to_string(kMaxAccountText) +
                             " plain letters, fewer of other scripts).");
    break;
  }
  storeFields(w, t);
  // Inserts right after the selection: with account 2 selected, the new one goes to index 3. An
  // empty table inserts at 0.
  const int at = t.accounts.empty() ? 0 : t.selected + 1;
  const AccountUpsert added = accountsUpsert(t, name, std::nullopt, at);
  if (added.index >= 0) t.selected = added.index;  // a name already there is selected
  loadFields(w, t);
}

void shareWindowDeleteUser(ShareWindowState& w, ShareWindowEnv env) {
  AccountTable& t = env.table;
  const ShareAccount* a = accountsSelected(t);
  if (w.editLocked || !a) return;
  if (env.dialogs.questionBox(withName("Are you sure you want to delete user \"", a->name)) !=
      kAnswerYes)
    return;
  // The selection moves to the previous account. Deleting index 0 of three accounts leaves index 0
  // selected, now the former second account.
  t.accounts.erase(t.accounts.begin() + t.selected);
  t.selected = std::max(t.selected - 1, 0);
  loadFields(w, t);
}

void shareWindowMove(ShareWindowState& w, ShareWindowEnv env, bool up) {
  AccountTable& t = env.table;
  if (!accountsSelected(t)) return;
  // For example, moving up from index 0 gives -1, which shows the top-of-list message.
  const int other = up ? t.selected - 1 : t.selected + 1;
  if (other < 0) {
    env.dialogs.messageBox("Already at top of list.");
    return;
  }
  if (other >= static_cast<int>(t.accounts.size())) {
    env.dialogs.messageBox("Already at bottom of list.");
    return;
  }
  storeFields(w, t);
  // Fields were stored first, so the edits travel with the swapped account, and the selection
  // follows it to `other`.
  std::swap(t.accounts[static_cast<std::size_t>(t.selected)],
            t.accounts[static_cast<std::size_t>(other)]);
  t.selected = other;
  accountsSave(t, env.prefs);
  loadFields(w, t);  // the save may have dropped a last account without password
}

void shareWindowSave(ShareWindowState& w, ShareWindowEnv env) {
  storeFields(w, env.table);
  accountsSave(env.table, env.prefs);
  loadFields(w, env.table);
  // An empty port, or one such as "0700", becomes "7000".
  if (w.port.empty() || w.port[0] == '0') w.port = kDefaultSharePort;
  prefsPutText(env.prefs, pref::kComputerName, w.computerName);
  prefsPutText(env.prefs, pref::kDefaultPort, w.port);
}

ShareButtonResult shareWindowShareButton(ShareWindowState& w, ShareWindowEnv env) {
  if (w.listening) {
    // While sharing, the button only saves; the name, user and password checks are skipped.
    shareWindowSave(w, env);
    return ShareButtonResult::Saved;
  }
  if (w.computerName.empty()) {
    env.dialogs.messageBox("Please give this computer a name before sharing.");
    return ShareButtonResult::Refused;
  }
  if (env.table.accounts.empty()) {
    env.dialogs.messageBox("You must first create at least one user.");
    return ShareButtonResult::Refused;
  }
  // Checks run in order: computer name, at least one user, then the selected account's password
  // field.
  if (refuseEmptyPassword(w, env)) return ShareButtonResult::Refused;
  shareWindowSave(w, env);
  return ShareButtonResult::StartSharing;
}

// Only sets the flag; the controls read it through shareAccountControlsEnabled.
void shareWindowSetEditLock(ShareWindowState& w, bool locked) { w.editLocked = locked; }

}  // namespace nuvro
