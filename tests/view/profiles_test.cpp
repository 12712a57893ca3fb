/*
 * Checks how the profile list is loaded from, edited in and written back to a PrefsStore, where
 * each profile keeps its name and settings under keys ending in its index, beside a count, the
 * position in use and unindexed keys holding the active settings. The fixture stores named
 * profiles whose settings are derived from each name and then runs startup, so each test starts
 * from a known list. Edits go through the profile functions with scripted dialog answers.
 * expectConsistent then compares the in-memory names, the stored names and every stored setting,
 * so any entry that was shifted but not rewritten shows up.
 */
#include "view/profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/prefs.h"
#include "platform/dialogs.h"
#include "view/view_dialog.h"

namespace nuvro {
namespace {

using Names = std::vector<std::string>;

// The stored key of a per-profile value, spelled out as the file has it.
std::string profileKey(const char* base, int index) { return base + std::to_string(index); }

// A profile's five settings as one comparable text.
std::string settingsOf(const PrefsStore& prefs, int i) {
  std::string out;
  for (const char* base :
       {"vdlocation", "vdport", "vdusername", "vdpassword", "vdrememberpassword"})
    out += prefsStringOr(prefs, profileKey(base, i), "<none>") + "|";
  return out;
}

// Reads the unindexed active settings in the same order as settingsOf, so the result can be
// compared with settingsFor.
std::string currentSettings(const PrefsStore& prefs) {
  std::string out;
  for (const char* key :
       {"defaultdesktop", "defaultportV", "desktopusernameV", "passwordV", "rememberMyPasswordV"})
    out += prefsStringOr(prefs, key, "<none>") + "|";
  return out;
}

// Builds the expected text for a profile written by store(). For example, "home" gives
// "host-home|594|user-home|pw-home|1|": the port is "59" followed by the name's length.
std::string settingsFor(const std::string& name) {
  return "host-" + name + "|59" + std::to_string(name.size()) + "|user-" + name + "|pw-" + name +
         "|1|";
}

// The count defaults to 0, so a store without profiles yields an empty list. A missing name key
// reads as "".
Names storedNames(const PrefsStore& prefs) {
  Names out;
  const int n = prefsIntOr(prefs, "numberofprofiles", 0);
  for (int i = 0; i < n; ++i) out.push_back(prefsStringOr(prefs, profileKey("profile", i), ""));
  return out;
}

class Profiles : public ::testing::Test {
 protected:
  // Stores the named profiles, each with settings derived from its name.
  void store(const Names& names, int current = 0) {
    // The count and the position in use are written before the entries. Startup runs last so that
    // it sees every key.
    prefsSetInt(prefs, "numberofprofiles", static_cast<int>(names.size()));
    prefsSetInt(prefs, "currentprofile", current);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int at = static_cast<int>(i);
      const std::string& n = names[i];
      prefsSetString(prefs, profileKey("profile", at), n);
      prefsSetString(prefs, profileKey("vdlocation", at), "host-" + n);
      prefsSetString(prefs, profileKey("vdport", at), "59" + std::to_string(n.size()));
      prefsSetString(prefs, profileKey("vdusername", at), "user-" + n);
      prefsSetString(prefs, profileKey("vdpassword", at), "pw-" + n);
      prefsSetInt(prefs, profileKey("vdrememberpassword", at), 1);
    }
    profilesStartup(p, d, prefs);
  }

  // Every profile's name and settings agree, in memory and in the store.
  void expectConsistent(const Names& names) {
    // Names in the skip list below get settings from the code under test, not from store(), so
    // only their names are compared.
    EXPECT_EQ(p.names, names);
    EXPECT_EQ(storedNames(prefs), names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "Unamed" || names[i] == "AutoLAN" || names[i] == "fresh") continue;
      EXPECT_EQ(settingsOf(prefs, static_cast<int>(i)), settingsFor(names[i])) << names[i];
    }
  }

  PrefsStore prefs;
  ViewDialogState d;
  ProfilesState p;
  // Replays promptAnswers and questionAnswers in order and records each shown message, which the
  // tests then read back.
  ScriptedDialogs dialogs;
};

// With no profiles stored, startup builds a single "Unamed" profile at index 0 from the unindexed
// settings. The integer port 7000 reads back as the text "7000".
TEST_F(Profiles, StartupMakesUnamedFromTheCurrentSettings) {
  prefsSetString(prefs, "defaultdesktop", "den.lan");
  prefsSetInt(prefs, "defaultportV", 7000);
  prefsSetString(prefs, "desktopusernameV", "ann");
  prefsSetString(prefs, "passwordV", "pw");
  prefsSetInt(prefs, "rememberMyPasswordV", 1);
  profilesStartup(p, d, prefs);
  EXPECT_EQ(p.names, Names{"Unamed"});
  EXPECT_EQ(d.profileName, "Unamed");
  EXPECT_EQ(settingsOf(prefs, 0), "den.lan|7000|ann|pw|1|");
  EXPECT_EQ(prefsIntOr(prefs, "numberofprofiles", 0), 1);
  EXPECT_EQ(prefsIntOr(prefs, "currentprofile", 9), 0);
}

TEST_F(Profiles, StartupLoadsTheListAndBoundsWhatTheStoreSays) {
  store({"home", "work", "lab"}, 2);
  EXPECT_EQ(p.names, (Names{"home", "work", "lab"}));
  EXPECT_EQ(d.profileName, "lab");

  // A current position outside the list falls back to the first profile, a
  // count beyond the limit reads only the first hundred.
  prefsSetInt(prefs, "currentprofile", 700);
  prefsSetInt(prefs, "numberofprofiles", 5000);
  profilesStartup(p, d, prefs);
  EXPECT_EQ(p.names.size(), 100u);
  EXPECT_EQ(p.current, 0);
  EXPECT_EQ(d.profileName, "home");
}

TEST_F(Profiles, SaveCurrentNamesTheProfileAndCopiesTheSettings) {
  store({"home", "work"}, 1);
  d.profileName = "office";
  d.address = "10.0.0.9";
  d.port = "6000";
  d.user = "zed";
  viewPasswordPaste(d.password, "pass");
  d.remember = false;
  // Writes the dialog into the slot of the profile in use, here 1. Slot 0 must stay as store()
  // left it.
  profileSaveCurrent(p, d, prefs);
  EXPECT_EQ(prefsStringOr(prefs, "profile1", ""), "office");
  EXPECT_EQ(p.names[1], "office");
  EXPECT_EQ(settingsOf(prefs, 1), "10.0.0.9|6000|zed||0|");  // not remembered: no password
  EXPECT_EQ(settingsOf(prefs, 0), settingsFor("home"));

  d.profileName.clear();  // an emptied field takes the stored name back
  profileSaveCurrent(p, d, prefs);
  EXPECT_EQ(d.profileName, "office");
}

TEST_F(Profiles, NewRespectsTheHundredProfileLimit) {
  Names names;
  for (int i = 0; i < 99; ++i) names.push_back("p" + std::to_string(i));
  store(names);
  // With nothing selected, the new profile goes to the end. 99 names plus "fresh" reach the limit,
  // so the second call only shows the message.
  p.selected = -1;
  dialogs.promptAnswers = {std::string("fresh")};
  profileNew(p, prefs, dialogs);
  ASSERT_EQ(p.names.size(), 100u);
  EXPECT_EQ(p.names.back(), "fresh");
  EXPECT_EQ(p.selected, 99);

  profileNew(p, prefs, dialogs);
  EXPECT_EQ(p.names.size(), 100u);
  EXPECT_EQ(dialogs.messages(),
            std::vector<std::string>{"You can only have 100 profiles.  You will have to delete a "
                                     "profile first."});
  EXPECT_EQ(prefsIntOr(prefs, "numberofprofiles", 0), 100);
}

TEST_F(Profiles, NewInsertsAfterTheSelectionAndShiftsLaterProfiles) {
  store({"home", "work", "lab"}, 2);
  profileSelect(p, 0);
  profileNew(p, prefs, dialogs);  // the proposal is accepted as it stands
  expectConsistent({"home", "Unamed", "work", "lab"});
  // A new profile's four text settings are empty and its remember flag is 0.
  EXPECT_EQ(settingsOf(prefs, 1), "||||0|");
  EXPECT_EQ(p.selected, 1);
  // The profile in use moved down with the others and is still the one in use.
  EXPECT_EQ(p.current, 3);
  EXPECT_EQ(prefsIntOr(prefs, "currentprofile", 0), 3);

  // Both a cancelled prompt (no value) and an empty answer add nothing, so the count stays at 4.
  for (const auto& answer : {std::optional<std::string>(), std::optional<std::string>("")}) {
    dialogs.promptAnswers = {answer};
    profileNew(p, prefs, dialogs);
  }
  EXPECT_EQ(p.names.size(), 4u);
}

TEST_F(Profiles, DeleteAsksThenClosesTheGap) {
  store({"home", "work", "lab"}, 2);
  profileSelect(p, 1);
  // Answering No leaves the list as it was. The question quotes the selected name.
  dialogs.questionAnswers = {kAnswerNo};
  profileDelete(p, d, prefs, dialogs);
  expectConsistent({"home", "work", "lab"});
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Are you sure you want to delete profile \"work\" ?");

  dialogs.questionAnswers = {kAnswerYes};
  profileDelete(p, d, prefs, dialogs);
  expectConsistent({"home", "lab"});
  // Deleting index 1 selects index 0. The profile in use moves from 2 to 1 with the entries after
  // it.
  EXPECT_EQ(p.selected, 0);
  EXPECT_EQ(p.current, 1);                    // "lab" is still the one in use
  EXPECT_EQ(settingsOf(prefs, 2), "||||0|");  // no stale copy left behind

  dialogs.questionAnswers = {kAnswerYes};
  profileDelete(p, d, prefs, dialogs);  // the first: the new first is selected
  expectConsistent({"lab"});
  EXPECT_EQ(p.selected, 0);

  dialogs.questionAnswers = {kAnswerYes};
  profileDelete(p, d, prefs, dialogs);  // the only one
  expectConsistent({});
  EXPECT_EQ(p.selected, -1);
  dialogs.shown.clear();
  profileDelete(p, d, prefs, dialogs);  // nothing selected: nothing asked
  EXPECT_TRUE(dialogs.shown.empty());
}

// The profile in use is the one deleted. Its place goes to the new selection, whose settings are
// loaded into the dialog and into the unindexed keys.
TEST_F(Profiles, DeletingTheProfileInUseSwitchesToTheNewSelection) {
  store({"home", "work", "lab"}, 1);
  profileSelect(p, 1);
  dialogs.questionAnswers = {kAnswerYes};
  profileDelete(p, d, prefs, dialogs);
  EXPECT_EQ(p.current, 0);
  EXPECT_EQ(d.profileName, "home");
  EXPECT_EQ(d.address, "host-home");
  EXPECT_EQ(currentSettings(prefs), settingsFor("home"));
  // Saving the dialog now keeps each profile's own settings.
  profileSaveCurrent(p, d, prefs);
  expectConsistent({"home", "lab"});
}

TEST_F(Profiles, MoveSwapsWithTheNeighbourOrSaysWhy) {
  store({"home", "work", "lab"}, 0);
  struct Case {
    int selected;
    bool up;
    const char* message;  // null: moved
  };
  // Each refusal shows exactly one message and leaves the order unchanged.
  const std::vector<Case> refused = {
      {-1, true, "You must first select a profile to move."},
      {-1, false, "You must first select a profile to move."},
      {0, true, "Already at top of list."},
      {2, false, "Already at bottom of list."},
  };
  for (const Case& c : refused) {
    dialogs.shown.clear();
    profileSelect(p, c.selected);
    profileMove(p, prefs, dialogs, c.up);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{c.message});
    expectConsistent({"home", "work", "lab"});
  }

  // Moving down swaps index 0 with index 1. The position in use follows "home" from 0 to 1.
  profileSelect(p, 0);
  profileMove(p, prefs, dialogs, false);
  expectConsistent({"work", "home", "lab"});
  EXPECT_EQ(p.selected, 1);
  EXPECT_EQ(p.current, 1);  // "home" is still in use
  profileSelect(p, 2);
  profileMove(p, prefs, dialogs, true);
  expectConsistent({"work", "lab", "home"});
  EXPECT_EQ(p.current, 2);
}

TEST_F(Profiles, UseAndSwitchLoadTheSelectedProfile) {
  store({"home", "work"}, 0);
  // Use targets index 1 and Switch targets index 0. After Use has set the profile in use to 1,
  // Switch therefore makes a real change.
  for (bool viaSwitch : {false, true}) {
    SCOPED_TRACE(viaSwitch ? "Switch" : "Use");
    dialogs.shown.clear();
    profileSelect(p, -1);
    auto run = [&] {
      return viaSwitch ? profileSwitch(p, d, prefs, dialogs) : profileUse(p, d, prefs, dialogs);
    };
    EXPECT_FALSE(run());
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{"You must first create at least one profile."});

    const int target = viaSwitch ? 0 : 1;
    profileSelect(p, target);
    EXPECT_TRUE(run());
    const std::string name = p.names[static_cast<std::size_t>(target)];
    EXPECT_EQ(prefsIntOr(prefs, "currentprofile", -1), target);
    EXPECT_EQ(d.profileName, name);
    EXPECT_EQ(currentSettings(prefs), settingsFor(name));
    EXPECT_EQ(d.address, "host-" + name);
    EXPECT_EQ(d.user, "user-" + name);
    EXPECT_EQ(d.password.held, "pw-" + name);
    // The loaded password is held masked.
    EXPECT_TRUE(d.password.masked);
    EXPECT_TRUE(d.remember);
  }
}

TEST_F(Profiles, AutoLanIsSelectedOrCreatedWithoutAsking) {
  store({"home", "AutoLAN", "lab"}, 0);
  // Overwriting AutoLAN's stored location shows that selection copies it into both the dialog and
  // defaultdesktop.
  prefsSetString(prefs, "vdlocation1", "192.168.0.5");
  p.selected = -1;
  EXPECT_TRUE(profileSelectAutoLan(p, d, prefs));
  EXPECT_EQ(p.current, 1);
  EXPECT_EQ(p.selected, 1);
  EXPECT_EQ(d.profileName, "AutoLAN");
  EXPECT_EQ(d.address, "192.168.0.5");
  EXPECT_EQ(prefsStringOr(prefs, "defaultdesktop", ""), "192.168.0.5");

  // Resets the store so that store() writes a list without AutoLAN. AutoLAN is inserted after
  // selection 0 and becomes index 1, "lab" shifts to 2, and no dialog is shown.
  prefs = PrefsStore{};
  store({"home", "lab"}, 1);
  profileSelect(p, 0);
  EXPECT_TRUE(profileSelectAutoLan(p, d, prefs));
  expectConsistent({"home", "AutoLAN", "lab"});
  EXPECT_EQ(p.current, 1);
  EXPECT_EQ(d.profileName, "AutoLAN");
  EXPECT_TRUE(dialogs.shown.empty());

  // A full list without it: nothing is overwritten.
  Names full;
  // A full list has no room for AutoLAN. The call returns false, and the list and the position in
  // use, 4, stay unchanged.
  for (int i = 0; i < 100; ++i) full.push_back("p" + std::to_string(i));
  prefs = PrefsStore{};
  store(full, 4);
  EXPECT_FALSE(profileSelectAutoLan(p, d, prefs));
  expectConsistent(full);
  EXPECT_EQ(p.current, 4);
}

}  // namespace
}  // namespace nuvro
