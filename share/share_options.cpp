#include "share/share_options.h"

#include "base/prefs.h"

namespace nuvro {

namespace {

// Any non-zero value counts as checked, as the handshake reads them.
template <typename State, std::size_t N>
void loadBoxes(State& s, const std::array<OptionBox<State>, N>& boxes, const PrefsStore& prefs) {
  for (const auto& b : boxes) s.*b.field = prefsIntOr(prefs, b.key, b.dflt ? 1 : 0) != 0;
}

template <typename State, std::size_t N>
void saveBoxes(const State& s, const std::array<OptionBox<State>, N>& boxes, PrefsStore& prefs) {
  for (const auto& b : boxes) prefsSetInt(prefs, b.key, s.*b.field ? 1 : 0);
}

bool storedFlag(const PrefsStore& prefs, const char* key, bool dflt) {
  return prefsIntOr(prefs, key, dflt ? 1 : 0) != 0;
}

}  // namespace

void shareOptionsLoad(ShareOptionsState& s, const PrefsStore& prefs) {
  loadBoxes(s, kShareOptionBoxes, prefs);
  s.wanUserName = prefsStringOr(prefs, "registeredusernameWAN", "");
  s.wanPassword = prefsStringOr(prefs, "registeredpasswordWAN", "");
  s.computerName = prefsStringOr(prefs, "computernameb", "");
}

ShareOptionsSaved shareOptionsSave(const ShareOptionsState& s, PrefsStore& prefs) {
  ShareOptionsSaved r;
  const bool lanBefore = storedFlag(prefs, "autodetectlan", true);
  const bool dibBefore = storedFlag(prefs, "usingdib", false);
  saveBoxes(s, kShareOptionBoxes, prefs);
  prefsSetString(prefs, "registeredusernameWAN", s.wanUserName);
  prefsSetString(prefs, "registeredpasswordWAN", s.wanPassword);
  prefsSetString(prefs, "computernameb", s.computerName);
  r.autoDetectLan = s.autoDetectLan;
  r.autodetectLanChanged = s.autoDetectLan != lanBefore;
  r.usingDib = s.usingDib;
  r.usingDibChanged = s.usingDib != dibBefore;
  return r;
}

void connectionOptionsPrepare(PrefsStore& prefs) {
  for (const auto& b : kConnectionOptionBoxes)
    if (!prefsExists(prefs, b.key)) prefsSetInt(prefs, b.key, b.dflt ? 1 : 0);
}

void connectionOptionsLoad(ConnectionOptionsState& s, const PrefsStore& prefs) {
  loadBoxes(s, kConnectionOptionBoxes, prefs);
}

void connectionOptionsSave(const ConnectionOptionsState& s, PrefsStore& prefs) {
  saveBoxes(s, kConnectionOptionBoxes, prefs);
}

ScreenSettings shareScreenSettings(PrefsStore& prefs) {
  ScreenSettings s;
  s.usingDib = [&prefs] { return prefsIntOr(prefs, "usingdib", 0) != 0; };
  s.useDamage = [&prefs] { return prefsIntOr(prefs, "usexdamage", 1) != 0; };
  s.loadLockStats = [&prefs] {
    return ScreenLockSeed{prefsIntOr(prefs, "averageFastScreenLock", 0),
                          prefsIntOr(prefs, "totalFastScreenLocks", 0),
                          prefsIntOr(prefs, "averageSlowScreenLock", 0),
                          prefsIntOr(prefs, "totalSlowScreenLocks", 0)};
  };
  s.saveLockStats = [&prefs](const ScreenLockSeed& seed) {
    prefsSetInt(prefs, "averageFastScreenLock", seed.fastAverage);
    prefsSetInt(prefs, "totalFastScreenLocks", seed.fastCount);
    prefsSetInt(prefs, "averageSlowScreenLock", seed.slowAverage);
    prefsSetInt(prefs, "totalSlowScreenLocks", seed.slowCount);
  };
  return s;
}

}  // namespace nuvro
