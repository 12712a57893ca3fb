/*
 * Tests the share window's account editing and host fields against a prefs store and scripted
 * dialogs. The fixture owns the prefs, the account table, the dialogs and the window state. Each
 * test seeds accounts, or raw prefs, and then calls the window functions. It checks the table, the
 * window fields, the stored prefs and the exact dialog texts. ScriptedDialogs answers prompts and
 * questions from queued answers and records what it showed, so each refusal can be matched word
 * for word.
 */
#include "share/share_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/prefs.h"
#include "platform/dialogs.h"

namespace nuvro {
namespace {

using Kind = ScriptedDialogs::Kind;

class ShareWindow : public ::testing::Test {
 protected:
  ShareWindowEnv env() { return {table, prefs, dialogs}; }
  // Marks the table loaded, so shareWindowLoad shows these accounts instead of reading them from
  // prefs, as it does at 595.
  void withAccounts(std::vector<ShareAccount> accounts, int selected = 0) {
    table.accounts = std::move(accounts);
    table.selected = selected;
    table.loaded = true;
    shareWindowLoad(w, table, prefs);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& a : table.accounts) out.push_back(a.name);
    return out;
  }

  PrefsStore prefs;
  AccountTable table;
  ScriptedDialogs dialogs;
  ShareWindowState w;
};

// Accounts are stored under numbered keys from 0, with numberofusers as the count. With no
// defaultport stored, the port field shows 7000.
TEST_F(ShareWindow, ShowsTheSelectedAccountAndTheHostFields) {
  prefsSetInt(prefs, "numberofusers", 2);
  prefsSetString(prefs, "username0", "alice");
  prefsSetString(prefs, "password0", "a");
  prefsSetString(prefs, "username1", "bob");
  prefsSetString(prefs, "password1", "b");
  prefsSetInt(prefs, "useradministrator0", 1);
  prefsSetString(prefs, "computernameb", "den");
  shareWindowLoad(w, table, prefs);  // loads the table the first time
  EXPECT_EQ(names(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(w.passwordField, "a");
  EXPECT_TRUE(w.administratorBox);
  EXPECT_FALSE(w.disableBox);
  EXPECT_EQ(w.computerName, "den");
  EXPECT_EQ(w.port, "7000");

  EXPECT_EQ(shareAddressText(w), "Not Shared.");
  EXPECT_STREQ(shareButtonText(w), "Share");
  EXPECT_TRUE(shareHostFieldsEnabled(w));
  // While listening, the address replaces "Not Shared.", the button reads OK, and the host fields
  // are locked.
  w.listening = true;
  w.address = "192.168.1.5";
  EXPECT_EQ(shareAddressText(w), "192.168.1.5");
  EXPECT_STREQ(shareButtonText(w), "OK");
  EXPECT_FALSE(shareHostFieldsEnabled(w));
}

// Selecting another account first writes the window's password and administrator box into the
// account being left.
TEST_F(ShareWindow, SelectingKeepsTheEditsAndRefusesToLeaveAnEmptyPassword) {
  withAccounts({{"alice", "a", false, false}, {"bob", "b", false, true}});
  w.passwordField = "changed";
  w.administratorBox = true;
  ASSERT_TRUE(shareWindowSelect(w, env(), 1));
  EXPECT_EQ(table.accounts[0].password, "changed");
  EXPECT_TRUE(table.accounts[0].administrator);
  EXPECT_EQ(w.passwordField, "b");
  EXPECT_FALSE(w.administratorBox);
  EXPECT_TRUE(w.disableBox);

  w.passwordField.clear();
  // An empty password blocks leaving the account: the selection stays, one message is shown and
  // nothing is written back.
  EXPECT_FALSE(shareWindowSelect(w, env(), 0));
  EXPECT_EQ(table.selected, 1);
  EXPECT_EQ(dialogs.messages(),
            (std::vector<std::string>{"You must first supply a password for user \"bob\" ?"}));
  EXPECT_EQ(table.accounts[1].password, "b");  // nothing stored on refusal
}

// "a b" is refused with a message and the prompt is shown again. "ab" goes in after the selected
// account, alice at 0, and becomes the selection with blank fields.
TEST_F(ShareWindow, NewUserAsksForANameWithoutSpacesAndInsertsAfterTheSelection) {
  withAccounts({{"alice", "a", false, false}, {"carol", "c", false, false}});
  dialogs.promptAnswers = {std::string("a b"), std::string("ab")};
  shareWindowNewUser(w, env());
  EXPECT_EQ(names(), (std::vector<std::string>{"alice", "ab", "carol"}));
  EXPECT_EQ(table.selected, 1);
  EXPECT_EQ(w.passwordField, "");
  EXPECT_FALSE(w.administratorBox || w.disableBox);
  ASSERT_EQ(dialogs.shown.size(), 3u);
  EXPECT_EQ(dialogs.shown[0].kind, Kind::Prompt);
  EXPECT_EQ(dialogs.shown[0].text, "Name of New User:");
  EXPECT_EQ(dialogs.shown[1].text, "You can not include spaces in the username.");
  EXPECT_EQ(dialogs.shown[2].kind, Kind::Prompt);

  // The new account has no password yet: neither another new user nor
  // leaving it is allowed.
  shareWindowNewUser(w, env());
  // The selected account ab still has no password, so the second call is refused before anything
  // is added.
  EXPECT_EQ(dialogs.messages().back(), "You must first supply a password for user \"ab\" ?");
  EXPECT_EQ(table.accounts.size(), 3u);
}

TEST_F(ShareWindow, NewUserCancelledOrEmptyAddsNothing) {
  withAccounts({{"alice", "a", false, false}});
  // A cancelled prompt (nullopt) and an empty answer each add nothing.
  dialogs.promptAnswers = {std::nullopt, std::string("")};
  shareWindowNewUser(w, env());
  shareWindowNewUser(w, env());
  EXPECT_EQ(table.accounts.size(), 1u);
  // The proposed name is taken as it is.
  shareWindowNewUser(w, env());
  // With no scripted answer left, the account takes the prompt's proposed name "Unamed" as it
  // stands.
  EXPECT_EQ(names(), (std::vector<std::string>{"alice", "Unamed"}));
}

TEST_F(ShareWindow, NewUserRefusesATakenNameAndCutsALongOneBetweenCharacters) {
  withAccounts({{"alice", "a", false, false}});
  dialogs.promptAnswers = {std::string("alice")};
  shareWindowNewUser(w, env());
  EXPECT_EQ(names(), (std::vector<std::string>{"alice"}));
  EXPECT_EQ(dialogs.messages().back(),
            "There is already a user named \"alice\".  Choose another name.");

  // 22 Japanese characters are 66 bytes; the name keeps the 10 whole ones
  // that fit in 31 bytes, and the user is told.
  std::string japanese;
  for (int i = 0; i < 22; ++i) japanese += "\xE6\x97\xA5";  // U+65E5
  // Keeps the selected account's password non-empty, so the check before adding passes.
  w.passwordField = "a";
  dialogs.promptAnswers = {japanese};
  shareWindowNewUser(w, env());
  ASSERT_EQ(table.accounts.size(), 2u);
  // 30 bytes is 10 whole 3-byte characters; cutting at 31 bytes would split the 11th character.
  EXPECT_EQ(table.accounts[1].name, japanese.substr(0, 30));
  EXPECT_NE(dialogs.messages().back().find("has been cut to \"" + japanese.substr(0, 30) + "\""),
            std::string::npos)
      << dialogs.messages().back();
}

// With no accounts there is no selection whose password must be checked, so only the prompt
// appears.
TEST_F(ShareWindow, TheFirstAccountNeedsNoPasswordCheck) {
  withAccounts({});
  dialogs.promptAnswers = {std::string("first")};
  shareWindowNewUser(w, env());
  EXPECT_EQ(names(), (std::vector<std::string>{"first"}));
  EXPECT_TRUE(dialogs.messages().empty());
}

// Starts from 98 accounts with the last one selected. Each added account is selected with an empty
// password, so the field is filled before the next call; otherwise the second add would be
// refused.
TEST_F(ShareWindow, TheHundredthAccountIsTheLast) {
  std::vector<ShareAccount> many;
  for (int i = 0; i < 98; ++i) many.push_back({"u" + std::to_string(i), "pw", false, false});
  withAccounts(std::move(many), 97);
  for (int i = 0; i < 2; ++i) {
    dialogs.promptAnswers = {std::string("x") + std::to_string(i)};
    shareWindowNewUser(w, env());
    w.passwordField = "pw";
  }
  EXPECT_EQ(table.accounts.size(), 100u);
  EXPECT_TRUE(dialogs.messages().empty());
  // The limit message is the only dialog shown, so the 100-user check comes before any prompt.
  shareWindowNewUser(w, env());
  EXPECT_EQ(table.accounts.size(), 100u);
  EXPECT_EQ(dialogs.messages(),
            (std::vector<std::string>{
                "You can only have 100 users.  You will have to delete a user first."}));
}

// The answers are No, then Yes, Yes. Declining keeps carol. Accepting removes her and selects bob,
// the account before.
TEST_F(ShareWindow, DeleteAsksAndSelectsTheAccountBefore) {
  withAccounts(
      {{"alice", "a", false, false}, {"bob", "b", false, false}, {"carol", "c", true, false}}, 2);
  dialogs.questionAnswers = {kAnswerNo, kAnswerYes, kAnswerYes};
  shareWindowDeleteUser(w, env());
  EXPECT_EQ(table.accounts.size(), 3u);
  EXPECT_EQ(dialogs.shown[0].kind, Kind::Question);
  EXPECT_EQ(dialogs.shown[0].text, "Are you sure you want to delete user \"carol\" ?");

  shareWindowDeleteUser(w, env());
  EXPECT_EQ(names(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(table.selected, 1);
  EXPECT_EQ(w.passwordField, "b");

  table.selected = 0;
  // Reloads the window after the selection moves to 0, so the fields show alice before her
  // deletion.
  shareWindowLoad(w, table, prefs);
  shareWindowDeleteUser(w, env());  // the first: the new first is selected
  EXPECT_EQ(names(), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(table.selected, 0);
  EXPECT_EQ(w.passwordField, "b");
}

// Moving up from the top is refused with a message. Moving down swaps the two accounts with their
// flags, keeps the moved account selected, and rewrites the numbered prefs.
TEST_F(ShareWindow, MovesSwapNeighboursKeepTheSelectionAndSave) {
  withAccounts({{"alice", "a", true, false}, {"bob", "b", false, true}}, 0);
  shareWindowMove(w, env(), true);
  EXPECT_EQ(dialogs.messages(), (std::vector<std::string>{"Already at top of list."}));
  shareWindowMove(w, env(), false);
  EXPECT_EQ(names(), (std::vector<std::string>{"bob", "alice"}));
  EXPECT_EQ(table.selected, 1);
  EXPECT_TRUE(table.accounts[1].administrator);
  EXPECT_TRUE(table.accounts[0].disabled);
  std::string s;
  EXPECT_EQ(prefsGetString(prefs, "username0", s), "bob");
  EXPECT_EQ(prefsGetString(prefs, "username1", s), "alice");
  shareWindowMove(w, env(), false);
  EXPECT_EQ(dialogs.messages().back(), "Already at bottom of list.");
}

TEST_F(ShareWindow, SaveStoresTheFieldsAndMendsThePort) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  // An empty port and "0123" both become 7000; "8080" is kept. The window field shows what was
  // stored.
  for (const Case& c : {Case{"", "7000"}, Case{"0123", "7000"}, Case{"8080", "8080"}}) {
    withAccounts({{"alice", "a", false, false}});
    w.port = c.typed;
    w.computerName = "den";
    w.passwordField = "new";
    shareWindowSave(w, env());
    std::string s;
    EXPECT_EQ(prefsGetString(prefs, "defaultport", s), c.stored) << c.typed;
    EXPECT_EQ(w.port, c.stored);
    EXPECT_EQ(prefsGetString(prefs, "computernameb", s), "den");
    EXPECT_EQ(prefsGetString(prefs, "password0", s), "new");
  }
}

// The checks run in order: computer name, at least one user, then a password for the selected
// account. Each refusal shows one message and saves nothing.
TEST_F(ShareWindow, ShareButtonChecksBeforeSharingStarts) {
  withAccounts({});
  EXPECT_EQ(shareWindowShareButton(w, env()), ShareButtonResult::Refused);
  w.computerName = "den";
  EXPECT_EQ(shareWindowShareButton(w, env()), ShareButtonResult::Refused);
  withAccounts({{"alice", "", false, false}});
  w.computerName = "den";
  EXPECT_EQ(shareWindowShareButton(w, env()), ShareButtonResult::Refused);
  EXPECT_EQ(dialogs.messages(),
            (std::vector<std::string>{"Please give this computer a name before sharing.",
                                      "You must first create at least one user.",
                                      "You must first supply a password for user \"alice\" ?"}));
  EXPECT_FALSE(prefsExists(prefs, "numberofusers"));  // nothing saved while refused

  w.passwordField = "a";
  EXPECT_EQ(shareWindowShareButton(w, env()), ShareButtonResult::StartSharing);
  EXPECT_EQ(prefsIntOr(prefs, "numberofusers", 0), 1);

  // While sharing the button only saves; the checks no longer apply.
  w.listening = true;
  w.computerName.clear();
  EXPECT_EQ(shareWindowShareButton(w, env()), ShareButtonResult::Saved);
  EXPECT_EQ(dialogs.messages().size(), 3u);
}

TEST_F(ShareWindow, FieldsAcceptOnlyTheirCharacters) {
  // Spaces, tabs, control bytes and bytes above 127 are dropped; length is capped at
  // kMaxAccountText. The port filter keeps at most five digits.
  EXPECT_EQ(sharePasswordFilter(std::string("a b\tc\x01") + "d\xe9!"), "abcd!");
  EXPECT_EQ(sharePasswordFilter(std::string(40, 'x')).size(), kMaxAccountText);
  EXPECT_EQ(sharePortFilter("12a3-4 5"), "12345");
  EXPECT_EQ(sharePortFilter("1234567"), "12345");
}

// Under the edit lock, select, new and delete change nothing and show no dialog, even with answers
// queued. Unlocking restores selection.
TEST_F(ShareWindow, ANonAdministratorViewerCannotEditTheAccounts) {
  withAccounts({{"alice", "a", false, false}, {"bob", "b", false, false}});
  shareWindowSetEditLock(w, true);
  EXPECT_FALSE(shareAccountControlsEnabled(w));
  dialogs.questionAnswers = {kAnswerYes};
  dialogs.promptAnswers = {std::string("intruder")};
  EXPECT_FALSE(shareWindowSelect(w, env(), 1));
  shareWindowNewUser(w, env());
  shareWindowDeleteUser(w, env());
  EXPECT_EQ(names(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_TRUE(dialogs.shown.empty());
  shareWindowSetEditLock(w, false);
  EXPECT_TRUE(shareAccountControlsEnabled(w));
  EXPECT_TRUE(shareWindowSelect(w, env(), 1));
}

}  // namespace
}  // namespace nuvro
