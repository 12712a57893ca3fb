// The "Advanced Sharing Method" window as plain state: the account editor,
// the computer name and port fields, and what the window shows about sharing.
// The toolkit only mirrors this struct; every message goes through Dialogs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "share/accounts.h"

namespace nuvro {

class Dialogs;
struct PrefsStore;

inline constexpr const char* kShareWindowTitle = "Advanced Sharing Method";
inline constexpr const char* kNotShared = "Not Shared.";
inline constexpr const char* kDefaultSharePort = "7000";

struct ShareWindowState {
  // Fields and check boxes of the selected account.
  std::string passwordField;
  bool administratorBox = false;  // "Make This User An Administrator"
  bool disableBox = false;        // "Disable This User"

  std::string computerName;  // "Computer Name:"
  std::string port;          // "Desktop Port:"

  // What sharing looks like: filled in by the share host.
  bool listening = false;
  std::string address;  // "Desktop Address:" while listening

  // Set while a proven viewer's account is not an administrator.
  bool editLocked = false;
};

// Control states derived from the window state.
inline bool shareAccountControlsEnabled(const ShareWindowState& w) { return !w.editLocked; }
inline bool shareHostFieldsEnabled(const ShareWindowState& w) { return !w.listening; }
inline std::string shareAddressText(const ShareWindowState& w) {
  return w.listening ? w.address : kNotShared;
}
inline const char* shareButtonText(const ShareWindowState& w) {
  return w.listening ? "OK" : "Share";
}

// What the window works on.
struct ShareWindowEnv {
  AccountTable& table;
  PrefsStore& prefs;
  Dialogs& dialogs;
};

// Whether a typed character may enter the password field (printable, not
// white space) or the port field (digits).
bool sharePasswordCharAllowed(char c);
bool sharePortCharAllowed(char c);
// The text with the refused characters removed, cut to the field's length.
std::string sharePasswordFilter(std::string_view text);
std::string sharePortFilter(std::string_view text);

// Loads the fields from the table and the preferences ("computernameb",
// "defaultport"); called whenever the window is shown.
void shareWindowLoad(ShareWindowState& w, AccountTable& t, const PrefsStore& prefs);

// Selecting account `index`. Refused, with the message, while the selected
// account's password field is empty: the selection then stays. Returns
// whether the selection is now `index`.
bool shareWindowSelect(ShareWindowState& w, ShareWindowEnv env, int index);
// "New User": asks for the name and inserts the account after the selection.
void shareWindowNewUser(ShareWindowState& w, ShareWindowEnv env);
// "Delete User": asks, then removes the selected account.
void shareWindowDeleteUser(ShareWindowState& w, ShareWindowEnv env);
// "Move Up" / "Move Down": swaps with the neighbour and saves the table.
void shareWindowMove(ShareWindowState& w, ShareWindowEnv env, bool up);

// Stores the fields into the selected account and saves the accounts,
// "computernameb" and "defaultport" (empty or leading "0" becomes "7000").
void shareWindowSave(ShareWindowState& w, ShareWindowEnv env);

enum class ShareButtonResult {
  Refused,       // a check failed; its message was shown, the window stays
  Saved,         // already sharing: saved, the window closes
  StartSharing,  // saved; the caller starts sharing
};
// The "Share" / "OK" button: the checks before sharing starts, then the save.
ShareButtonResult shareWindowShareButton(ShareWindowState& w, ShareWindowEnv env);

// Applies the administrator rule: the account controls follow `locked`.
void shareWindowSetEditLock(ShareWindowState& w, bool locked);

}  // namespace nuvro
