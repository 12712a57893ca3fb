#include "share/share_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/prefs.h"
#include "share/viewers_form.h"

namespace nuvro {
namespace {

TEST(ShareOptions, AbsentKeysLoadTheirDefaults) {
  PrefsStore prefs;
  ShareOptionsState s;
  s.autoDetectLan = false;  // not what a fresh load must show
  s.usingDib = true;
  s.computerName = "stale";
  shareOptionsLoad(s, prefs);
  EXPECT_FALSE(s.autoShare);
  EXPECT_FALSE(s.autoDetectWan);
  EXPECT_TRUE(s.autoDetectLan);
  EXPECT_TRUE(s.showFirstUser);
  EXPECT_TRUE(s.localMousePriority);
  EXPECT_FALSE(s.usingDib);
  EXPECT_EQ(s.wanUserName, "");
  EXPECT_EQ(s.wanPassword, "");
  EXPECT_EQ(s.computerName, "");
}

TEST(ShareOptions, SaveWritesEveryKeyAndALoadReadsThemBack) {
  PrefsStore prefs;
  ShareOptionsState s;
  s.autoShare = true;
  s.autoDetectWan = true;
  s.autoDetectLan = false;
  s.showFirstUser = false;
  s.localMousePriority = false;
  s.usingDib = true;
  s.wanUserName = "carol";
  s.wanPassword = "pw";
  s.computerName = "den";
  shareOptionsSave(s, prefs);
  const std::vector<std::pair<const char*, int>> ints{
      {"autoshare", 1},     {"autodetectwan", 1},         {"autodetectlan", 0},
      {"showfirstuser", 0}, {"localhasmousepriority", 0}, {"usingdib", 1}};
  for (const auto& [key, value] : ints) {
    EXPECT_TRUE(prefsExists(prefs, key)) << key;
    EXPECT_EQ(prefsIntOr(prefs, key, -1), value) << key;
  }
  EXPECT_EQ(prefsStringOr(prefs, "registeredusernameWAN", "?"), "carol");
  EXPECT_EQ(prefsStringOr(prefs, "registeredpasswordWAN", "?"), "pw");
  EXPECT_EQ(prefsStringOr(prefs, "computernameb", "?"), "den");

  ShareOptionsState back;
  shareOptionsLoad(back, prefs);
  for (const auto& b : kShareOptionBoxes) EXPECT_EQ(back.*b.field, s.*b.field) << b.key->name;
  EXPECT_EQ(back.wanUserName, "carol");
  EXPECT_EQ(back.computerName, "den");
}

TEST(ShareOptions, CancelPutsBackWhatIsStored) {
  PrefsStore prefs;
  prefsSetInt(prefs, "usingdib", 1);
  prefsSetString(prefs, "computernameb", "den");
  ShareOptionsState s;
  shareOptionsLoad(s, prefs);
  s.usingDib = false;
  s.autoShare = true;
  s.computerName = "edited";
  shareOptionsLoad(s, prefs);  // "Cancel"
  EXPECT_TRUE(s.usingDib);
  EXPECT_FALSE(s.autoShare);
  EXPECT_EQ(s.computerName, "den");
  EXPECT_FALSE(prefsExists(prefs, "autoshare"));  // nothing written by a cancel
}

// Changes are measured against what was stored, defaults included, so that
// LAN detection and the screen back end are only touched when they move.
TEST(ShareOptions, SaveReportsWhatChanged) {
  struct Case {
    const char* name;
    int storedLan;  // -1: key absent (default 1)
    int storedDib;  // -1: key absent (default 0)
    bool lan, dib;
    bool lanChanged, dibChanged;
  };
  const Case cases[] = {
      {"defaults kept", -1, -1, true, false, false, false},
      {"lan switched off from default", -1, -1, false, false, true, false},
      {"dib switched on from default", -1, -1, true, true, false, true},
      {"both switched back", 0, 1, true, false, true, true},
      {"stored values kept", 0, 1, false, true, false, false},
  };
  for (const Case& c : cases) {
    PrefsStore prefs;
    if (c.storedLan >= 0) prefsSetInt(prefs, "autodetectlan", c.storedLan);
    if (c.storedDib >= 0) prefsSetInt(prefs, "usingdib", c.storedDib);
    ShareOptionsState s;
    shareOptionsLoad(s, prefs);
    s.autoDetectLan = c.lan;
    s.usingDib = c.dib;
    const ShareOptionsSaved r = shareOptionsSave(s, prefs);
    EXPECT_EQ(r.autoDetectLan, c.lan) << c.name;
    EXPECT_EQ(r.usingDib, c.dib) << c.name;
    EXPECT_EQ(r.autodetectLanChanged, c.lanChanged) << c.name;
    EXPECT_EQ(r.usingDibChanged, c.dibChanged) << c.name;
    // A second save of the same state changes nothing.
    const ShareOptionsSaved again = shareOptionsSave(s, prefs);
    EXPECT_FALSE(again.autodetectLanChanged) << c.name;
    EXPECT_FALSE(again.usingDibChanged) << c.name;
  }
}

TEST(ConnectionOptions, PrepareWritesOnlyTheMissingKeysWithTheirDefaults) {
  PrefsStore prefs;
  prefsSetInt(prefs, "useencryptionin", 0);
  connectionOptionsPrepare(prefs);
  EXPECT_EQ(prefsIntOr(prefs, "verifypacketsout", -1), 1);
  EXPECT_EQ(prefsIntOr(prefs, "verifypacketsin", -1), 1);
  EXPECT_EQ(prefsIntOr(prefs, "useencryptionout", -1), 1);
  EXPECT_EQ(prefsIntOr(prefs, "useencryptionin", -1), 0);  // kept
  EXPECT_EQ(prefsIntOr(prefs, "pausedisplay", -1), 0);
  for (const auto& b : kConnectionOptionBoxes) EXPECT_TRUE(prefsHas(prefs, *b.key)) << b.key->name;

  ConnectionOptionsState s;
  connectionOptionsLoad(s, prefs);
  EXPECT_TRUE(s.verifyOut);
  EXPECT_FALSE(s.encryptIn);
  EXPECT_FALSE(s.pauseDisplay);
}

TEST(ConnectionOptions, OkSavesTheFiveKeysAndCancelRestores) {
  PrefsStore prefs;
  connectionOptionsPrepare(prefs);
  ConnectionOptionsState s;
  connectionOptionsLoad(s, prefs);
  s.verifyIn = false;
  s.pauseDisplay = true;
  connectionOptionsSave(s, prefs);
  EXPECT_EQ(prefsIntOr(prefs, "verifypacketsin", -1), 0);
  EXPECT_EQ(prefsIntOr(prefs, "pausedisplay", -1), 1);
  EXPECT_EQ(prefsIntOr(prefs, "verifypacketsout", -1), 1);

  s.encryptOut = false;  // edited, then cancelled
  connectionOptionsLoad(s, prefs);
  EXPECT_TRUE(s.encryptOut);
  EXPECT_FALSE(s.verifyIn);
  EXPECT_EQ(prefsIntOr(prefs, "useencryptionout", -1), 1);
}

TEST(ConnectionOptions, NoteAndLabelsAreTheWindowsOwnTexts) {
  EXPECT_STREQ(kConnectionOptionsNote,
               "* Note: Checking An Option Requires The Viewing Computer To Use That Feature If "
               "Not Already Chosen By Them.");
  EXPECT_STREQ(kConnectionOptionBoxes[0].label, "Verify Integrity of All Packets Outbound");
  EXPECT_STREQ(kConnectionOptionBoxes[4].label, "Pause Display of Desktop");
}

TEST(ViewersWindow, ListsProvenViewersInSlotOrderAndBlanksTheRest) {
  ViewersWindowState w;
  viewersWindowRefresh(w, {{5, "bob", "Direct (TCP)", ""},
                           {0, "", "Direct (TCP)", ""},  // not proven yet
                           {2, "alice", "Farlink Service", ""},
                           {8, "", "Direct (VPN)", ""}});
  EXPECT_EQ(w.rows[0].name, "alice");
  EXPECT_EQ(w.rows[0].type, "Farlink Service");
  EXPECT_EQ(w.rows[0].slot, 2);
  EXPECT_EQ(w.rows[1].name, "bob");
  EXPECT_EQ(w.rows[1].slot, 5);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(w.rows[i].buttonVisible) << i;
  for (std::size_t i = 2; i < kViewerRows; ++i) {
    EXPECT_EQ(w.rows[i].name, "") << i;
    EXPECT_EQ(w.rows[i].type, "") << i;
    EXPECT_FALSE(w.rows[i].buttonVisible) << i;
  }

  // A viewer that went away leaves no stale row behind.
  viewersWindowRefresh(w, {{5, "bob", "Direct (TCP)", ""}});
  EXPECT_EQ(w.rows[0].name, "bob");
  EXPECT_EQ(w.rows[1].name, "");
  EXPECT_FALSE(w.rows[1].buttonVisible);
}

TEST(ViewersWindow, DisconnectCallsBackWithTheRowsSlotOnly) {
  ViewersWindowState w;
  std::vector<int> asked;
  w.onDisconnect = [&asked](int slot) { asked.push_back(slot); };
  viewersWindowRefresh(w, {{3, "alice", "Direct (TCP)", ""}, {7, "bob", "Direct (VPN)", ""}});
  EXPECT_EQ(viewersWindowDisconnect(w, 1), 7);
  EXPECT_EQ(viewersWindowDisconnect(w, 2), -1);   // blank row: its button is hidden
  EXPECT_EQ(viewersWindowDisconnect(w, 99), -1);  // no such row
  EXPECT_EQ(asked, (std::vector<int>{7}));
}

TEST(ViewersWindow, NeverListsMoreThanTenRows) {
  ViewersWindowState w;
  std::vector<ViewerEntry> many;
  for (int slot = 11; slot >= 0; --slot)
    many.push_back({slot, "v" + std::to_string(slot), "Direct (TCP)", ""});
  viewersWindowRefresh(w, many);
  for (std::size_t i = 0; i < kViewerRows; ++i) EXPECT_EQ(w.rows[i].slot, static_cast<int>(i));
}

}  // namespace
}  // namespace nuvro
