#include "view/view_dialog.h"

#include <algorithm>
#include <cctype>

#include "base/pref_keys.h"
#include "base/prefs.h"

namespace nuvro {

namespace {

bool printableNoSpace(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isprint(u) != 0 && std::isspace(u) == 0;
}

std::size_t selectionStart(const ViewPasswordField& p) { return std::min(p.caret, p.anchor); }
std::size_t selectionEnd(const ViewPasswordField& p) { return std::max(p.caret, p.anchor); }

// Removes the selected positions from both the bullets and the password.
void eraseRange(ViewPasswordField& p, std::size_t from, std::size_t to) {
  p.display.erase(from, to - from);
  p.held.erase(from, to - from);
  p.caret = p.anchor = from;
}

}  // namespace

bool viewFieldCharAllowed(ViewField f, char c) {
  if (f == ViewField::Port) return c >= '0' && c <= '9';
  if (f == ViewField::ProfileName) return std::isprint(static_cast<unsigned char>(c)) != 0;
  return printableNoSpace(c);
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

std::string viewFieldFilter(ViewField f, std::string_view text) {
  std::string out;
  const std::size_t max = viewFieldMax(f);
  for (char c : text)
    if (viewFieldCharAllowed(f, c) && out.size() < max) out.push_back(c);
  return out;
}

void viewPasswordSetSelection(ViewPasswordField& p, std::size_t caret, std::size_t anchor) {
  p.caret = std::min(caret, p.display.size());
  p.anchor = std::min(anchor, p.display.size());
}

void viewPasswordFocus(ViewPasswordField& p) {
  if (!p.masked) return;
  p.anchor = 0;
  p.caret = p.display.size();
}

bool viewPasswordKey(ViewPasswordField& p, FieldKey k) {
  if (k.kind == FieldKey::Char && !viewFieldCharAllowed(ViewField::Password, k.ch)) return false;
  if (p.masked) viewPasswordClear(p);  // the mask stands for nothing that can be edited
  // Positions of the bullets and of the password are the same from here on.
  const std::size_t from = selectionStart(p);
  const std::size_t to = selectionEnd(p);
  switch (k.kind) {
    case FieldKey::Char:
      if (p.held.size() - (to - from) >= kViewHeldPasswordMax) return false;
      eraseRange(p, from, to);
      p.held.insert(p.held.begin() + static_cast<std::ptrdiff_t>(from), k.ch);
      p.display.insert(p.display.begin() + static_cast<std::ptrdiff_t>(from), kMaskBullet);
      p.caret = p.anchor = from + 1;
      return true;
    case FieldKey::Backspace:
      if (from != to) {
        eraseRange(p, from, to);
      } else if (from > 0) {
        eraseRange(p, from - 1, from);
      }
      return true;
    case FieldKey::Delete:
      if (from != to) {
        eraseRange(p, from, to);
      } else if (from < p.display.size()) {
        eraseRange(p, from, from + 1);
      }
      return true;
  }
  return false;
}

void viewPasswordPaste(ViewPasswordField& p, std::string_view text) {
  for (char c : text) viewPasswordKey(p, FieldKey{FieldKey::Char, c});
}

void viewPasswordSetStored(ViewPasswordField& p, std::string_view stored) {
  viewPasswordClear(p);
  if (stored.empty()) return;
  p.held = std::string(stored.substr(0, kViewHeldPasswordMax));
  p.display.assign(kMaskLength, kMaskBullet);
  p.masked = true;
  p.caret = p.anchor = p.display.size();
}

void viewPasswordClear(ViewPasswordField& p) {
  p.display.clear();
  p.held.clear();
  p.masked = false;
  p.caret = p.anchor = 0;
}

void viewDialogLoadFields(ViewDialogState& d, const PrefsStore& prefs) {
  d.address = prefsText(prefs, pref::kDefaultDesktop).substr(0, kViewTextMax);
  d.port = prefsStringOr(prefs, prefKeyName(pref::kDefaultPortV), kViewDefaultPort)
               .substr(0, kViewPortMax);
  d.user = prefsText(prefs, pref::kDesktopUserNameV).substr(0, kViewTextMax);
  // An empty text comes back from the store as the number 0.
  const std::string stored = prefsText(prefs, pref::kPasswordV);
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
  prefsPutText(prefs, pref::kPasswordV, d.remember ? d.password.held : std::string());
  prefsPutInt(prefs, pref::kRememberPasswordV, d.remember ? 1 : 0);
  return d.password.held.substr(0, kViewHeldPasswordMax);
}

void viewDialogLoginRejected(ViewDialogState& d) {
  viewPasswordClear(d.password);
  d.focusRequest = ViewFocus::Password;
}

}  // namespace nuvro
