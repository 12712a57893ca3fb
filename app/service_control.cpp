/*
 * Connects the NuvroCity service client to the application and drives it. AppServiceUi turns
 * client events into window changes, and in a headless run into log lines and the exit code.
 * appServiceInit must run first: it fills the client's deps and host before loginStartup, and
 * creates the UI object only once. The menu and button entries hold the GUI side of the work gate
 * and end with uiChanged. appServiceAtStartup fills the forms for command-line runs, and
 * appServiceTick runs the client and compares revision counters to decide when the IM list and
 * windows are rebuilt.
 */
#include "app/service_control.h"

#include <charconv>
#include <iostream>

#include "app/app_host.h"
#include "app/app_state.h"
#include "app/console.h"
#include "app/host_setup.h"
#include "app/menus.h"
#include "app/shutdown.h"
#include "app/subsystem.h"
#include "base/pref_keys.h"
#include "base/shell.h"
#include "platform/dialogs.h"
#include "service/login.h"

#ifndef NUVRO_SERVICE_HOST
// The host used when the "servicehost" preference is empty, is "0", or does not parse.
#define NUVRO_SERVICE_HOST "localhost"
#endif

namespace nuvro {

namespace {

// What the service client tells the windows; a headless run also writes it
// to its log.
class AppServiceUi : public ServiceUi {
 public:
  // Keeps a reference to the AppState, which owns this object through app.service.ui, so the state
  // outlives it.
  explicit AppServiceUi(AppState& app) : app_(app) {}

  void showLogin() override {
    windowShow(app_.ui, app_.service.windows.login.win);
    // Leaving the login window with nowhere to go would end the run.
    windowHide(app_.ui, app_.ui.friends.win);
  }
  void hideLogin() override { windowHide(app_.ui, app_.service.windows.login.win); }
  void showCreateUser(bool clear) override {
    if (clear) app_.service.client.forms.createUser = CreateUserForm{};
    windowShow(app_.ui, app_.service.windows.createUser.win);
  }
  void hideCreateUser() override { windowHide(app_.ui, app_.service.windows.createUser.win); }
  void hideChangePassword() override {
    windowHide(app_.ui, app_.service.windows.changePassword.win);
  }
  void serviceEnded() override { windowHide(app_.ui, app_.ui.friends.win); }
  void loggedIn(const std::vector<ServiceFriend>& friends) override {
    hideLogin();
    windowShow(app_.ui, app_.ui.friends.win);
    const ServiceClient& s = app_.service.client;
    if (log())
      *log() << "[NuvroCity] Logged in as " << s.userName << " (user number " << s.userNumber
             << ", address " << s.publicAddress << ", " << friends.size() << " friends)."
             << std::endl;
  }
  void userCreated(const std::string& name) override {
    if (log()) *log() << "[NuvroCity] Created the user " << name << "." << std::endl;
    // Only a --create-user run ends here, with exit code 0; creating a user from the window leaves
    // the run going.
    if (!app_.options.createUserName.empty()) finish(0);
  }
  void userRefused(const std::string& name) override {
    const ServiceClient& s = app_.service.client;
    // A refusal in an interactive run prints nothing here and does not end the run.
    if (app_.options.createUserName.empty()) return;
    std::cerr << "nuvroapp: the service did not create the user " << name << ": "
              << (s.notice.empty() ? "no reason was given" : s.notice) << std::endl;
    finish(3);
  }
  void openDownloadPage() override { shellOpenWebAddress(kDownloadPageUrl, app_.programRunner); }

 private:
  std::ostream* log() const {
    // Null outside a headless run, so windowed runs log nothing. The console option sends the log
    // to stderr, and stdout is used otherwise.
    if (!app_.options.headless) return nullptr;
    return app_.options.console ? &std::cerr : &std::cout;
  }
  // A --create-user run ends with its result.
  void finish(int code) {
    // The exit code is stored before the quit request so that the host reads the final value.
    app_.runExitCode = code;
    app_.quitRequested.store(true);
    if (app_.host) app_.host->quit(app_);
  }
  AppState& app_;
};

// Where the service is: "servicehost" when it is set, else the build's host.
void applyServiceHost(AppState& app) {
  ServiceClient& s = app.service.client;
  std::string stored = prefsText(app.prefs, pref::kServiceHost);
  // "" and "0" both mean the build's host. A stored "example:70000" fails to parse and falls back
  // below with port 0.
  if (stored.empty() || stored == "0") stored = NUVRO_SERVICE_HOST;
  std::string error;
  // serviceTargetParse leaves host and port untouched on failure, so both are reset here.
  if (!serviceTargetParse(stored, s.host, s.port, error)) {
    s.host = NUVRO_SERVICE_HOST;
    s.port = 0;
  }
}

void tell(AppState& app, const std::string& text) {
  if (app.dialogs) app.dialogs->messageBox(text);
}

}  // namespace

bool serviceTargetParse(const std::string& text, std::string& host, std::uint16_t& port,
                        std::string& error) {
  // Splits at the last colon: "a:b:99" gives host "a:b" and port 99. For "host" with no colon,
  // substr takes the whole text and the port stays 0.
  const auto colon = text.rfind(':');
  std::string h = text.substr(0, colon);
  unsigned p = 0;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    // The end check rejects trailing text such as "80x". An empty port, as in "host:", is rejected
    // as well.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || p < 1 ||
        p > 65535) {
      error = "the port in " + text + " is not a number from 1 to 65535";
      return false;
    }
  }
  // Rejects ":80", which has an empty host, and any host that contains a space, a tab or a slash.
  if (h.empty() || h.find_first_of(" \t/") != std::string::npos) {
    error = "no host name in " + text;
    return false;
  }
  // The outputs are written only on success.
  host = h;
  port = static_cast<std::uint16_t>(p);
  return true;
}

void appServiceInit(AppState& app) {
  ServiceClient& s = app.service.client;
  // The UI object is created once; a later call keeps the existing one, so pointers held in deps
  // stay valid.
  if (!app.service.ui) app.service.ui = std::make_unique<AppServiceUi>(app);
  s.deps.prefs = &app.prefs;
  s.deps.alerts = &app.alertSink;
  s.deps.dialogs = app.dialogs;
  s.deps.clock = &realClock();
  s.deps.ui = app.service.ui.get();
  // --service is written into the preferences, so applyServiceHost reads the host from one place.
  if (!app.options.service.empty())
    prefsPutText(app.prefs, pref::kServiceHost, app.options.service);
  applyServiceHost(app);
  // Runs after the deps and host are set, because loginStartup uses them.
  loginStartup(s);
}

void appServiceMenu(AppState& app, MenuAction action) {
  const WorkGate::GuiHold hold(app.gate);
  ServiceClient& s = app.service.client;
  ServiceWindows& w = app.service.windows;
  // Shows the refusal text and returns false when loginMenuGuard gives a reason.
  auto guard = [&](LoginMenuEntry e) {
    if (auto refused = loginMenuGuard(s, e)) {
      tell(app, *refused);
      return false;
    }
    return true;
  };
  switch (action) {
    case MenuAction::LoginAsUser:
      if (!guard(LoginMenuEntry::kLoginAsUser)) break;
      loginWindowPrepare(s, LoginMode::kCity);
      w.login.win.title = s.forms.login.title;
      windowShow(app.ui, w.login.win);
      break;
    case MenuAction::RemoteMp3Login:
      if (!guard(LoginMenuEntry::kRemoteMp3Login)) break;
      // Once connected, this entry goes no further than the guard.
      if (serviceConnected(s)) break;  // the MP3 player comes with the remote MP3 feature
      loginWindowPrepare(s, LoginMode::kMp3);
      w.login.win.title = s.forms.login.title;
      windowShow(app.ui, w.login.win);
      break;
    case MenuAction::ShowFriendsList:
      if (guard(LoginMenuEntry::kShowFriendsList)) windowShow(app.ui, app.ui.friends.win);
      break;
    case MenuAction::ShowChatRooms:
      // Chat Rooms and Port Tester only run their guard: a refusal is shown, otherwise nothing
      // opens.
      guard(LoginMenuEntry::kShowChatRooms);
      break;
    case MenuAction::ChangePassword:
      if (!guard(LoginMenuEntry::kChangePassword)) break;
      s.forms.changePassword = ChangePasswordForm{};
      windowShow(app.ui, w.changePassword.win);
      break;
    // Settings and Create New User have no guard.
    case MenuAction::ServiceSettings:
      settingsPrepare(s);
      windowShow(app.ui, w.settings.win);
      break;
    case MenuAction::CreateNewUser:
      s.forms.createUser = CreateUserForm{};
      windowShow(app.ui, w.createUser.win);
      break;
    case MenuAction::PortTester:
      guard(LoginMenuEntry::kPortTester);
      break;
    case MenuAction::Logout:
      if (!guard(LoginMenuEntry::kLogout)) break;
      // Without a dialogs object no question can be asked, so logout does not happen.
      if (!app.dialogs ||
          app.dialogs->questionBox("Are you sure you want to logout?") != kAnswerYes)
        break;
      serviceLogout(s);
      windowHide(app.ui, app.ui.friends.win);
      windowShow(app.ui, w.login.win);
      break;
    default:
      break;
  }
  // Runs after every action, including refused ones.
  uiChanged(app.ui);
}

bool appLoginButton(AppCore& app, ServiceSubsystem& service) {
  const WorkGate::GuiHold hold(app.gate);
  const bool ok = loginButton(service.client);
  uiChanged(app.ui);
  return ok;
}

bool appCreateUserButton(AppCore& app, ServiceSubsystem& service) {
  const WorkGate::GuiHold hold(app.gate);
  const bool ok = createUserButton(service.client);
  uiChanged(app.ui);
  return ok;
}

bool appChangePasswordButton(AppCore& app, ServiceSubsystem& service) {
  const WorkGate::GuiHold hold(app.gate);
  // The window stays until the service has checked the current password:
  // a wrong one leaves the rest typed.
  const bool ok = changePasswordButton(service.client);
  uiChanged(app.ui);
  return ok;
}

bool appServiceSettingsOk(AppCore& app, ServiceSubsystem& service) {
  const WorkGate::GuiHold hold(app.gate);
  const bool ok = settingsOk(service.client);
  // The settings window closes only when settingsOk accepts the values.
  if (ok) windowHide(app.ui, service.windows.settings.win);
  uiChanged(app.ui);
  return ok;
}

int appServiceAtStartup(AppState& app, std::ostream& err) {
  const AppOptions& o = app.options;
  // Neither --login nor --create-user was given, so there is nothing to start.
  if (o.loginName.empty() && o.createUserName.empty()) return 0;
  std::string password;
  // Exit code 2 when the password file cannot be read.
  if (!appReadPasswordFile(o.passwordFile, password, err)) return 2;
  ServiceClient& s = app.service.client;
  // When both options are given, --create-user wins and no login is attempted.
  if (!o.createUserName.empty()) {
    CreateUserForm& f = s.forms.createUser;
    f.userName = o.createUserName;
    maskedSetStored(f.password, password, kLoginPasswordMax);
    maskedSetStored(f.confirm, password, kLoginPasswordMax);
    // Success here only means the request went out. The answer comes through userCreated or
    // userRefused, or through the 20-second limit in appServiceTick.
    if (!createUserButton(s)) {
      err << "nuvroapp: cannot create the user " << o.createUserName << ": "
          << (serviceConnected(s) ? "refused before sending" : kMsgServiceCouldNotConnect) << "\n";
      return 2;
    }
    return 0;
  }
  loginWindowPrepare(s, LoginMode::kCity);
  LoginForm& f = s.forms.login;
  f.userName = o.loginName;
  maskedSetStored(f.password, password, kLoginPasswordMax);
  f.remember = false;
  if (!loginButton(s)) {
    // Only a failure to connect with a user name given becomes an automatic retry; any other
    // failure returns 2.
    if (!serviceConnected(s) && !f.userName.empty()) {
      // A server's client keeps trying, as it would after losing the link.
      err << "nuvroapp: " << kMsgServiceCouldNotConnect << " Trying again every "
          << kServiceReconnectMs / 1000 << " seconds.\n";
      s.autoReconnect = true;
      return 0;
    }
    return 2;
  }
  return 0;
}

namespace {

// The IM Windows menus list the windows in use; the windows follow the
// friends list and the conversations.
void syncServiceWindows(AppState& app) {
  ServiceClient& s = app.service.client;
  // The list is rebuilt only when openRevision changes. Each entry keeps its index in
  // s.ims.windows, so an IM Windows item can point back to its window.
  if (s.ims.openRevision != app.service.imOpenSeen) {
    app.service.imOpenSeen = s.ims.openRevision;
    app.ui.imWindows.clear();
    for (std::size_t i = 0; i < s.ims.windows.size(); ++i)
      if (s.ims.windows[i].inUse)
        app.ui.imWindows.push_back({static_cast<std::uint32_t>(i), s.ims.windows[i].title});
    // Flags the IM Windows menus for a rebuild elsewhere.
    app.imMenuDirty.store(1);
  }
  // Adds the friends revision to each window's revision. For example, friends 5 and windows 2 and
  // 3 give 10; a change to one window makes 11, which triggers one uiChanged.
  std::uint64_t revision = s.friends.revision;
  for (const ImWindow& w : s.ims.windows) revision += w.revision;
  if (revision != app.service.shownRevision) {
    app.service.shownRevision = revision;
    uiChanged(app.ui);
  }
}

}  // namespace

void appOpenAddress(AppCore& app, const std::string& address) {
  if (address.empty()) return;
  // rfind with position 0 tests for a prefix. Full http and https addresses go to
  // shellOpenDocument as they are; anything else goes to shellOpenWebAddress.
  if (address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0)
    shellOpenDocument(address, app.programRunner);
  else
    shellOpenWebAddress(address, app.programRunner);
}

void appServiceTick(AppState& app) {
  ServiceClient& s = app.service.client;
  serviceTick(s);
  // The console is ticked only while it is active.
  if (app.service.console.active) consoleTick(app);
  syncServiceWindows(app);
  // --create-user waits for the service's answer, but not for ever.
  if (!app.options.createUserName.empty() && !app.quitRequested.load()) {
    const std::uint32_t now = realClock().nowMs();
    // The deadline is set on the first tick of a --create-user run, 20000 ms (20 s) ahead; 0 means
    // not yet set.
    if (app.service.createDeadline == 0) app.service.createDeadline = now + 20000;
    // The signed difference survives the 32-bit clock wrapping. If now is 4294967000, the deadline
    // wraps to 19704, and now minus the deadline reads as -20000 until the time is up.
    if (static_cast<std::int32_t>(now - app.service.createDeadline) > 0) {
      std::cerr << "nuvroapp: the service did not answer the request to create "
                << app.options.createUserName << "\n";
      app.runExitCode = 4;
      app.quitRequested.store(true);
      if (app.host) app.host->quit(app);
    }
  }
}

// Registers only the tick hook for this subsystem.
const Subsystem kServiceSubsystem{"service", &appServiceTick};

}  // namespace nuvro
