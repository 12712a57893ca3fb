/*
 * Turns the user's actions in the login, Create New User, Change Login Password and settings
 * windows into checks, stored preferences and service messages, and turns the service's login
 * results into dialogs, reopened windows or a closed link. The forms live in `s.forms`, and every
 * dependency used here (dialogs, prefs, ui, alerts, clock, the connection) is checked before use,
 * so each step works without it. `loginStartup` stores defaults and picks the mode,
 * `loginWindowPrepare` fills the window from the preferences, and `loginButton` stores what was
 * typed and answers the challenge. A password change takes two steps: `changePasswordButton` sends
 * the current password for checking, and only its answer (`loginOnPasswordChecked`) sends the new
 * one. `loginModule` routes the incoming login messages to these functions.
 */
#include "service/login.h"

#include <cctype>
#include <cstdlib>

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "city/accounts.h"
#include "city/session.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "transport/cm.h"
#include "wire/names.h"

namespace nuvro {

namespace {

// Without a dialogs dependency the message is dropped.
void tell(ServiceClient& s, const std::string& text) {
  if (s.deps.dialogs) s.deps.dialogs->messageBox(text);
}

// Without dialogs every question counts as No, so callers take their refusing branch; for example,
// `loginOnElsewhere` then closes a login the user started.
int ask(ServiceClient& s, const std::string& text) {
  return s.deps.dialogs ? s.deps.dialogs->questionBox(text) : kAnswerNo;
}

// With no ui dependency the calls go to one static default-constructed `ServiceUi`, so callers
// never test for null.
ServiceUi& ui(ServiceClient& s) {
  static ServiceUi none;
  return s.deps.ui ? *s.deps.ui : none;
}

// The letters M and P match in either case, but the 3 must be the digit: "annMP3" and "annmp3"
// match, and names shorter than three characters never match.
bool endsWithMp3(const std::string& name) {
  if (name.size() < 3) return false;
  const std::string tail = name.substr(name.size() - 3);
  return (tail[0] == 'M' || tail[0] == 'm') && (tail[1] == 'P' || tail[1] == 'p') && tail[2] == '3';
}

// Sends 25 with the new password, then 21 and the switch of the send key.
void switchToPassword(ServiceClient& s, const std::string& password) {
  // The new password is stored and both messages are handed to `serviceSend` before the send key
  // changes.
  s.password = password;
  serviceSend(s, CitySetPassword{password});
  serviceSend(s, CityClientKeySwitch{1});
  if (Connection* c = serviceConnection(s)) cmSetSendKey(*c, cityKeyText(password));
}

// A stored text that stands for nothing: empty, or the single "0" an empty
// text reads back as from the preferences.
bool none(const std::string& t) { return t.empty() || t == "0"; }

}  // namespace

// A nullopt result lets the entry's action go on. For example, Login As User is allowed only while
// disconnected; while connected, a link in MP3 mode gets the logout-first message and any other
// gets "already logged in".
std::optional<std::string> loginMenuGuard(const ServiceClient& s, LoginMenuEntry e) {
  const bool connected = serviceConnected(s);
  switch (e) {
    case LoginMenuEntry::kLoginAsUser:
      if (!connected) return std::nullopt;
      if (s.mode == LoginMode::kMp3)
        return "In order to connect to NuvroCity you must first logout off from the 'Remote MP3 "
               "Login'.";
      return "You are already logged in.";
    // MP3 login is refused only while connected in city mode; a connected MP3 link lets it go on.
    case LoginMenuEntry::kRemoteMp3Login:
      if (connected && s.mode == LoginMode::kCity)
        return "In order to connect via 'Remote MP3 Login' you must first logout from NuvroCity.";
      return std::nullopt;
    case LoginMenuEntry::kShowFriendsList:
      if (!connected) return "You must log in first for your friends list to be available.";
      return std::nullopt;
    case LoginMenuEntry::kShowChatRooms:
      if (!connected) return "You must log in first to view chat rooms.";
      return std::nullopt;
    case LoginMenuEntry::kChangePassword:
      if (!connected) return "You must log in first in order to change your password.";
      return std::nullopt;
    case LoginMenuEntry::kPortTester:
      if (!connected) return "You must log in first in order to use the Port Tester.";
      return std::nullopt;
    case LoginMenuEntry::kLogout:
      // A lost login that is coming back can be given up as well.
      if (!connected && !s.autoReconnect) return "You are not currently logged in.";
      return std::nullopt;
    case LoginMenuEntry::kSettings:
    case LoginMenuEntry::kCreateNewUser:
      return std::nullopt;
  }
  // A value outside the listed entries is let through.
  return std::nullopt;
}

void loginWindowPrepare(ServiceClient& s, LoginMode mode) {
  s.mode = mode;
  LoginForm& f = s.forms.login;
  const bool mp3 = mode == LoginMode::kMp3;
  f.title = mp3 ? kLoginMp3Title : kLoginCityTitle;
  f.buttonText = mp3 ? "Listen" : "Login";
  if (s.deps.prefs) {
    PrefsStore& prefs = *s.deps.prefs;
    // The mode is stored as 2 for MP3 and 1 for the city; `loginStartup` turns only 2 back into
    // MP3.
    prefsPutInt(prefs, pref::kLoginFormShowSetting, mp3 ? 2 : 1);
    std::string name = prefsText(prefs, pref::kRegisteredUserName);
    if (none(name)) name.clear();
    // `loginButton` stores MP3 names with the suffix, so "annMP3" shows as "ann" and gets it back
    // on the next login.
    if (endsWithMp3(name)) name.resize(name.size() - 3);
    // Cut to `kLoginNameMax` bytes.
    f.userName = name.substr(0, kLoginNameMax);
    const std::string stored = prefsText(prefs, pref::kRegisteredPassword);
    maskedSetStored(f.password, none(stored) ? std::string_view() : stored, kLoginPasswordMax);
    f.remember = prefsFlag(prefs, pref::kRememberLoginPassword);
  }
  f.passwordTyped = false;
}

bool loginButton(ServiceClient& s) {
  LoginForm& f = s.forms.login;
  // The checks run in this order, and only the first failure is told.
  if (f.userName.empty()) {
    tell(s, "Please supply a username.");
    return false;
  }
  if (f.password.held.empty()) {
    tell(s, "Please supply a password.");
    return false;
  }
  if (nameHasSpace(f.userName)) {
    tell(s, "You can not include spaces in the username.");
    return false;
  }
  // In MP3 mode "ann" logs in as "annMP3".
  s.userName = f.userName + (s.mode == LoginMode::kMp3 ? "MP3" : "");
  s.password = f.password.held;
  if (s.deps.prefs) {
    PrefsStore& prefs = *s.deps.prefs;
    prefsPutText(prefs, pref::kRegisteredUserName, s.userName);
    // Without Remember, an empty password is stored, and `none` reads it back as nothing.
    prefsPutText(prefs, pref::kRegisteredPassword, f.remember ? s.password : std::string());
    prefsPutInt(prefs, pref::kRememberLoginPassword, f.remember ? 1 : 0);
  }
  // The box is masked again with the password that is about to be used.
  maskedSetStored(f.password, s.password, kLoginPasswordMax);
  f.passwordTyped = false;

  // A connection is made only when none is up; a failed one raises an alert and leaves the form
  // idle.
  if (!serviceConnected(s) && !serviceConnect(s)) {
    if (s.deps.alerts) s.deps.alerts->alert(kMsgServiceCouldNotConnect, true);
    f.status = kMsgServiceCouldNotConnect;
    f.busy = false;
    return false;
  }
  f.status = kMsgLoggingIn;
  f.busy = true;
  s.loggingIn = true;
  // The start time comes from the injected clock when there is one, otherwise from the real clock.
  s.loginStarted = s.deps.clock ? s.deps.clock->nowMs() : realClock().nowMs();
  // A link that refused a login, or that was opened to create a user, has
  // its challenge already: the name and password answer it at once. A fresh
  // link answers the challenge when it comes.
  s.link.creationOnly = false;
  // `byUser` makes `loginOnElsewhere` ask before it logs the other locations off.
  s.link.byUser = true;
  serviceAnswerChallenge(s);
  return true;
}

// The first two refusals each add one to `failedLogins` and bring the login window back. With the
// count at 2 (0→1, 1→2, then the third refusal), the user is offered a new account instead and the
// link closes. Auto-reconnect is turned off in every case.
void loginRefused(ServiceClient& s) {
  s.autoReconnect = false;
  s.forms.login.busy = false;
  s.forms.login.status = kMsgIncorrectLogin;
  if (s.link.failedLogins < 2) {
    ++s.link.failedLogins;
    tell(s, kMsgIncorrectLogin);
    ui(s).showLogin();
    return;
  }
  s.quietEnd = true;  // the questions below say it all
  if (ask(s, kMsgThreeRefusals) == kAnswerYes) {
    ui(s).showCreateUser(true);
  } else {
    tell(s, kMsgCreateLater);
  }
  // The link closes whichever way the question was answered.
  serviceClose(s);
}

void loginOnInvalid(ServiceClient& s) {
  tell(s, kMsgInvalidLogin);
  // The form is submitted again as it stands, through the same checks and connection.
  loginButton(s);
}

void loginOnUpgrade(ServiceClient& s, const std::string& text) {
  // Only choice 0 ("Download Page") opens the page; "OK", or no dialogs at all, just closes.
  if (s.deps.dialogs && s.deps.dialogs->choiceBox(text, {"Download Page", "OK"}) == 0)
    ui(s).openDownloadPage();
  serviceClose(s);
}

void loginOnElsewhere(ServiceClient& s) {
  // A reconnect after a loss takes the session back without asking; a login
  // the user started asks (auto-reconnect is armed by then, by the accepted
  // login, so it cannot tell the two apart).
  if (!s.link.byUser || ask(s, kMsgLoggedInElsewhere) == kAnswerYes) {
    // The answer to 26 is a log-off of the other locations under the own name; this link stays
    // open.
    serviceSend(s, CityLogOthersOff{s.userName});
    return;
  }
  s.quietEnd = true;
  serviceClose(s);
}

void loginFirstPrompt(ServiceClient& s) {
  // Asked again while the answer is empty; a prompt that keeps answering
  // nothing (no one at the keyboard) counts as cancelled in the end.
  // An answer the service would refuse says why and counts as empty.
  std::optional<std::string> answer;
  // At most `kFirstLoginAsksMax` (10) prompts. A cancelled prompt (no value) stops the loop, an
  // empty answer asks again, and an answer the service would refuse is explained and then emptied.
  // Ten empty answers in a row therefore end as cancelled.
  for (int asked = 0; asked < kFirstLoginAsksMax; ++asked) {
    answer = s.deps.dialogs ? s.deps.dialogs->textPrompt(kMsgFirstLoginPrompt, "")
                            : std::optional<std::string>();
    if (!answer) break;
    if (answer->empty()) continue;
    const std::string problem = cityPasswordProblem(answer->substr(0, kLoginPasswordMax));
    if (problem.empty()) break;
    tell(s, problem);
    answer->clear();
  }
  // An answer still empty after the last prompt counts as a cancel.
  if (answer && answer->empty()) answer.reset();
  Connection* c = serviceConnection(s);
  // If the link is gone or lost by now, neither the new password nor the log-off is sent.
  if (!c || cmLost(*c)) return;
  if (answer) {
    // Cut to the same length that was checked above.
    switchToPassword(s, answer->substr(0, kLoginPasswordMax));
    return;
  }
  tell(s, kMsgFirstLoginCancelled);
  s.quietEnd = true;
  serviceClose(s, true);  // a logged-in client comes back and is asked again
}

// Checks run in order: name, password, confirmation, match, then the service's rules. Only the
// first failure is told.
bool createUserButton(ServiceClient& s) {
  CreateUserForm& f = s.forms.createUser;
  if (f.userName.empty()) {
    tell(s, "Please supply your desired username.");
    return false;
  }
  if (f.password.held.empty()) {
    tell(s, "Please supply a password.");
    return false;
  }
  if (f.confirm.held.empty()) {
    tell(s, "Please confirm your password.");
    return false;
  }
  if (f.password.held != f.confirm.held) {
    tell(s, "Your password did not confirm.  Please re-enter the password and confirm again.");
    // After a mismatch both boxes are emptied and the focus goes back to the first one.
    maskedClear(f.password);
    maskedClear(f.confirm);
    f.focus = LoginFocus::kPassword;
    return false;
  }
  // The service's own rules, said before anything travels.
  for (const std::string& problem :
       {cityNameProblem(f.userName), cityPasswordProblem(f.password.held)}) {
    if (problem.empty()) continue;
    tell(s, problem);
    return false;
  }
  if (!serviceConnected(s) && !serviceConnect(s)) {
    tell(s, kMsgServiceCouldNotConnect);
    return false;
  }
  // This marks the link as opened only to create a user. `loginOnUserCreated` then closes it, and
  // `loginButton` clears the mark.
  s.link.creationOnly = true;
  serviceSend(s, CityCreateUser{f.userName, f.password.held, 0});
  // The window hides as soon as the request goes; a refusal opens it again.
  ui(s).hideCreateUser();
  return true;
}

std::string loginCreateRuleText() {
  return "User names take no spaces; passwords need at least " + std::to_string(kCityPasswordMin) +
         " characters.";
}

std::string loginUserCreatedText(const std::string& name) {
  return "The user " + name + " has been created.  Enter its password and choose Login.";
}

void loginOnUserCreated(ServiceClient& s, bool created, const std::string& name) {
  // On a refusal the form is reset and the window shown again, whatever the link was for.
  if (!created) {
    s.forms.createUser = CreateUserForm{};
    ui(s).userRefused(name);
    ui(s).showCreateUser(true);
    return;
  }
  LoginForm& f = s.forms.login;
  // A login started on this link meanwhile keeps it and its window.
  if (!s.link.creationOnly) {
    ui(s).userCreated(name);
    return;
  }
  // On a creation-only link, the login window gets the new name and an empty password, with the
  // focus on the password. The link closes, and `endReason` says what to do next.
  f.userName = name.substr(0, kLoginNameMax);
  maskedClear(f.password);
  f.passwordTyped = false;
  f.focus = LoginFocus::kPassword;
  ui(s).userCreated(name);
  ui(s).showLogin();
  s.endReason = loginUserCreatedText(name);
  serviceClose(s);
}

bool changePasswordButton(ServiceClient& s) {
  ChangePasswordForm& f = s.forms.changePassword;
  if (f.current.held.empty()) {
    tell(s, "Please supply current password.");
    return false;
  }
  if (f.fresh.held.empty()) {
    tell(s, "Please supply new password.");
    return false;
  }
  if (f.confirm.held.empty()) {
    tell(s, "Please confirm new password.");
    return false;
  }
  if (f.fresh.held != f.confirm.held) {
    tell(s,
         "Your new password did not confirm.  Please re-enter a new password and confirm again.");
    maskedClear(f.fresh);
    maskedClear(f.confirm);
    f.focus = LoginFocus::kNewPassword;
    return false;
  }
  // A new password the service would refuse empties both new-password boxes, not the current one.
  if (const std::string problem = cityPasswordProblem(f.fresh.held); !problem.empty()) {
    tell(s, problem);
    maskedClear(f.fresh);
    maskedClear(f.confirm);
    f.focus = LoginFocus::kNewPassword;
    return false;
  }
  // Nothing changes when the message cannot be sent; otherwise the form stays busy until the
  // answer arrives.
  if (!serviceSend(s, CityCheckPassword{f.current.held})) return false;
  f.busy = true;
  return true;
}

void loginOnPasswordChecked(ServiceClient& s, bool correct) {
  ChangePasswordForm& f = s.forms.changePassword;
  f.busy = false;
  if (!correct) {
    // The window stays with the new password typed; only the wrong one goes.
    tell(s, kMsgWrongCurrentPassword);
    maskedClear(f.current);
    f.focus = LoginFocus::kPassword;
    return;
  }
  if (f.fresh.held.empty()) {  // the window was opened afresh meanwhile: nothing to change to
    f = ChangePasswordForm{};
    return;
  }
  // The new password takes effect only after the service confirmed the current one.
  switchToPassword(s, f.fresh.held);
  f = ChangePasswordForm{};
  ui(s).hideChangePassword();
  tell(s, kMsgPasswordChanged);
}

void settingsPrepare(ServiceClient& s) {
  if (!s.deps.prefs) return;
  s.forms.settings.port = prefsText(*s.deps.prefs, pref::kReversePort);
  s.forms.settings.autoAllowFriend = prefsText(*s.deps.prefs, pref::kAutoAllowFriend);
  // Both an empty stored value and "0" show as an empty box.
  if (none(s.forms.settings.autoAllowFriend)) s.forms.settings.autoAllowFriend.clear();
}

bool settingsOk(ServiceClient& s) {
  const std::string& port = s.forms.settings.port;
  // The port must be 1 to 5 digits and at most 65535. "" and "65536" are refused; "080" passes and
  // is stored as typed.
  bool digits = !port.empty() && port.size() <= 5;
  for (const char c : port) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::atol(port.c_str()) > 65535) {
    tell(s, kMsgPortRange);
    return false;
  }
  if (s.deps.prefs) {
    prefsPutText(*s.deps.prefs, pref::kReversePort, port);
    prefsPutText(*s.deps.prefs, pref::kAutoAllowFriend, s.forms.settings.autoAllowFriend);
  }
  return true;
}

void loginStartup(ServiceClient& s) {
  if (!s.deps.prefs) return;
  PrefsStore& prefs = *s.deps.prefs;
  // Defaults are written only when a key is missing, so stored values survive start-up.
  if (!prefsHas(prefs, pref::kReversePort)) prefsPutInt(prefs, pref::kReversePort, 8881);
  if (!prefsHas(prefs, pref::kAutoAllowFriend)) prefsPutText(prefs, pref::kAutoAllowFriend, "");
  // Any stored value other than 2, including none, starts in city mode.
  s.mode = prefsInt(prefs, pref::kLoginFormShowSetting) == 2 ? LoginMode::kMp3 : LoginMode::kCity;
}

namespace {

void onInvalid(ServiceClient& s, const CityInvalidLogin&) { loginOnInvalid(s); }
void onUpgrade(ServiceClient& s, const CityUpgradeRequired& m) { loginOnUpgrade(s, m.text); }
// Only the flag is set; no dialog opens while the message is handled.
void onFirstLogin(ServiceClient& s, const CityFirstLogin&) { s.firstLoginPending = true; }
void onElsewhere(ServiceClient& s, const CityLoggedInElsewhere&) { loginOnElsewhere(s); }
void onPasswordChecked(ServiceClient& s, const CityPasswordChecked& m) {
  // Only exactly 1 counts as correct.
  loginOnPasswordChecked(s, m.correct == 1);
}
void onUserCreated(ServiceClient& s, const CityUserCreated& m) {
  loginOnUserCreated(s, m.created == 1, m.user);
}
void onLoggedOutElsewhere(ServiceClient& s, const CityLoggedOutElsewhere&) {
  if (s.deps.alerts) s.deps.alerts->alert(kMsgLoggedOutElsewhere, false);
  // The login window that comes back says why.
  s.endReason = kMsgLoggedOutElsewhere;
  serviceClose(s);
}

}  // namespace

// The seven handlers each pass their message's fields on to the function above that handles it.
ServiceModule loginModule() {
  ServiceModule m;
  m.feature = CityFeature::kLogin;
  m.handlers = {serviceOn(onInvalid),           serviceOn(onUpgrade),
                serviceOn(onFirstLogin),        serviceOn(onElsewhere),
                serviceOn(onPasswordChecked),   serviceOn(onUserCreated),
                serviceOn(onLoggedOutElsewhere)};
  return m;
}

}  // namespace nuvro
