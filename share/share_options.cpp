/*
 * Moves the Share Options and Connection Options check boxes and fields between their plain state
 * structs and the preferences store, and builds the screen back end's settings as callbacks over
 * the same store. Load and save walk the same box tables through member pointers, so each box is
 * read and written under one key. Saving reads the two watched flags before writing, so it can
 * report what changed.
 */
#include "share/share_options.h"

#include "base/pref_keys.h"
#include "base/prefs.h"

namespace nuvro {

namespace {

// Any non-zero value counts as checked, as the handshake reads them.
template <typename State, std::size_t N>
void loadBoxes(State& s, const std::array<OptionBox<State>, N>& boxes, const PrefsStore& prefs) {
  for (const auto& b : boxes) s.*b.field = prefsFlag(prefs, *b.key);
}

template <typename State, std::size_t N>
void saveBoxes(const State& s, const std::array<OptionBox<State>, N>& boxes, PrefsStore& prefs) {
  // Each box is stored as exactly 0 or 1, not as the raw bool.
  for (const auto& b : boxes) prefsPutInt(prefs, *b.key, s.*b.field ? 1 : 0);
}

}  // namespace

void shareOptionsLoad(ShareOptionsState& s, const PrefsStore& prefs) {
  loadBoxes(s, kShareOptionBoxes, prefs);
  s.wanUserName = prefsText(prefs, pref::kWanUserName);
  s.wanPassword = prefsText(prefs, pref::kWanPassword);
  s.computerName = prefsText(prefs, pref::kComputerName);
}

ShareOptionsSaved shareOptionsSave(const ShareOptionsState& s, PrefsStore& prefs) {
  ShareOptionsSaved r;
  // Both flags must be read before saveBoxes overwrites them. For example, with "autodetectlan"
  // stored as 1 and the box now unchecked, lanBefore is true and the new value false, so
  // autodetectLanChanged is true. Read afterwards, it would always be false.
  const bool lanBefore = prefsFlag(prefs, pref::kAutoDetectLan);
  const bool dibBefore = prefsFlag(prefs, pref::kUsingDib);
  saveBoxes(s, kShareOptionBoxes, prefs);
  prefsPutText(prefs, pref::kWanUserName, s.wanUserName);
  prefsPutText(prefs, pref::kWanPassword, s.wanPassword);
  prefsPutText(prefs, pref::kComputerName, s.computerName);
  r.autoDetectLan = s.autoDetectLan;
  r.autodetectLanChanged = s.autoDetectLan != lanBefore;
  r.usingDib = s.usingDib;
  r.usingDibChanged = s.usingDib != dibBefore;
  return r;
}

void connectionOptionsPrepare(PrefsStore& prefs) {
  for (const auto& b : kConnectionOptionBoxes)
    if (!prefsHas(prefs, *b.key)) prefsPutInt(prefs, *b.key, prefKeyIntDefault(*b.key));
}

void connectionOptionsLoad(ConnectionOptionsState& s, const PrefsStore& prefs) {
  loadBoxes(s, kConnectionOptionBoxes, prefs);
}

void connectionOptionsSave(const ConnectionOptionsState& s, PrefsStore& prefs) {
  saveBoxes(s, kConnectionOptionBoxes, prefs);
}

ScreenSettings shareScreenSettings(PrefsStore& prefs) {
  ScreenSettings s;
  // Each lambda reads the store when it is called, not when it is built, so a later change to a
  // key takes effect at its next call.
  s.usingDib = [&prefs] { return prefsInt(prefs, pref::kUsingDib) != 0; };
  s.useDamage = [&prefs] { return prefsInt(prefs, pref::kUseXDamage) != 0; };
  s.loadLockStats = [&prefs] {
    return ScreenLockSeed{prefsInt(prefs, pref::kAverageFastScreenLock),
                          prefsInt(prefs, pref::kTotalFastScreenLocks),
                          prefsInt(prefs, pref::kAverageSlowScreenLock),
                          prefsInt(prefs, pref::kTotalSlowScreenLocks)};
  };
  s.saveLockStats = [&prefs](const ScreenLockSeed& seed) {
    prefsPutInt(prefs, pref::kAverageFastScreenLock, seed.fastAverage);
    prefsPutInt(prefs, pref::kTotalFastScreenLocks, seed.fastCount);
    prefsPutInt(prefs, pref::kAverageSlowScreenLock, seed.slowAverage);
    prefsPutInt(prefs, pref::kTotalSlowScreenLocks, seed.slowCount);
  };
  return s;
}

}  // namespace nuvro
