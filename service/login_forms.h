// The plain state of the login windows: "NuvroCity Login" (and its
// remote-MP3 form), "Create New User", "Change Login Password" and "NuvroCity
// Settings for NuvroShare". The logic (service/login.h) reads and writes
// these; a toolkit only mirrors them.
#pragma once

#include <string>

#include "base/masked_field.h"

namespace nuvro {

inline constexpr const char* kLoginInitialTitle = "Login to NuvroCity";
inline constexpr const char* kLoginCityTitle = "NuvroCity Login";
inline constexpr const char* kLoginMp3Title = "Remote MP3 Login";
inline constexpr const char* kCreateUserTitle = "Create New User";
inline constexpr const char* kChangePasswordTitle = "Change Login Password";
inline constexpr const char* kServiceSettingsTitle = "NuvroCity Settings for NuvroShare";
// The longest password the boxes take; the service uses the first 16.
inline constexpr std::size_t kLoginPasswordMax = 99;
inline constexpr std::size_t kLoginNameMax = 99;

enum class LoginFocus { kNone, kUser, kPassword, kNewPassword };

struct LoginForm {
  std::string title = kLoginInitialTitle;
  std::string buttonText = "Login";
  std::string userName;   // "Login Username:"
  MaskedField password;   // "Login Password:"
  bool remember = false;  // "Remember My Password"
  // The user typed into the password box since it was last filled: the
  // eight bullets of a remembered password stand for the stored one.
  bool passwordTyped = false;
  LoginFocus focus = LoginFocus::kNone;  // where the toolkit puts the focus; it resets this
  // The line under the boxes: that a login is on its way, or how the last
  // one ended when no message box said so.
  std::string status;
  bool busy = false;  // a login is on its way: the button waits for its result
};

struct CreateUserForm {
  std::string userName;  // "New Login Username:"
  MaskedField password;  // "New Login Password:"
  MaskedField confirm;   // "Confirm New Login Password:"
  LoginFocus focus = LoginFocus::kNone;
};

struct ChangePasswordForm {
  MaskedField current;  // "Current Login Password:"
  MaskedField fresh;    // "New Login Password:"
  MaskedField confirm;  // "Confirm New Login Password:"
  LoginFocus focus = LoginFocus::kNone;
  bool busy = false;  // the current password is being checked: the window stays, "Change" waits
};

struct ServiceSettingsForm {
  std::string port;             // "Direct Connect Port:" ("reverseport")
  std::string autoAllowFriend;  // "Auto-Allow Friend:" ("autoallowfriend")
};

struct LoginForms {
  LoginForm login;
  CreateUserForm createUser;
  ChangePasswordForm changePassword;
  ServiceSettingsForm settings;
};

}  // namespace nuvro
