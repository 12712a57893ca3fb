// The "Share Options" and "Connection Options" windows as plain state: their
// check boxes and fields, loaded from and saved to the preferences. The
// toolkit only mirrors these structs.
#pragma once

#include <array>
#include <string>

#include "base/pref_keys.h"
#include "platform/screen.h"

namespace nuvro {

struct PrefsStore;

inline constexpr const char* kShareOptionsTitle = "Share Options";
inline constexpr const char* kConnectionOptionsTitle = "Connection Options";
inline constexpr const char* kConnectionOptionsNote =
    "* Note: Checking An Option Requires The Viewing Computer To Use That Feature If Not Already "
    "Chosen By Them.";

struct ShareOptionsState {
  bool autoShare = false;          // "autoshare"
  bool autoDetectWan = false;      // "autodetectwan"
  bool autoDetectLan = true;       // "autodetectlan"
  bool showFirstUser = true;       // "showfirstuser"
  bool localMousePriority = true;  // "localhasmousepriority"
  bool usingDib = false;           // "usingdib"
  std::string wanUserName;         // "registeredusernameWAN"
  std::string wanPassword;         // "registeredpasswordWAN"
  std::string computerName;        // "computernameb"
};

// One check box: its preference key, label, default and field. The windows
// and their tests walk these tables so that key, label and default stay
// together.
template <typename State>
struct OptionBox {
  const PrefKey* key;  // its default is the box's
  const char* label;
  bool State::*field;
};

inline constexpr std::array<OptionBox<ShareOptionsState>, 6> kShareOptionBoxes{{
    {&pref::kAutoShare, "Auto-Share Desktop on Launch", &ShareOptionsState::autoShare},
    {&pref::kAutoDetectWan, "Activate Auto Detection via Internet",
     &ShareOptionsState::autoDetectWan},
    {&pref::kAutoDetectLan, "Activate Auto Detection via LAN", &ShareOptionsState::autoDetectLan},
    {&pref::kShowFirstUser, "Show 1st User With Auto Detect via LAN",
     &ShareOptionsState::showFirstUser},
    {&pref::kLocalMousePriority, "Give This Computer Mouse Priority",
     &ShareOptionsState::localMousePriority},
    {&pref::kUsingDib, "Use Device Independent Bitmap", &ShareOptionsState::usingDib},
}};

// Loads the check boxes and fields, with their defaults for absent keys.
// "Cancel" is this load: it puts back what is stored.
void shareOptionsLoad(ShareOptionsState& s, const PrefsStore& prefs);

// What a save changed, so the caller can start or stop LAN detection and
// switch the screen back end.
struct ShareOptionsSaved {
  bool autoDetectLan = false;  // the value now stored
  bool autodetectLanChanged = false;
  bool usingDib = false;  // the value now stored
  bool usingDibChanged = false;
};

// Writes every key of the window ("OK"); changes are measured against the
// stored values (defaults for absent keys).
ShareOptionsSaved shareOptionsSave(const ShareOptionsState& s, PrefsStore& prefs);

struct ConnectionOptionsState {
  bool verifyOut = true;      // "verifypacketsout"
  bool verifyIn = true;       // "verifypacketsin"
  bool encryptOut = true;     // "useencryptionout"
  bool encryptIn = true;      // "useencryptionin"
  bool pauseDisplay = false;  // "pausedisplay"; stored only, the host does not consult it
};

inline constexpr std::array<OptionBox<ConnectionOptionsState>, 5> kConnectionOptionBoxes{{
    {&pref::kVerifyPacketsOut, "Verify Integrity of All Packets Outbound",
     &ConnectionOptionsState::verifyOut},
    {&pref::kVerifyPacketsIn, "Verify Integrity of All Packets Inbound",
     &ConnectionOptionsState::verifyIn},
    {&pref::kUseEncryptionOut, "Use DES Encryption Outbound", &ConnectionOptionsState::encryptOut},
    {&pref::kUseEncryptionIn, "Use DES Encryption Inbound", &ConnectionOptionsState::encryptIn},
    {&pref::kPauseDisplay, "Pause Display of Desktop", &ConnectionOptionsState::pauseDisplay},
}};

// Writes each absent key with its default, so the session handshake reads
// the same values the window shows. Present keys are left alone.
void connectionOptionsPrepare(PrefsStore& prefs);
// Loads the five check boxes ("Cancel" is this load).
void connectionOptionsLoad(ConnectionOptionsState& s, const PrefsStore& prefs);
// "OK": writes the five keys as 0 or 1.
void connectionOptionsSave(const ConnectionOptionsState& s, PrefsStore& prefs);

// The screen back end as the preferences choose it: "usingdib", "usexdamage"
// (default on) and the four copy-time statistics, read and written through
// `prefs`, which must outlive the settings.
ScreenSettings shareScreenSettings(PrefsStore& prefs);

}  // namespace nuvro
