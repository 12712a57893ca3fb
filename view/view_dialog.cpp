/*
 * Holds the rules of the "Advanced Viewing Method" dialog: which characters and lengths each field
 * accepts, a password field that hands its keys to the shared masked-field helpers with a
 * 16-character cap, and the round trip of the fields through the preferences store. viewDialogLoad
 * fills the state before it is shown, viewDialogLoginMissing checks it before a connect,
 * viewDialogStore writes it back and yields the session's password, and viewDialogLoginRejected
 * resets the password afterwards.
 */
#include "view/view_dialog.h"

#include <algorithm>
#include <cctype>

#include "base/pref_keys.h"
#include "base/prefs.h"

namespace nuvro {

bool viewFieldCharAllowed(ViewField f, char c) {
  if (f == ViewField::Port) return c >= '0' && c <= '9';
  if (f == ViewField::ProfileName) return std::isprint(static_cast<unsigned char>(c)) != 0;
  return maskedCharAllowed(c);
}

std::size_t viewFieldMax(ViewField f) {
  switch (f) {
    case ViewField::Port:
      return kViewPortMax;
    case ViewField::Password:
      return kViewHeldPasswordMax;
    case ViewField::ProfileName:
      return kProfileNameMax;
    case ViewField::Address:
    case ViewField::User:
      break;
  }
  return kViewTextMax;
}

// Refused characters are dropped, and once the maximum is reached every later character is dropped
// too; for the port, "70a0012" gives "70001".
std::string viewFieldFilter(ViewField f, std::string_view text) {
  std::string out;
  const std::size_t max = viewFieldMax(f);
  for (char c : text)
    if (viewFieldCharAllowed(f, c) && out.size() < max) out.push_back(c);
  return out;
}

void viewPasswordSetSelection(ViewPasswordField& p, std::size_t caret, std::size_t anchor) {
  maskedSetSelection(p, caret, anchor);
}

void viewPasswordFocus(ViewPasswordField& p) { maskedFocus(p); }

bool viewPasswordKey(ViewPasswordField& p, FieldKey k) {
  return maskedKey(p, k, kViewHeldPasswordMax);
}

void viewPasswordPaste(ViewPasswordField& p, std::string_view text) {
  maskedPaste(p, text, kViewHeldPasswordMax);
}

void viewPasswordSetStored(ViewPasswordField& p, std::string_view stored) {
  maskedSetStored(p, stored, kViewHeldPasswordMax);
}

void viewPasswordClear(ViewPasswordField& p) { maskedClear(p); }

// Each text is cut to its field's maximum; an unstored port falls back to kViewDefaultPort.
void viewDialogLoadFields(ViewDialogState& d, const PrefsStore& prefs) {
  d.address = prefsText(prefs, pref::kDefaultDesktop).substr(0, kViewTextMax);
  d.port = prefsStringOr(prefs, prefKeyName(pref::kDefaultPortV), kViewDefaultPort)
               .substr(0, kViewPortMax);
  d.user = prefsText(prefs, pref::kDesktopUserNameV).substr(0, kViewTextMax);
  // An empty text comes back from the store as the number 0.
  const std::string stored = prefsText(prefs, pref::kPasswordV);
  // An empty stored password reads back as "0", so "0" gives an empty field.
  viewPasswordSetStored(d.password, stored == "0" ? std::string_view() : stored);
  d.remember = prefsInt(prefs, pref::kRememberPasswordV) != 0;
}

void viewDialogLoad(ViewDialogState& d, const PrefsStore& prefs, bool pendingConnected) {
  viewDialogLoadFields(d, prefs);
  // An open pending link has no other label to offer: the button connects
  // anew either way.
  (void)pendingConnected;
  d.connectText = kConnectButtonText;
}

// Only a non-empty user and a non-empty held password pass. A user of "0" counts as missing, so
// the focus goes to the user field.
bool viewDialogLoginMissing(ViewDialogState& d) {
  if (!d.user.empty() && !d.password.held.empty()) return false;
  // "0" is what an empty user name reads back as from the store.
  const bool haveUser = !d.user.empty() && d.user != "0";
  d.focusRequest = haveUser ? ViewFocus::Password : ViewFocus::User;
  return true;
}

std::string viewDialogStore(ViewDialogState& d, PrefsStore& prefs) {
  prefsPutText(prefs, pref::kDefaultDesktop, d.address);
  prefsPutText(prefs, pref::kDefaultPortV, d.port);
  prefsPutText(prefs, pref::kDesktopUserNameV, d.user);
  // An unremembered password is stored as empty, which reads back as "0" on the next load.
  prefsPutText(prefs, pref::kPasswordV, d.remember ? d.password.held : std::string());
  prefsPutInt(prefs, pref::kRememberPasswordV, d.remember ? 1 : 0);
  return d.password.held.substr(0, kViewHeldPasswordMax);
}

void viewDialogLoginRejected(ViewDialogState& d) {
  viewPasswordClear(d.password);
  d.focusRequest = ViewFocus::Password;
}

}  // namespace nuvro
