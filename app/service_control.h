// The application's side of the NuvroCity service: the client wired to the
// preferences, alerts, dialogs and windows; the Login menu; the headless
// login and account creation of the command line.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace nuvro {

struct AppCore;
struct AppState;
struct ServiceSubsystem;
enum class MenuAction;

// "HOST", "HOST:PORT" (port 1 to 65535). False, with `error` set, otherwise.
bool serviceTargetParse(const std::string& text, std::string& host, std::uint16_t& port,
                        std::string& error);

// Wires the service client (once, at start-up): where the service is (the
// "servicehost" preference, set by --service), the login mode, the windows.
void appServiceInit(AppState& app);

// The Login menu's entries (their guards, questions and windows).
void appServiceMenu(AppState& app, MenuAction action);

// The login window's button, Create New User's "Create", Change Login
// Password's "Change", the settings window's "OK". Each holds the work gate.
bool appLoginButton(AppCore& app, ServiceSubsystem& service);
bool appCreateUserButton(AppCore& app, ServiceSubsystem& service);
bool appChangePasswordButton(AppCore& app, ServiceSubsystem& service);
bool appServiceSettingsOk(AppCore& app, ServiceSubsystem& service);

// Opens a web address in the browser: a full "http://" or "https://"
// address as it is, anything else as an address after "http://".
void appOpenAddress(AppCore& app, const std::string& address);

// The service client's periodic work (guiTick).
void appServiceTick(AppState& app);

// A headless run with --login or --create-user: starts what it asks for.
// Non-zero (with the reason on `err`) when it cannot start.
int appServiceAtStartup(AppState& app, std::ostream& err);

}  // namespace nuvro
