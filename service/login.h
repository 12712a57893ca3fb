// The user's side of logging in to NuvroCity: the Login menu's guards, the
// login window and its button, refused logins, the service's other login
// results, Create New User, Change Login Password, the settings window and
// Logout. The wire exchange is service_client's; this decides when it
// starts and what the user sees.
#pragma once

#include <optional>
#include <string>

#include "service/service_client.h"

namespace nuvro {

inline constexpr const char* kMsgServiceCouldNotConnect =
    "Could not connect to NuvroCity.  Make sure you have an interenet connection and check the "
    "status of NuvroCity on our webpage.";
inline constexpr const char* kMsgInvalidLogin =
    "Invalid Registered Username or Password.  Please try again.";
inline constexpr const char* kMsgIncorrectLogin =
    "Incorrect username and/or password.  Please verify they are correct and choose Login again.";
inline constexpr const char* kMsgThreeRefusals =
    "You have tried 3 incorrect usernames and/or passwords.  Would you like to create a new free "
    "registered username for use with NuvroApp?";
inline constexpr const char* kMsgCreateLater =
    "You can create a free username anytime by choosing 'Create New User...' from the 'Login' "
    "menu.";
inline constexpr const char* kMsgLoggedInElsewhere =
    "You are already logged in from another location.  Would you like to log those other "
    "locations off right now?";
inline constexpr const char* kMsgFirstLoginPrompt =
    "This is your first time logging in.  Please enter a new password:";
inline constexpr const char* kMsgFirstLoginCancelled =
    "You are being logged off.  You will be asked again to choose a new password on your next "
    "login.";
inline constexpr const char* kMsgWrongCurrentPassword =
    "You entered your current login password incorrectly.  Try again.";
// The login window's status line.
inline constexpr const char* kMsgLoggingIn = "Logging in to NuvroCity...";
inline constexpr const char* kMsgLoginNoAnswer =
    "NuvroCity did not answer the login.  Please try again.";
inline constexpr const char* kMsgLoginCut =
    "The connection to NuvroCity closed before the login finished.  Please try again.";
inline constexpr const char* kMsgPasswordChanged = "Your login password has been changed.";
inline constexpr const char* kMsgPortRange =
    "The port number needs to be within the range 0 to 65535.  Try again.";
inline constexpr int kFirstLoginAsksMax = 10;
inline constexpr const char* kDownloadPageUrl = "https://nuvroapp.example/download";

enum class LoginMenuEntry {
  kLoginAsUser,
  kRemoteMp3Login,
  kShowFriendsList,
  kShowChatRooms,
  kChangePassword,
  kSettings,
  kCreateNewUser,
  kPortTester,
  kLogout,
};

// The entry's guard: the message that refuses it now, or nullopt when its
// action may go on. Logout's question is the caller's.
std::optional<std::string> loginMenuGuard(const ServiceClient& s, LoginMenuEntry e);

// The login window about to be shown in `mode`: title and button, the mode
// stored as "loginFormShowSetting", the remembered name (without "MP3") and
// password (as the eight-bullet mask).
void loginWindowPrepare(ServiceClient& s, LoginMode mode);

// The Login/Listen button. False when a check refused it or no connection
// could be made (each says why).
bool loginButton(ServiceClient& s);

// Create New User's "Create". False when a check refused it or no
// connection could be made.
bool createUserButton(ServiceClient& s);

// Change Login Password's "Change". False when a check refused it.
bool changePasswordButton(ServiceClient& s);

// The settings window shows the stored values; "OK" stores them (false,
// with the message, when the port is not 0 to 65535).
void settingsPrepare(ServiceClient& s);
bool settingsOk(ServiceClient& s);

// At start-up: a missing "reverseport" is stored as 8881 and a missing
// "autoallowfriend" as empty; the login mode comes from
// "loginFormShowSetting".
void loginStartup(ServiceClient& s);

// --- called by the service client ---
// The login watcher after 20 with 0.
void loginRefused(ServiceClient& s);
void loginOnInvalid(ServiceClient& s);                                             // 17
void loginOnUpgrade(ServiceClient& s, const std::string& text);                    // 23
void loginOnElsewhere(ServiceClient& s);                                           // 26
void loginOnPasswordChecked(ServiceClient& s, bool correct);                       // 29
void loginOnUserCreated(ServiceClient& s, bool created, const std::string& name);  // 149
// The first-login prompt, on the tick after 24.
void loginFirstPrompt(ServiceClient& s);

// The rule Create New User states under its boxes.
std::string loginCreateRuleText();

// What the login window says after Create New User made `name`.
std::string loginUserCreatedText(const std::string& name);

// The module of the login and account messages.
ServiceModule loginModule();

}  // namespace nuvro
