// The "Advanced Viewing Method" dialog as plain state: the host's address,
// port, user name and password, with the rules for what each field accepts.
// The password field never shows the password: it shows one bullet per
// character while the real text is held apart. The toolkit only mirrors this
// struct and hands every key of the password field to viewPasswordKey.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/masked_field.h"

namespace nuvro {

struct PrefsStore;

inline constexpr const char* kViewDialogTitle = "Advanced Viewing Method";
inline constexpr const char* kConnectButtonText = "Connect";
inline constexpr std::size_t kViewHeldPasswordMax = 16;
inline constexpr std::size_t kViewPortMax = 5;
// Longer texts would not survive a save of the preferences anyway.
inline constexpr std::size_t kViewTextMax = 254;
inline constexpr std::size_t kProfileNameMax = 99;
// Used when "defaultportV" was never stored: the host's own default.
inline constexpr const char* kViewDefaultPort = "7000";

enum class ViewField { ProfileName, Address, Port, User, Password };

enum class ViewFocus { None, User, Password };

using ViewPasswordField = MaskedField;

struct ViewDialogState {
  std::string profileName;     // "Current Profile:"
  std::string address;         // "Desktop Address:"
  std::string port;            // "Desktop Port:"
  std::string user;            // "Desktop Username:"
  ViewPasswordField password;  // "Desktop Password:"
  bool remember = false;       // "Remember This Password"
  std::string connectText = kConnectButtonText;
  // Set while a connect runs: "Cancel" and "Connect" are disabled.
  bool connectBusy = false;
  // Where the toolkit should put the keyboard focus; it resets this.
  ViewFocus focusRequest = ViewFocus::None;
  // The password field as it was when Connect was pressed: a link that ends
  // before the log-in gives it back instead of leaving the stored one.
  ViewPasswordField typedPassword;
};

// Whether a typed character may enter a field: printable and not white space
// for the texts, digits for the port. Backspace and Delete always may.
bool viewFieldCharAllowed(ViewField f, char c);
std::size_t viewFieldMax(ViewField f);
// The text with the refused characters removed, cut to the field's length
// (typed and pasted text of the plain fields go through this).
std::string viewFieldFilter(ViewField f, std::string_view text);

// The password field. Positions given by the toolkit are clamped to the field.
void viewPasswordSetSelection(ViewPasswordField& p, std::size_t caret, std::size_t anchor);
// Focusing the field: while it shows the mask, the whole mask is selected.
void viewPasswordFocus(ViewPasswordField& p);
// Applies one key to the held password and the bullets at the caret. Returns
// false when the key was refused (nothing changed).
bool viewPasswordKey(ViewPasswordField& p, FieldKey k);
// Pasted text: each character as if typed.
void viewPasswordPaste(ViewPasswordField& p, std::string_view text);
// Sets the held password and shows its mask (empty: an empty field).
void viewPasswordSetStored(ViewPasswordField& p, std::string_view stored);
void viewPasswordClear(ViewPasswordField& p);

// Fills address, port, user name, password and the check box from
// "defaultdesktop", "defaultportV", "desktopusernameV", "passwordV" and
// "rememberMyPasswordV"; the profile name is left alone.
void viewDialogLoadFields(ViewDialogState& d, const PrefsStore& prefs);
// The dialog as it is shown: the fields, and the last button's text.
void viewDialogLoad(ViewDialogState& d, const PrefsStore& prefs, bool pendingConnected);
// Before a connect: true when the user name or the password is empty; the
// focus request then names the field to fill in.
bool viewDialogLoginMissing(ViewDialogState& d);
// Stores the fields as the current connection settings ("passwordV" only when
// remembered) and returns the password the new session uses (16 characters
// at most).
std::string viewDialogStore(ViewDialogState& d, PrefsStore& prefs);
// A rejected login: the password is cleared and the focus goes there.
void viewDialogLoginRejected(ViewDialogState& d);

}  // namespace nuvro
