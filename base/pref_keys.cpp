/*
 * Turns the key constants into stored names, and into typed reads and writes over a PrefsStore.
 * prefKeyName builds the stored name and appends the index only for indexed keys. Every accessor
 * goes through it, so a read and a write of one key and index reach the same entry. An absent key
 * reads as its default: text as written, and integers through prefKeyIntDefault.
 */
#include "base/pref_keys.h"

#include "base/prefs.h"

namespace nuvro {

namespace {

constexpr const PrefKey* kAllKeys[] = {
    &pref::kNumberOfUsers,
    &pref::kUserName,
    &pref::kUserPassword,
    &pref::kUserAdministrator,
    &pref::kUserDisable,
    &pref::kDesktopUserName,
    &pref::kComputerName,
    &pref::kDefaultPort,
    &pref::kWanUserName,
    &pref::kWanPassword,
    &pref::kAutoShare,
    &pref::kAutoDetectWan,
    &pref::kAutoDetectLan,
    &pref::kShowFirstUser,
    &pref::kLocalMousePriority,
    &pref::kUsingDib,
    &pref::kUseXDamage,
    &pref::kAverageFastScreenLock,
    &pref::kTotalFastScreenLocks,
    &pref::kAverageSlowScreenLock,
    &pref::kTotalSlowScreenLocks,
    &pref::kVerifyPacketsOut,
    &pref::kVerifyPacketsIn,
    &pref::kUseEncryptionOut,
    &pref::kUseEncryptionIn,
    &pref::kDeskUpgrades,
    &pref::kPauseDisplay,
    &pref::kDefaultDesktop,
    &pref::kDefaultPortV,
    &pref::kDesktopUserNameV,
    &pref::kPasswordV,
    &pref::kRememberPasswordV,
    &pref::kSlowOptimization,
    &pref::kShowRemotePointer,
    &pref::kRedrawFullScreenOnly,
    &pref::kNumberOfProfiles,
    &pref::kCurrentProfile,
    &pref::kProfileName,
    &pref::kProfileLocation,
    &pref::kProfilePort,
    &pref::kProfileUserName,
    &pref::kProfilePassword,
    &pref::kProfileRememberPassword,
    &pref::kReversePort,
    &pref::kLoginFormShowSetting,
    &pref::kRegisteredUserName,
    &pref::kRegisteredPassword,
    &pref::kRememberLoginPassword,
    &pref::kAutoAllowFriend,
    &pref::kServiceHost,
};

}  // namespace

std::span<const PrefKey* const> prefKeyTable() { return kAllKeys; }

std::string prefKeyName(const PrefKey& k, int index) {
  std::string name(k.name);
  // An indexed key with base "vdport" and index 3 becomes "vdport3"; a plain key keeps its name
  // whatever index is passed.
  if (k.indexed) name += std::to_string(index);
  return name;
}

std::int32_t prefKeyIntDefault(const PrefKey& k) {
  std::int32_t v = 0;
  for (const char c : k.dflt) {
    // Only leading decimal digits count: "8881" builds 8, 88, 888, 8881, and a default with no
    // digits gives 0.
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool prefsHas(const PrefsStore& s, const PrefKey& k, int index) {
  return prefsExists(s, prefKeyName(k, index));
}

std::int32_t prefsInt(const PrefsStore& s, const PrefKey& k, int index) {
  return prefsIntOr(s, prefKeyName(k, index), prefKeyIntDefault(k));
}

std::string prefsText(const PrefsStore& s, const PrefKey& k, int index) {
  return prefsStringOr(s, prefKeyName(k, index), k.dflt);
}

bool prefsFlag(const PrefsStore& s, const PrefKey& k, int index) {
  // This uses the integer default, so a flag key that is absent from the store reads as on when
  // its default is "1", as autodetectlan's is.
  return prefsInt(s, k, index) != 0;
}

void prefsPutInt(PrefsStore& s, const PrefKey& k, std::int32_t value, int index) {
  prefsSetInt(s, prefKeyName(k, index), value);
}

void prefsPutText(PrefsStore& s, const PrefKey& k, const std::string& value, int index) {
  prefsSetString(s, prefKeyName(k, index), value);
}

}  // namespace nuvro
