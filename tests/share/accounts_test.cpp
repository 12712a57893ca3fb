/*
 * Tests the account and proof logic that viewers use to log in to a shared desktop. The tests
 * cover the challenge text, the MD5 proof, and name and password rules in the account table. They
 * also cover storing accounts in preferences, the host-side proof check with its failure limit,
 * the lock on administrator editing, and temporary one-time accounts. viewerProof computes the
 * proof a viewer would send independently of the module, so the host's checks are compared against
 * an outside result. Tables built by tableOf are marked loaded, as accountsLoad leaves them.
 */
#include "share/accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/prefs.h"
#include "platform/clock.h"
#include "wire/crypto.h"

namespace nuvro {
namespace {

// Writes each digest byte as two lowercase hex digits, high nibble first, so a byte 0x5a becomes
// "5a" and a 16-byte digest becomes 32 characters.
std::string hex(const Md5Sum& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : d) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Sat Dec 5 09:05:03 2026: a single-digit day shows the leading zero.
std::tm fixedTime() {
  // Zero-initialised so the unset fields are zero; tm_mon counts from 0 (11 is December) and
  // tm_year from 1900 (126 is 2026).
  std::tm t{};
  t.tm_wday = 6;
  t.tm_mon = 11;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  t.tm_year = 126;
  return t;
}

// The 24-character date, a newline at index 24, then the clock value 123456 from index 25; the
// challengeText test checks that fixedTime() with 123456 yields exactly this.
const std::string kChallenge = "Sat Dec 05 09:05:03 2026\n123456";

// The proof a viewer sends, computed here without the code under test.
std::string viewerProof(const std::string& challenge, const std::string& name,
                        const std::string& password) {
  // The hashed input is challenge, then name, then the password cut or zero-padded to exactly 16
  // bytes; "pw" contributes 'p', 'w' and fourteen zero bytes.
  std::string in = challenge + name;
  std::string pw = password.substr(0, 16);
  pw.resize(16, '\0');
  in += pw;
  const Md5Sum d = md5Digest(in.data(), in.size());
  std::string text;
  // The text ends at the first zero byte of the digest, so a digest starting with zero gives an
  // empty proof and one whose fourth byte is zero gives three bytes.
  for (auto b : d) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return text;
}

// Builds a table as if it had already been read from preferences.
AccountTable tableOf(std::vector<ShareAccount> accounts) {
  AccountTable t;
  t.accounts = std::move(accounts);
  t.loaded = true;
  return t;
}

TEST(Challenge, HasTheAsctimeLayoutThenTheMillisecondClock) {
  EXPECT_EQ(challengeText(fixedTime(), 123456), kChallenge);

  // With the clock at 4242 the challenge is the 25-byte date line plus the four digits "4242",
  // which is why the length is 29.
  ManualClock clock(4242);
  const std::string c = challengeCreate(clock);
  ASSERT_EQ(c.size(), 25u + 4u);
  EXPECT_EQ(c[24], '\n');
  EXPECT_EQ(c.substr(25), "4242");
  EXPECT_EQ(c[3], ' ');
  EXPECT_EQ(c[7], ' ');
  EXPECT_NE(c[8], ' ');  // the day has a leading zero, never a blank
}

TEST(Challenge, HostChallengeLeavesNoEnabledAccountAShortProof) {
  // Under the plain challenge v358's proof is empty (its digest starts with
  // zero) and u161's is three bytes long.
  AccountTable t = tableOf(
      {{"alice", "one", false, false}, {"v358", "pw", false, false}, {"u161", "pw", false, false}});
  // Precondition for the rest of the test: under the plain challenge this account's proof really
  // is empty.
  ASSERT_EQ(viewerProof(kChallenge, "v358", "pw"), "");
  PrefsStore prefs;
  HostAuth plain;
  hostAuthBegin(plain, kChallenge, "");
  // With the plain challenge, an empty proof is accepted, because it matches v358's empty proof.
  EXPECT_TRUE(hostCheckProof(plain, t, prefs, "")) << "the weakness being avoided";

  // The asserts that follow show that challengeFor keeps the date prefix and changes only the
  // clock suffix. It does so until every enabled account's proof is at least kMinProofText bytes
  // long.
  const std::string c = challengeFor(t, fixedTime(), 123456);
  EXPECT_NE(c, kChallenge);
  EXPECT_EQ(c.substr(0, 25), kChallenge.substr(0, 25));  // only the clock part moves
  for (const auto& a : t.accounts)
    EXPECT_GE(viewerProof(c, a.name, a.password).size(), kMinProofText) << a.name;
  HostAuth chosen;
  hostAuthBegin(chosen, c, "");
  // Under the chosen challenge, an empty proof no longer matches any account.
  EXPECT_FALSE(hostCheckProof(chosen, t, prefs, ""));
  EXPECT_TRUE(hostCheckProof(chosen, t, prefs, viewerProof(c, "v358", "pw")));

  // Disabled accounts never match, so they do not constrain the challenge.
  t.accounts[1].disabled = true;
  // With both short-proof accounts disabled, only alice is left to satisfy, and her proof under
  // the plain challenge is long enough, so the clock value 123456 is kept.
  t.accounts[2].disabled = true;
  EXPECT_EQ(challengeFor(t, fixedTime(), 123456), kChallenge);
}

TEST(Proof, KnownAnswersOverChallengeNameAndSixteenPasswordBytes) {
  struct Case {
    const char* name;
    const char* password;
    const char* digest;
  };
  // The last two cases share one digest because only the first 16 password bytes are hashed.
  const Case cases[] = {
      {"alice", "secret", "854ae6aba0ea86d0d06bc28da2dce717"},                 // zero padded
      {"bob", "0123456789abcdef", "7a58ed7167802f219f40de0e16f4d7c4"},         // exactly 16
      {"bob", "0123456789abcdefIGNORED", "7a58ed7167802f219f40de0e16f4d7c4"},  // cut
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(proofCompute(kChallenge, c.name, sharedPasswordFrom(c.password))), c.digest)
        << c.name << "/" << c.password;
  }
}

TEST(Proof, TravelsAndComparesOnlyUpToTheFirstZeroByte) {
  // This digest is 57 7d d8 00 88 ...: three bytes go on the wire.
  const Md5Sum d = proofCompute(kChallenge, "u161", sharedPasswordFrom("pw"));
  // The fourth digest byte is zero, so only the three bytes before it are the proof text.
  ASSERT_EQ(hex(d), "577dd80088a357ae13fe1f01913b90f9");
  EXPECT_EQ(proofText(d), "\x57\x7d\xd8");
  EXPECT_TRUE(proofMatches(d, "\x57\x7d\xd8"));
  // Bytes after a zero in what arrived do not count either.
  EXPECT_TRUE(proofMatches(d, std::string("\x57\x7d\xd8\0garbage", 11)));
  EXPECT_FALSE(proofMatches(d, "\x57\x7d"));
  // An extra byte where the digest has its zero fails, so the match is not just a prefix test.
  EXPECT_FALSE(proofMatches(d, "\x57\x7d\xd8\x88"));
  EXPECT_FALSE(proofMatches(d, ""));
}

TEST(AccountUpsert, RefusesBadNamesAndPasswordsWithTheirReason) {
  // Exactly kMaxAccountText is allowed; the cases add one character to go over the limit. The
  // password cases refuse space, tab and non-ASCII bytes but accept punctuation, and a missing
  // password is allowed.
  const std::string longest(kMaxAccountText, 'a');
  const struct {
    std::string name;
    std::optional<std::string> password;
    AccountRefusal why;
  } cases[] = {
      {"", "pw", AccountRefusal::kNameEmpty},
      {"ann b", "pw", AccountRefusal::kNameHasSpace},
      {"ann\tb", "pw", AccountRefusal::kNameHasSpace},
      {longest + "a", "pw", AccountRefusal::kNameTooLong},
      {"ann", "", AccountRefusal::kPasswordEmpty},
      {"ann", longest + "a", AccountRefusal::kPasswordTooLong},
      {"ann", "pass word", AccountRefusal::kPasswordCharacter},
      {"ann", "p\xC3\xA4ss", AccountRefusal::kPasswordCharacter},  // UTF-8 a-umlaut
      {"ann", "tab\there", AccountRefusal::kPasswordCharacter},
      {longest, longest, AccountRefusal::kNone},
      {"ann", "!~#", AccountRefusal::kNone},
      {"ann", std::nullopt, AccountRefusal::kNone},
  };
  for (const auto& c : cases) {
    AccountTable t;
    const AccountUpsert r = accountsUpsert(t, c.name, c.password);
    EXPECT_EQ(r.refusal, c.why) << c.name << " / " << c.password.value_or("(none)");
    // A refused upsert leaves the table empty, and an accepted one adds exactly one account.
    EXPECT_EQ(t.accounts.size(), c.why == AccountRefusal::kNone ? 1u : 0u) << c.name;
    // Refusal text is empty only when there is no refusal.
    EXPECT_EQ(accountRefusalText(r.refusal).empty(), c.why == AccountRefusal::kNone);
  }
}

TEST(AccountUpsert, ANameAlreadyThereIsUpdatedNeverAddedTwice) {
  AccountTable t;
  t.accounts = {{"ann", "one", true, false}, {"bob", "two", false, true}};
  AccountUpsert r = accountsUpsert(t, "bob", "three");
  EXPECT_FALSE(r.created);
  EXPECT_EQ(r.index, 1);
  ASSERT_EQ(t.accounts.size(), 2u);
  EXPECT_EQ(t.accounts[1].password, "three");
  // Updating an existing name keeps its administrator and disabled flags.
  EXPECT_TRUE(t.accounts[1].disabled) << "only the password changes";

  // A missing password on an existing name keeps the stored password.
  r = accountsUpsert(t, "ann", std::nullopt);  // the editor's New User of an existing name
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(t.accounts[0].password, "one");

  // The fourth argument is the insert position: cat goes to index 1, bob moves to index 2, and
  // selected follows the new account.
  r = accountsUpsert(t, "cat", "four", 1);
  EXPECT_TRUE(r.created);
  EXPECT_EQ(r.index, 1);
  EXPECT_EQ(t.selected, 1);
  EXPECT_EQ(t.accounts[1].name, "cat");
  EXPECT_EQ(t.accounts[2].name, "bob");
}

TEST(AccountUpsert, AFullTableTakesNoNewAccountButStillUpdates) {
  AccountTable t;
  for (std::size_t i = 0; i < kMaxAccounts; ++i)
    t.accounts.push_back({"u" + std::to_string(i), "pw", false, false});
  // A full table refuses only new names; updates to existing names still succeed.
  EXPECT_EQ(accountsUpsert(t, "new", "pw").refusal, AccountRefusal::kTableFull);
  EXPECT_EQ(accountsUpsert(t, "u7", "other").refusal, AccountRefusal::kNone);
  EXPECT_EQ(t.accounts[7].password, "other");
  EXPECT_EQ(t.accounts.size(), kMaxAccounts);
}

TEST(AccountStore, SavesAndLoadsEveryFieldThroughThePreferencesFile) {
  AccountTable t = tableOf({{"alice", "secret", true, false},
                            {"bob", "007", false, true},
                            {"carol", "", false, false},  // empty, but not last: kept
                            {"dave", "0123456789abcdefghijklmnopqrstu", false, false}});
  PrefsStore prefs;
  accountsSave(t, prefs);

  std::string s;
  // Keys are numbered from 0, so "username1" and "password1" hold bob's entry, and flags are
  // stored as the int 1.
  EXPECT_EQ(prefsIntOr(prefs, "numberofusers", -1), 4);
  EXPECT_EQ(prefsGetString(prefs, "username1", s), "bob");
  EXPECT_EQ(prefsGetString(prefs, "password1", s), "007");
  EXPECT_EQ(prefsIntOr(prefs, "useradministrator0", -1), 1);
  EXPECT_EQ(prefsIntOr(prefs, "userdisable1", -1), 1);

  PrefsStore reread;
  // Round-trips through the serialised preference bytes, so every field survives the file format
  // as well as the store.
  prefsLoadFromBytes(reread, prefsSaveToBytes(prefs));
  AccountTable back;
  accountsLoad(back, reread);
  ASSERT_EQ(back.accounts.size(), t.accounts.size());
  for (std::size_t i = 0; i < t.accounts.size(); ++i) {
    EXPECT_EQ(back.accounts[i].name, t.accounts[i].name) << i;
    EXPECT_EQ(back.accounts[i].password, t.accounts[i].password) << i;
    EXPECT_EQ(back.accounts[i].administrator, t.accounts[i].administrator) << i;
    EXPECT_EQ(back.accounts[i].disabled, t.accounts[i].disabled) << i;
  }
  EXPECT_TRUE(back.loaded);
  // After a load, selected is reset to the first account.
  EXPECT_EQ(back.selected, 0);
}

TEST(AccountStore, SaveDropsOnlyALastAccountWithoutPassword) {
  AccountTable t = tableOf({{"alice", "a", false, false}, {"new", "", false, false}});
  t.selected = 1;
  PrefsStore prefs;
  accountsSave(t, prefs);
  // The trailing account with an empty password is removed and selected is pulled back from 1 to
  // 0, so it still points inside the table.
  ASSERT_EQ(t.accounts.size(), 1u);
  EXPECT_EQ(t.selected, 0);
  EXPECT_EQ(prefsIntOr(prefs, "numberofusers", -1), 1);
  // One pass only: the account before it keeps its place even if also empty.
  t = tableOf({{"alice", "", false, false}, {"new", "", false, false}});
  accountsSave(t, prefs);
  EXPECT_EQ(t.accounts.size(), 1u);
}

TEST(AccountStore, LoadKeepsTheStoredCountWithinTheTable) {
  for (int stored : {-3, 0, 100, 250}) {
    PrefsStore prefs;
    prefsSetInt(prefs, "numberofusers", stored);
    AccountTable t;
    accountsLoad(t, prefs);
    // The stored count is clamped to 0..100: -3 loads none, and 250 loads 100.
    EXPECT_EQ(static_cast<int>(t.accounts.size()), std::clamp(stored, 0, 100)) << stored;
  }
}

TEST(AccountStore, EnsureLoadedReadsOnlyOnce) {
  PrefsStore prefs;
  prefsSetInt(prefs, "numberofusers", 1);
  prefsSetString(prefs, "username0", "alice");
  AccountTable t;
  accountsEnsureLoaded(t, prefs);
  ASSERT_EQ(t.accounts.size(), 1u);
  t.accounts[0].name = "edited";
  // The table is already loaded, so the second call does not reread preferences and the edit
  // survives.
  accountsEnsureLoaded(t, prefs);
  EXPECT_EQ(t.accounts[0].name, "edited");
}

class HostCheck : public ::testing::Test {
 protected:
  // Each case gets a fresh HostAuth with "provisional" as the third argument. The fixture's prefs
  // persist for the whole test, so the "desktopusername" key written by a check can be inspected.
  HostAuth begin(const std::string& challenge = kChallenge) {
    HostAuth a;
    hostAuthBegin(a, challenge, "provisional");
    return a;
  }
  PrefsStore prefs;
};

TEST_F(HostCheck, FirstEnabledMatchingAccountWins) {
  const AccountTable t = tableOf({{"alice", "one", false, false},
                                  {"bob", "two", false, true},  // disabled
                                  {"bob", "two", true, false},  // first enabled "bob"
                                  {"bob", "two", false, false}});
  struct Case {
    const char* name;
    const char* password;
    bool accepted;
    bool administrator;
  };
  const Case cases[] = {
      {"alice", "one", true, false},
      {"bob", "two", true, true},  // the disabled one is skipped, the admin one recorded
      {"alice", "two", false, false},
      {"carol", "one", false, false},
  };
  for (const Case& c : cases) {
    HostAuth a = begin();
    EXPECT_EQ(hostCheckProof(a, t, prefs, viewerProof(kChallenge, c.name, c.password)), c.accepted)
        << c.name;
    EXPECT_EQ(a.authenticated, c.accepted);
    if (!c.accepted) {
      // Each rejected case starts from a fresh HostAuth, so the failure count is exactly 1.
      EXPECT_EQ(a.failedProofs, 1);
      continue;
    }
    EXPECT_EQ(a.peerName, c.name);
    EXPECT_EQ(a.peerAdministrator, c.administrator) << c.name;
    EXPECT_EQ(a.sharedPassword, sharedPasswordFrom(c.password));
    std::string s;
    // A successful check records the proven name in the shared preferences.
    EXPECT_EQ(prefsGetString(prefs, "desktopusername", s), c.name);
  }
  // The first enabled "bob" is at index 2: index 1 is disabled, and the later duplicate is never
  // reached.
  EXPECT_EQ(accountsFindProof(t, kChallenge, viewerProof(kChallenge, "bob", "two")), 2u);
}

TEST_F(HostCheck, ADisabledAccountNeverMatches) {
  const AccountTable t = tableOf({{"alice", "right", false, true}});
  HostAuth a = begin();
  EXPECT_FALSE(hostCheckProof(a, t, prefs, viewerProof(kChallenge, "alice", "right")));
  // A rejected proof leaves the preference key unset.
  EXPECT_FALSE(prefsExists(prefs, "desktopusername"));
}

TEST_F(HostCheck, OnlyTheFirstSixteenPasswordBytesMatter) {
  // The host password is longer than 16 bytes; the viewer passwords below match or differ only
  // within those first 16 bytes.
  const AccountTable t = tableOf({{"alice", "0123456789abcdef-host", false, false}});
  HostAuth a = begin();
  EXPECT_TRUE(hostCheckProof(a, t, prefs, viewerProof(kChallenge, "alice", "0123456789abcdef")));
  HostAuth b = begin();
  EXPECT_TRUE(
      hostCheckProof(b, t, prefs, viewerProof(kChallenge, "alice", "0123456789abcdef-other")));
  EXPECT_EQ(b.sharedPassword, sharedPasswordFrom("0123456789abcdef"));
  HostAuth c = begin();
  // Fifteen bytes pad with a zero where the host has 'f', so the proof differs.
  EXPECT_FALSE(hostCheckProof(c, t, prefs, viewerProof(kChallenge, "alice", "0123456789abcde")));
}

TEST_F(HostCheck, TheFourthFailureClosesTheConnection) {
  const AccountTable t = tableOf({{"alice", "right", false, false}});
  HostAuth a = begin();
  const std::string wrong = viewerProof(kChallenge, "alice", "wrong");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(hostCheckProof(a, t, prefs, wrong));
    EXPECT_EQ(a.failedProofs, i);
    // Up to three failures leave the connection open.
    EXPECT_FALSE(a.closeRequested) << i;
  }
  // A success in between does not forgive the earlier failures.
  EXPECT_TRUE(hostCheckProof(a, t, prefs, viewerProof(kChallenge, "alice", "right")));
  // failedProofs stays at 3 across the success, so this fourth failure closes the connection and
  // clears authenticated.
  EXPECT_FALSE(hostCheckProof(a, t, prefs, wrong));
  EXPECT_FALSE(a.authenticated);
  EXPECT_TRUE(a.closeRequested);
  // Once closing, even the right proof is not tried.
  EXPECT_FALSE(hostCheckProof(a, t, prefs, viewerProof(kChallenge, "alice", "right")));
}

TEST_F(HostCheck, EachConnectionAnswersWithTheAccountItProved) {
  // Two viewers log in at once with different accounts; the second proof
  // overwrites "desktopusername", which must not leak into the first
  // connection's own proof.
  const AccountTable t =
      tableOf({{"alice", "alicepw", false, false}, {"bob", "bobpw", true, false}});
  const std::string challengeA = "Sat Dec 05 09:05:03 2026\n1";
  const std::string challengeB = "Sat Dec 05 09:05:03 2026\n2";
  HostAuth a = begin(challengeA);
  HostAuth b = begin(challengeB);
  ASSERT_TRUE(hostCheckProof(a, t, prefs, viewerProof(challengeA, "alice", "alicepw")));
  ASSERT_TRUE(hostCheckProof(b, t, prefs, viewerProof(challengeB, "bob", "bobpw")));
  std::string s;
  EXPECT_EQ(prefsGetString(prefs, "desktopusername", s), "bob");

  const std::string viewerChallenge = "Sat Dec 05 09:05:04 2026\n77";
  // Each host proof uses the name and shared password stored in its own HostAuth, not the
  // "desktopusername" preference, which now holds bob.
  EXPECT_EQ(hostProof(a, viewerChallenge), viewerProof(viewerChallenge, "alice", "alicepw"));
  EXPECT_EQ(hostProof(b, viewerChallenge), viewerProof(viewerChallenge, "bob", "bobpw"));
}

TEST_F(HostCheck, NoHostProofBeforeTheViewerHasProvenItself) {
  const AccountTable t = tableOf({{"alice", "right", false, false}});
  HostAuth a = begin();
  // Before a successful check, there is no host proof to send.
  EXPECT_EQ(hostProof(a, "anything"), std::nullopt);
  EXPECT_FALSE(hostCheckProof(a, t, prefs, "nonsense"));
  EXPECT_EQ(hostProof(a, "anything"), std::nullopt);
}

TEST(AdministratorRule, EditingLocksWhileAnyProvenViewerIsNotAnAdministrator) {
  HostAuth admin, user, pending;
  admin.authenticated = true;
  admin.peerAdministrator = true;
  user.authenticated = true;
  pending.peerAdministrator = false;  // not proven: does not count
  // An empty list and lists without proven non-administrators stay unlocked; unauthenticated and
  // null entries are skipped.
  EXPECT_FALSE(accountsEditLocked({}));
  EXPECT_FALSE(accountsEditLocked({&admin, &pending, nullptr}));
  EXPECT_TRUE(accountsEditLocked({&admin, &user}));
  // Order does not matter: one proven non-administrator anywhere in the list locks editing.
  EXPECT_TRUE(accountsEditLocked({&user, &admin}));  // a later admin does not unlock
}

TEST(OneTimeAccount, ReplacesTheSelectedAccountForTheAttemptAndPutsItBack) {
  AccountTable t = tableOf({{"alice", "a", false, false}, {"bob", "b", true, true}});
  t.selected = 1;
  OneTimeAccount o;
  const std::string pw = oneTimePassword();
  // The one-time account overwrites the selected entry at index 1 in place rather than appending.
  oneTimeAccountBegin(t, o, "friend", pw);
  ASSERT_EQ(t.accounts.size(), 2u);
  EXPECT_EQ(t.accounts[1].name, "friend");
  EXPECT_EQ(t.accounts[1].password, pw);
  EXPECT_FALSE(t.accounts[1].disabled);  // the invited viewer must be able to log in
  EXPECT_EQ(o.password, pw);

  PrefsStore prefs;
  HostAuth a;
  hostAuthBegin(a, kChallenge, pw);
  EXPECT_TRUE(hostCheckProof(a, t, prefs, viewerProof(kChallenge, "friend", pw)));

  // A fresh password for a retry still restores the original account.
  oneTimeAccountBegin(t, o, "friend", "RETRY");
  EXPECT_EQ(t.accounts[1].password, "RETRY");
  oneTimeAccountEnd(t, o);
  EXPECT_EQ(t.accounts[1].name, "bob");
  EXPECT_EQ(t.accounts[1].password, "b");
  EXPECT_TRUE(t.accounts[1].disabled);
  EXPECT_FALSE(o.active);
  // After the first end, active is false, so the repeat end leaves the table as it is.
  oneTimeAccountEnd(t, o);  // a second end changes nothing
  EXPECT_EQ(t.accounts.size(), 2u);
}

TEST(OneTimeAccount, CreatesAnAccountWhenThereIsNoneAndRemovesItAfterwards) {
  AccountTable t = tableOf({});
  OneTimeAccount o;
  // With no account to replace, begin appends one, and end removes it again.
  oneTimeAccountBegin(t, o, "friend", "XYZ");
  ASSERT_EQ(t.accounts.size(), 1u);
  EXPECT_EQ(t.accounts[0].name, "friend");
  oneTimeAccountEnd(t, o);
  EXPECT_TRUE(t.accounts.empty());
  EXPECT_EQ(accountsSelected(t), nullptr);
}

TEST(OneTimeAccount, PasswordIsOneToFifteenLettersAToY) {
  for (int i = 0; i < 50; ++i) {
    // Checked over 50 draws: each password is 1 to 15 characters, all between 'A' and 'Y'.
    const std::string pw = oneTimePassword();
    ASSERT_GE(pw.size(), 1u);
    ASSERT_LE(pw.size(), 15u);
    for (char c : pw) ASSERT_TRUE(c >= 'A' && c <= 'Y') << pw;
  }
}

}  // namespace
}  // namespace nuvro
