// The key table: every key keeps its value through the file, reads as its
// default when absent, and is spelled once.
#include "base/pref_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/prefs.h"

namespace nuvro {
namespace {

// Writes every table key with a value unique to its position: integers get 1000+n and text keys "v
// n", with indexed keys at index 7. The store then goes through the file bytes into a fresh store.
// Both loops walk the same table with the same counter, so a lost, cut or swapped key shows under
// its name.
TEST(PrefKeys, EveryKeyRoundTripsThroughTheFile) {
  PrefsStore written;
  int n = 0;
  for (const PrefKey* k : prefKeyTable()) {
    const int index = k->indexed ? 7 : 0;
    if (k->kind == PrefKind::Integer)
      prefsPutInt(written, *k, 1000 + n, index);
    else
      prefsPutText(written, *k, "v " + std::to_string(n), index);
    ++n;
  }
  PrefsStore read;
  prefsLoadFromBytes(read, prefsSaveToBytes(written));
  n = 0;
  for (const PrefKey* k : prefKeyTable()) {
    const int index = k->indexed ? 7 : 0;
    const std::string name = prefKeyName(*k, index);
    EXPECT_TRUE(prefsHas(read, *k, index)) << name;
    if (k->kind == PrefKind::Integer)
      EXPECT_EQ(prefsInt(read, *k, index), 1000 + n) << name;
    else
      EXPECT_EQ(prefsText(read, *k, index), "v " + std::to_string(n)) << name;
    ++n;
  }
}

// A store with no entries must report each key absent and read its table default, both as text and
// as an integer.
TEST(PrefKeys, AbsentKeysReadAsTheirDefaults) {
  const PrefsStore empty;
  for (const PrefKey* k : prefKeyTable()) {
    EXPECT_FALSE(prefsHas(empty, *k)) << k->name;
    EXPECT_EQ(prefsText(empty, *k), k->dflt) << k->name;
    EXPECT_EQ(prefsInt(empty, *k), prefKeyIntDefault(*k)) << k->name;
  }
  EXPECT_EQ(prefsInt(empty, pref::kDefaultPort), 7000);
  EXPECT_EQ(prefsInt(empty, pref::kReversePort), 8881);
  EXPECT_TRUE(prefsFlag(empty, pref::kVerifyPacketsOut));
  EXPECT_FALSE(prefsFlag(empty, pref::kUsingDib));
}

// The longest name an indexed key can take has a two-digit index (99), and it must fit in 31
// bytes. Names must also be unique, checked by set insertion, and each key must have an owner.
TEST(PrefKeys, NamesAreUniqueAndFitTheFileField) {
  std::set<std::string> names;
  for (const PrefKey* k : prefKeyTable()) {
    // An indexed key keeps two digits of index within the file's 31 bytes.
    const std::string longest = prefKeyName(*k, k->indexed ? 99 : 0);
    EXPECT_LE(longest.size(), 31u) << longest;
    EXPECT_TRUE(names.insert(std::string(k->name)).second) << k->name;
    EXPECT_FALSE(k->owner.empty()) << k->name;
  }
}

// Indexed keys append the decimal index; a key that is not indexed ignores it, so defaultport
// stays as it is at index 5.
TEST(PrefKeys, IndexedKeysAppendTheirPosition) {
  EXPECT_EQ(prefKeyName(pref::kUserName, 0), "username0");
  EXPECT_EQ(prefKeyName(pref::kProfileRememberPassword, 12), "vdrememberpassword12");
  EXPECT_EQ(prefKeyName(pref::kDefaultPort, 5), "defaultport");
}

}  // namespace
}  // namespace nuvro
