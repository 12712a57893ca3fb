/*
 * Keeps named connection profiles in the preference store. Each position holds a name and five
 * settings under per-position keys, and the count and the current position sit in single keys.
 * ProfilesState mirrors the names. Every operation that shifts positions copies the settings keys,
 * then rewrites names, count and current position through writeList, so names and settings stay
 * paired. Using a profile copies its settings into the current-setting keys and reloads the
 * dialog; saving copies them the other way.
 */
#include "view/profiles.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "platform/dialogs.h"
#include "view/view_dialog.h"

namespace nuvro {

namespace {

// A profile's five settings and the current settings they are copied to and
// from, in the same order.
constexpr std::array<const PrefKey*, 5> kProfileBases{
    &pref::kProfileLocation, &pref::kProfilePort, &pref::kProfileUserName, &pref::kProfilePassword,
    &pref::kProfileRememberPassword};
// Paired by index with kProfileBases, so both arrays must keep the same order.
constexpr std::array<const PrefKey*, 5> kCurrentKeys{&pref::kDefaultDesktop, &pref::kDefaultPortV,
                                                     &pref::kDesktopUserNameV, &pref::kPasswordV,
                                                     &pref::kRememberPasswordV};

// A source with no value is copied as an empty string, so the destination is always overwritten
// rather than left with an older value.
void copyKey(PrefsStore& prefs, const std::string& from, const std::string& to) {
  prefsSetString(prefs, to, prefsStringOr(prefs, from, ""));
}

void copyProfile(PrefsStore& prefs, int from, int to) {
  for (const PrefKey* base : kProfileBases)
    copyKey(prefs, prefKeyName(*base, from), prefKeyName(*base, to));
}

// Reads a before overwriting it from b, then writes the saved value to b.
void swapProfiles(PrefsStore& prefs, int a, int b) {
  for (const PrefKey* base : kProfileBases) {
    const std::string ka = prefKeyName(*base, a);
    const std::string kb = prefKeyName(*base, b);
    const std::string va = prefsStringOr(prefs, ka, "");
    copyKey(prefs, kb, ka);
    prefsSetString(prefs, kb, va);
  }
}

void blankProfile(PrefsStore& prefs, int index) {
  for (const PrefKey* base : kProfileBases) prefsPutText(prefs, *base, "", index);
  // The loop left the remember flag as empty text; here it is rewritten as the integer 0.
  prefsPutInt(prefs, pref::kProfileRememberPassword, 0, index);
}

bool validIndex(const ProfilesState& p, int i) {
  return i >= 0 && i < static_cast<int>(p.names.size());
}

// A stored count outside the range, such as -5 or 500, reads as 0 or kMaxProfiles.
int storedCount(const PrefsStore& prefs) {
  return std::clamp(prefsInt(prefs, pref::kNumberOfProfiles), 0, kMaxProfiles);
}

// Rebuilds the names from the store, each cut to kProfileNameMax. A current position outside the
// list becomes 0, even for an empty list. A selection that no longer fits becomes -1.
void loadList(ProfilesState& p, const PrefsStore& prefs) {
  const int n = storedCount(prefs);
  p.names.clear();
  for (int i = 0; i < n; ++i)
    p.names.push_back(
        prefsText(prefs, pref::kProfileName, static_cast<int>(i)).substr(0, kProfileNameMax));
  p.current = prefsInt(prefs, pref::kCurrentProfile);
  if (!validIndex(p, p.current)) p.current = 0;
  if (!validIndex(p, p.selected)) p.selected = -1;
}

// The list and the current position, written whenever the per-profile keys
// move, so that names and settings in the store always belong together.
void writeList(const ProfilesState& p, PrefsStore& prefs) {
  prefsPutInt(prefs, pref::kNumberOfProfiles, static_cast<std::int32_t>(p.names.size()));
  for (std::size_t i = 0; i < p.names.size(); ++i)
    prefsPutText(prefs, pref::kProfileName, p.names[i], static_cast<int>(i));
  prefsPutInt(prefs, pref::kCurrentProfile, p.current);
}

// Inserts an empty profile after the selection (after the last without one),
// moving every later profile down one position; it becomes selected.
int insertProfile(ProfilesState& p, PrefsStore& prefs, const std::string& name) {
  const int n = static_cast<int>(p.names.size());
  // With four profiles and profile 1 selected, at is 2: positions 3 and 2 are copied to 4 and 3,
  // then 2 is blanked. Copying from the end means no position is overwritten before it has been
  // copied.
  const int at = validIndex(p, p.selected) ? p.selected + 1 : n;
  for (int i = n - 1; i >= at; --i) copyProfile(prefs, i, i + 1);
  blankProfile(prefs, at);
  p.names.insert(p.names.begin() + at, name.substr(0, kProfileNameMax));
  if (p.current >= at && p.current < n) ++p.current;  // it moved with the others
  p.selected = at;
  writeList(p, prefs);
  return at;
}

// Makes profile `index` current and loads it into the current settings and
// the dialog.
void useProfile(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs, int index) {
  // index must be valid, since its name is read from p.names.
  p.current = index;
  writeList(p, prefs);
  d.profileName = p.names[static_cast<std::size_t>(index)];
  for (std::size_t k = 0; k < kProfileBases.size(); ++k)
    copyKey(prefs, prefKeyName(*kProfileBases[k], index), prefKeyName(*kCurrentKeys[k]));
  viewDialogLoadFields(d, prefs);
}

}  // namespace

void profilesStartup(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs) {
  // With no stored profile, the current settings become profile 0 under kNewProfileName. The count
  // and current position are set so that loadList finds it.
  if (storedCount(prefs) == 0) {
    prefsPutText(prefs, pref::kProfileName, kNewProfileName, 0);
    for (std::size_t k = 0; k < kProfileBases.size(); ++k)
      copyKey(prefs, prefKeyName(*kCurrentKeys[k]), prefKeyName(*kProfileBases[k], 0));
    prefsPutInt(prefs, pref::kNumberOfProfiles, 1);
    prefsPutInt(prefs, pref::kCurrentProfile, 0);
  }
  loadList(p, prefs);
  d.profileName = validIndex(p, p.current) ? p.names[static_cast<std::size_t>(p.current)] : "";
}

void profileSaveCurrent(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs) {
  // The dialog is stored first so that the current-setting keys already hold its values when they
  // are copied into the current profile below.
  viewDialogStore(d, prefs);
  const std::string nameKey = prefKeyName(pref::kProfileName, p.current);
  d.profileName = d.profileName.substr(0, kProfileNameMax);
  // A non-empty field renames the current profile in the store and in the list; an empty one is
  // filled back from the stored name.
  if (!d.profileName.empty()) {
    prefsSetString(prefs, nameKey, d.profileName);
    if (validIndex(p, p.current)) p.names[static_cast<std::size_t>(p.current)] = d.profileName;
  } else {
    d.profileName = prefsStringOr(prefs, nameKey, "").substr(0, kProfileNameMax);
  }
  for (std::size_t k = 0; k < kProfileBases.size(); ++k)
    copyKey(prefs, prefKeyName(*kCurrentKeys[k]), prefKeyName(*kProfileBases[k], p.current));
}

void profilesOpen(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs) {
  profileSaveCurrent(p, d, prefs);
  loadList(p, prefs);
  p.selected = validIndex(p, p.current) ? p.current : -1;
}

void profileSelect(ProfilesState& p, int index) { p.selected = validIndex(p, index) ? index : -1; }

void profileNew(ProfilesState& p, PrefsStore& prefs, Dialogs& dialogs) {
  // A full list only shows the message; a cancelled or empty name adds nothing.
  if (p.names.size() >= static_cast<std::size_t>(kMaxProfiles)) {
    dialogs.messageBox("You can only have 100 profiles.  You will have to delete a profile first.");
    return;
  }
  const std::optional<std::string> name =
      dialogs.textPrompt("Name for New Profile:", kNewProfileName);
  if (!name || name->empty()) return;
  insertProfile(p, prefs, *name);
}

void profileDelete(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs, Dialogs& dialogs) {
  if (!validIndex(p, p.selected)) return;
  const int sel = p.selected;
  const std::string& name = p.names[static_cast<std::size_t>(sel)];
  if (dialogs.questionBox("Are you sure you want to delete profile \"" + name + "\" ?") !=
      kAnswerYes)
    return;
  const int n = static_cast<int>(p.names.size());
  // Later positions move up one: deleting 1 of 5 copies 2, 3 and 4 to 1, 2 and 3.
  for (int i = sel + 1; i < n; ++i) copyProfile(prefs, i, i - 1);
  // The vacated last position must not keep a copy of a password.
  blankProfile(prefs, n - 1);
  // writeList writes one name fewer, so the old last name key is emptied here.
  prefsPutText(prefs, pref::kProfileName, "", static_cast<int>(n - 1));
  p.names.erase(p.names.begin() + sel);
  // The selection goes to the entry above the deleted one, or stays at 0 when the first was
  // deleted.
  p.selected = p.names.empty() ? -1 : std::max(sel - 1, 0);

  if (p.current > sel) {
    --p.current;
  } else if (p.current == sel) {
    // The profile in use is gone: the dialog would otherwise save its
    // settings into whichever profile took its position.
    if (p.selected >= 0) {
      // useProfile writes the list itself, so the function ends here.
      useProfile(p, d, prefs, p.selected);
      return;
    }
    p.current = 0;
    d.profileName.clear();
  }
  writeList(p, prefs);
}

void profileMove(ProfilesState& p, PrefsStore& prefs, Dialogs& dialogs, bool up) {
  if (!validIndex(p, p.selected)) {
    dialogs.messageBox("You must first select a profile to move.");
    return;
  }
  const int sel = p.selected;
  const int other = up ? sel - 1 : sel + 1;
  if (other < 0) {
    dialogs.messageBox("Already at top of list.");
    return;
  }
  if (other >= static_cast<int>(p.names.size())) {
    dialogs.messageBox("Already at bottom of list.");
    return;
  }
  // Settings and names are swapped together; the current position follows its profile and the
  // selection follows the moved entry.
  swapProfiles(prefs, sel, other);
  std::swap(p.names[static_cast<std::size_t>(sel)], p.names[static_cast<std::size_t>(other)]);
  if (p.current == sel) {
    p.current = other;
  } else if (p.current == other) {
    p.current = sel;
  }
  p.selected = other;
  writeList(p, prefs);
}

bool profileUse(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs, Dialogs& dialogs) {
  if (!validIndex(p, p.selected)) {
    dialogs.messageBox("You must first create at least one profile.");
    return false;
  }
  useProfile(p, d, prefs, p.selected);
  return true;
}

bool profileSwitch(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs, Dialogs& dialogs) {
  // Behaves exactly as profileUse; the two differ only in what the caller does with the window.
  return profileUse(p, d, prefs, dialogs);
}

bool profileSelectAutoLan(ProfilesState& p, ViewDialogState& d, PrefsStore& prefs) {
  // Found by exact name. When absent, it is inserted after the selection as insertProfile does,
  // and no dialog is shown.
  const auto it = std::find(p.names.begin(), p.names.end(), kAutoLanProfile);
  int index = static_cast<int>(it - p.names.begin());
  if (it == p.names.end()) {
    if (p.names.size() >= static_cast<std::size_t>(kMaxProfiles)) return false;
    index = insertProfile(p, prefs, kAutoLanProfile);
  }
  p.selected = index;
  useProfile(p, d, prefs, index);
  return true;
}

}  // namespace nuvro
