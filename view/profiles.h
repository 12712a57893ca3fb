// Connection profiles: named sets of the viewer's connection settings, kept
// in the preferences under "numberofprofiles", "currentprofile" and the
// per-position keys "profile", "vdlocation", "vdport", "vdusername",
// "vdpassword" and "vdrememberpassword". The "Connection Profiles" window
// only mirrors ProfilesState; every message goes through Dialogs.
#pragma once

#include <string>
#include <vector>

namespace nuvro {

class Dialogs;
struct PrefsStore;
struct ViewDialogState;

inline constexpr const char* kProfilesTitle = "Connection Profiles";
inline constexpr int kMaxProfiles = 100;
inline constexpr const char* kNewProfileName = "Unamed";
// The profile that LAN auto-detection fills in.
inline constexpr const char* kAutoLanProfile = "AutoLAN";

struct ProfilesState {
  std::vector<std::string> names;  // in list order; at most kMaxProfiles
  int selected = -1;               // -1: nothing selected
  int current = 0;                 // "currentprofile"
};

// Start-up: makes profile 0 "Unamed" from the current settings when there is
// none, loads the names and puts the current one into "Current Profile:".
void profilesStartup(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs);
// Stores the dialog as the current settings, names the current profile after
// "Current Profile:" (or fills that field when empty) and copies the current
// settings into the current profile.
void profileSaveCurrent(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs);
// "Choose Profile": saves the current profile, then reloads the list and
// selects the current profile; the caller shows the window.
void profilesOpen(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs);

void profileSelect(ProfilesState& p, int index);
// "New Profile": asks for the name and inserts the profile after the
// selection.
void profileNew(ProfilesState& p, PrefsStore& prefs, Dialogs& dialogs);
// "Delete Profile": asks, then removes the selected profile.
void profileDelete(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs, Dialogs& dialogs);
// "Move Up" / "Move Down": swaps the selected profile with its neighbour.
void profileMove(ProfilesState& p, PrefsStore& prefs, Dialogs& dialogs, bool up);
// "Use": makes the selected profile current and loads it into the current
// settings and the dialog. Returns false (after its message) with nothing
// selected; the caller hides the window otherwise.
bool profileUse(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs, Dialogs& dialogs);
// "Switch": as "Use" but the window stays; true when the caller connects.
bool profileSwitch(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs, Dialogs& dialogs);
// Selects "AutoLAN" and makes it current as "Use" does, creating it without
// asking when absent. False when it is absent and the list is full.
bool profileSelectAutoLan(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs);

}  // namespace nuvro
