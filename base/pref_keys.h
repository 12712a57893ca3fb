// Every key of the preferences file: its kind, its default and the
// subsystem that owns it. Modules name keys through these constants and
// read them through the accessors below, so a key is spelled once and its
// default lives beside it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nuvro {

struct PrefsStore;

enum class PrefKind { Integer, Text };

struct PrefKey {
  std::string_view name;  // the key; for an indexed key the base word ("username" -> "username0")
  PrefKind kind;
  std::string_view dflt;  // what an absent key reads as (an integer's decimal digits)
  std::string_view owner;
  bool indexed = false;
};

namespace pref {

// Share accounts and the host.
inline constexpr PrefKey kNumberOfUsers{"numberofusers", PrefKind::Integer, "0", "share"};
inline constexpr PrefKey kUserName{"username", PrefKind::Text, "", "share", true};
inline constexpr PrefKey kUserPassword{"password", PrefKind::Text, "", "share", true};
inline constexpr PrefKey kUserAdministrator{"useradministrator", PrefKind::Integer, "0", "share",
                                            true};
inline constexpr PrefKey kUserDisable{"userdisable", PrefKind::Integer, "0", "share", true};
inline constexpr PrefKey kDesktopUserName{"desktopusername", PrefKind::Text, "", "share"};
inline constexpr PrefKey kComputerName{"computernameb", PrefKind::Text, "", "share"};
// Written as text by the share window, read as a number by the host.
inline constexpr PrefKey kDefaultPort{"defaultport", PrefKind::Integer, "7000", "share"};
inline constexpr PrefKey kWanUserName{"registeredusernameWAN", PrefKind::Text, "", "share"};
inline constexpr PrefKey kWanPassword{"registeredpasswordWAN", PrefKind::Text, "", "share"};
inline constexpr PrefKey kAutoShare{"autoshare", PrefKind::Integer, "0", "share"};
inline constexpr PrefKey kAutoDetectWan{"autodetectwan", PrefKind::Integer, "0", "share"};
inline constexpr PrefKey kAutoDetectLan{"autodetectlan", PrefKind::Integer, "1", "share"};
inline constexpr PrefKey kShowFirstUser{"showfirstuser", PrefKind::Integer, "1", "share"};
inline constexpr PrefKey kLocalMousePriority{"localhasmousepriority", PrefKind::Integer, "1",
                                             "share"};
inline constexpr PrefKey kUsingDib{"usingdib", PrefKind::Integer, "0", "share"};
inline constexpr PrefKey kUseXDamage{"usexdamage", PrefKind::Integer, "1", "share"};
inline constexpr PrefKey kAverageFastScreenLock{"averageFastScreenLock", PrefKind::Integer, "0",
                                                "share"};
inline constexpr PrefKey kTotalFastScreenLocks{"totalFastScreenLocks", PrefKind::Integer, "0",
                                               "share"};
inline constexpr PrefKey kAverageSlowScreenLock{"averageSlowScreenLock", PrefKind::Integer, "0",
                                                "share"};
inline constexpr PrefKey kTotalSlowScreenLocks{"totalSlowScreenLocks", PrefKind::Integer, "0",
                                               "share"};

// Connection options, read by both ends of a desktop link.
inline constexpr PrefKey kVerifyPacketsOut{"verifypacketsout", PrefKind::Integer, "1", "desk"};
inline constexpr PrefKey kVerifyPacketsIn{"verifypacketsin", PrefKind::Integer, "1", "desk"};
inline constexpr PrefKey kUseEncryptionOut{"useencryptionout", PrefKind::Integer, "1", "desk"};
inline constexpr PrefKey kUseEncryptionIn{"useencryptionin", PrefKind::Integer, "1", "desk"};
// Whether a desktop link offers the upgrades only NuvroApp peers know (the
// screen stream); 0 speaks exactly the plain protocol.
inline constexpr PrefKey kDeskUpgrades{"deskupgrades", PrefKind::Integer, "1", "desk"};
inline constexpr PrefKey kPauseDisplay{"pausedisplay", PrefKind::Integer, "0", "desk"};

// The viewer.
inline constexpr PrefKey kDefaultDesktop{"defaultdesktop", PrefKind::Text, "", "view"};
inline constexpr PrefKey kDefaultPortV{"defaultportV", PrefKind::Text, "7000", "view"};
inline constexpr PrefKey kDesktopUserNameV{"desktopusernameV", PrefKind::Text, "", "view"};
inline constexpr PrefKey kPasswordV{"passwordV", PrefKind::Text, "", "view"};
inline constexpr PrefKey kRememberPasswordV{"rememberMyPasswordV", PrefKind::Integer, "0", "view"};
inline constexpr PrefKey kSlowOptimization{"slowoptimization", PrefKind::Integer, "0", "view"};
inline constexpr PrefKey kShowRemotePointer{"showremotepointer", PrefKind::Integer, "1", "view"};
inline constexpr PrefKey kRedrawFullScreenOnly{"redrawfullscreenonly", PrefKind::Integer, "0",
                                               "view"};
inline constexpr PrefKey kNumberOfProfiles{"numberofprofiles", PrefKind::Integer, "0", "view"};
inline constexpr PrefKey kCurrentProfile{"currentprofile", PrefKind::Integer, "0", "view"};
inline constexpr PrefKey kProfileName{"profile", PrefKind::Text, "", "view", true};
inline constexpr PrefKey kProfileLocation{"vdlocation", PrefKind::Text, "", "view", true};
inline constexpr PrefKey kProfilePort{"vdport", PrefKind::Text, "", "view", true};
inline constexpr PrefKey kProfileUserName{"vdusername", PrefKind::Text, "", "view", true};
inline constexpr PrefKey kProfilePassword{"vdpassword", PrefKind::Text, "", "view", true};
inline constexpr PrefKey kProfileRememberPassword{"vdrememberpassword", PrefKind::Integer, "0",
                                                  "view", true};

// Reverse connections and the port tester listen here.
inline constexpr PrefKey kReversePort{"reverseport", PrefKind::Integer, "8881", "service"};

// Login window and the service.
inline constexpr PrefKey kLoginFormShowSetting{"loginFormShowSetting", PrefKind::Integer, "0",
                                               "service"};
inline constexpr PrefKey kRegisteredUserName{"registeredusername", PrefKind::Text, "", "service"};
inline constexpr PrefKey kRegisteredPassword{"registeredpassword", PrefKind::Text, "", "service"};
inline constexpr PrefKey kRememberLoginPassword{"remembermyloginpassword", PrefKind::Integer, "0",
                                                "service"};
inline constexpr PrefKey kAutoAllowFriend{"autoallowfriend", PrefKind::Text, "", "service"};
// Where the service is: a host name, optionally ":port" (empty: the build's default).
inline constexpr PrefKey kServiceHost{"servicehost", PrefKind::Text, "", "service"};

}  // namespace pref

// All keys above, for tests and tools.
std::span<const PrefKey* const> prefKeyTable();

// The key as it is stored: the name, with the index appended for an indexed
// key ("username", 3 -> "username3"). `index` is ignored for other keys.
std::string prefKeyName(const PrefKey& k, int index = 0);

// The default as a number: its decimal digits, 0 when it has none.
std::int32_t prefKeyIntDefault(const PrefKey& k);

bool prefsHas(const PrefsStore& s, const PrefKey& k, int index = 0);
// Absent: the key's default. Otherwise as prefsGetInt / prefsGetString.
std::int32_t prefsInt(const PrefsStore& s, const PrefKey& k, int index = 0);
std::string prefsText(const PrefsStore& s, const PrefKey& k, int index = 0);
// prefsInt != 0.
bool prefsFlag(const PrefsStore& s, const PrefKey& k, int index = 0);

void prefsPutInt(PrefsStore& s, const PrefKey& k, std::int32_t value, int index = 0);
void prefsPutText(PrefsStore& s, const PrefKey& k, const std::string& value, int index = 0);

}  // namespace nuvro
