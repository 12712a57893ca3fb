/*
 * Checks the connect dialog's helpers: per-field character filtering, the password field's editing
 * by keys, paste and focus, and the loading and storing of dialog values in a PrefsStore. The
 * password checks build a ViewPasswordField either through viewPasswordSetStored, which shows the
 * mask, or by setting held and display by hand. They then set a selection, feed keys and compare
 * the held text, caret and display. The prefs checks round-trip one store through viewDialogLoad
 * and viewDialogStore, and check which field is asked to take focus when a login is missing or
 * rejected.
 */
#include "view/view_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/prefs.h"

namespace nuvro {
namespace {

// What the field shows for n held characters, and for kMaskLength characters when the mask is up.
std::string bullets(std::size_t n) { return std::string(n, kMaskBullet); }

// Each field drops whitespace, controls and non-ASCII bytes, and the port also drops a minus sign.
// Lengths are capped: "1234567" keeps "12345", nineteen password letters keep the first sixteen,
// and 120 profile-name letters keep 99.
TEST(ViewDialogFields, EachFieldTakesOnlyItsCharacters) {
  struct Case {
    ViewField field;
    std::string typed;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {ViewField::Address, "10.0.0.7", "10.0.0.7"},
      {ViewField::Address, "my host\t.lan\n", "myhost.lan"},
      {ViewField::User, " alice ", "alice"},
      {ViewField::User,
       "a\x01"
       "b\x7f"
       "c\xc3\xa9",
       "abc"},  // controls and non-ASCII
      {ViewField::Password, "p w!", "pw!"},
      {ViewField::Port, "70a0 0", "7000"},
      {ViewField::Port, "-5900", "5900"},
      {ViewField::Port, "1234567", "12345"},  // five digits at most
      {ViewField::Password, "abcdefghijklmnopqrs", "abcdefghijklmnop"},
      {ViewField::ProfileName, "Home Office", "Home Office"},
      {ViewField::ProfileName, std::string(120, 'n'), std::string(99, 'n')},
  };
  for (const Case& c : cases) EXPECT_EQ(viewFieldFilter(c.field, c.typed), c.kept) << c.typed;
}

// Keys typed into the password field, with the field before and after.
struct PasswordCase {
  const char* name;
  std::string held;  // empty with masked: a stored password follows
  bool masked;
  std::size_t caret, anchor;  // before the keys
  std::vector<FieldKey> keys;
  std::string heldAfter;
  std::size_t caretAfter;
};

// A typed character as a Char key; Backspace and Delete carry no character.
FieldKey ch(char c) { return {FieldKey::Char, c}; }
constexpr FieldKey kBack{FieldKey::Backspace, 0};
constexpr FieldKey kDel{FieldKey::Delete, 0};

TEST(ViewDialogPassword, KeysEditTheHeldPasswordAtTheCaret) {
  // With caret 4 and anchor 1, Backspace removes "bcd" from "abcdef", leaving "aef" and the caret
  // at the lower end, 1. Typing X over 2..5 gives "abXf" with the caret at 3. On a masked field
  // the first accepted key discards the whole stored password, so "secret" and 'x' hold just "x".
  // A refused space leaves the mask as it was.
  const std::vector<PasswordCase> cases = {
      {"typing appends", "", false, 0, 0, {ch('a'), ch('b'), ch('c')}, "abc", 3},
      {"insert in the middle", "ac", false, 1, 1, {ch('b')}, "abc", 2},
      {"space is swallowed", "ab", false, 2, 2, {ch(' '), ch('\t')}, "ab", 2},
      {"backspace before caret", "abcd", false, 2, 2, {kBack}, "acd", 1},
      {"backspace at start", "ab", false, 0, 0, {kBack}, "ab", 0},
      {"delete at caret", "abcd", false, 1, 1, {kDel}, "acd", 1},
      {"delete at end", "ab", false, 2, 2, {kDel}, "ab", 2},
      {"backspace removes selection", "abcdef", false, 4, 1, {kBack}, "aef", 1},
      {"delete removes selection", "abcdef", false, 1, 3, {kDel}, "adef", 1},
      {"typing replaces selection", "abcdef", false, 2, 5, {ch('X')}, "abXf", 3},
      {"full at sixteen", "abcdefghijklmnop", false, 16, 16, {ch('q')}, "abcdefghijklmnop", 16},
      {"replacing at sixteen", "abcdefghijklmnop", false, 0, 1, {ch('Z')}, "Zbcdefghijklmnop", 1},
      {"first key clears the mask", "secret", true, 3, 3, {ch('x')}, "x", 1},
      {"backspace clears the mask", "secret", true, 8, 8, {kBack}, "", 0},
      {"refused key keeps the mask", "secret", true, 8, 8, {ch(' ')}, "secret", 8},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    ViewPasswordField p;
    // A masked case starts from a stored password; any other starts as if its text had been typed,
    // one bullet per character.
    if (c.masked) {
      viewPasswordSetStored(p, c.held);
    } else {
      p.held = c.held;
      p.display = bullets(c.held.size());
    }
    // The selection is set before the keys and is clamped to the field.
    viewPasswordSetSelection(p, c.caret, c.anchor);
    for (const FieldKey& k : c.keys) viewPasswordKey(p, k);
    EXPECT_EQ(p.held, c.heldAfter);
    EXPECT_EQ(p.caret, c.caretAfter);
    EXPECT_EQ(p.anchor, p.caret);
    // The field shows the mask or one bullet per held character, never a letter.
    EXPECT_EQ(p.display, bullets(p.masked ? kMaskLength : p.held.size()));
  }
}

TEST(ViewDialogPassword, FocusSelectsTheWholeMaskOnly) {
  ViewPasswordField p;
  // A stored password is cut to sixteen characters, while the display stays the mask whatever its
  // length. Focus then selects the whole mask, anchor 0 and caret kMaskLength, so the next key
  // replaces it.
  viewPasswordSetStored(p, "a-long-password-beyond-sixteen");
  EXPECT_EQ(p.held, "a-long-password-");
  EXPECT_EQ(p.display, bullets(kMaskLength));
  viewPasswordSetSelection(p, 3, 3);
  viewPasswordFocus(p);
  EXPECT_EQ(p.anchor, 0u);
  EXPECT_EQ(p.caret, kMaskLength);

  // Two typed keys unmask the field, so the later focus leaves the caret where it was set.
  viewPasswordKey(p, ch('z'));
  viewPasswordKey(p, ch('y'));
  viewPasswordSetSelection(p, 1, 1);
  viewPasswordFocus(p);  // a typed password is not selected on focus
  EXPECT_EQ(p.caret, 1u);
  EXPECT_EQ(p.anchor, 1u);
  EXPECT_FALSE(p.masked);
}

TEST(ViewDialogPassword, PasteGoesThroughTheSameRules) {
  ViewPasswordField p;
  viewPasswordSetStored(p, "old");
  // Paste replaces the stored value and drops the space and newline: "new pass\nword" holds
  // "newpassword", eleven bullets.
  viewPasswordPaste(p, "new pass\nword");
  EXPECT_EQ(p.held, "newpassword");
  EXPECT_EQ(p.display, bullets(11));
  // 100 and 200 are both clamped to the eleven held characters.
  viewPasswordSetSelection(p, 100, 200);  // positions beyond the field are clamped
  EXPECT_EQ(p.caret, 11u);
  EXPECT_EQ(p.anchor, 11u);
}

class ViewDialogPrefs : public ::testing::Test {
 protected:
  PrefsStore prefs;
  ViewDialogState d;
};

TEST_F(ViewDialogPrefs, LoadsTheCurrentSettingsWithTheMask) {
  prefsSetString(prefs, "defaultdesktop", "host.lan");
  prefsSetInt(prefs, "defaultportV", 5900);
  prefsSetString(prefs, "desktopusernameV", "bob");
  prefsSetString(prefs, "passwordV", "hunter2");
  prefsSetInt(prefs, "rememberMyPasswordV", 1);
  // Cleared beforehand so the load is seen to set the button's text.
  d.connectText = "";
  viewDialogLoad(d, prefs, false);
  EXPECT_EQ(d.address, "host.lan");
  EXPECT_EQ(d.port, "5900");
  EXPECT_EQ(d.user, "bob");
  EXPECT_EQ(d.password.held, "hunter2");
  EXPECT_EQ(d.password.display, bullets(kMaskLength));
  EXPECT_TRUE(d.password.masked);
  EXPECT_TRUE(d.remember);
  EXPECT_EQ(d.connectText, "Connect");
}

TEST_F(ViewDialogPrefs, EmptyOrZeroStoredPasswordLoadsAsEmptyField) {
  // "" and "0" both read as no stored password: the held text is cleared, not kept as "stale", and
  // the field is not masked.
  for (const char* stored : {"", "0"}) {
    SCOPED_TRACE(stored);
    prefsSetString(prefs, "passwordV", stored);
    d.password.held = "stale";
    viewDialogLoad(d, prefs, false);
    EXPECT_EQ(d.password.held, "");
    EXPECT_EQ(d.password.display, "");
    EXPECT_FALSE(d.password.masked);
  }
  // A store without the keys: no remember, the host's default port.
  PrefsStore empty;
  viewDialogLoad(d, empty, false);
  EXPECT_FALSE(d.remember);
  EXPECT_EQ(d.port, "7000");
  EXPECT_EQ(d.address, "");
}

TEST_F(ViewDialogPrefs, MissingLoginAsksForTheRightField) {
  struct Case {
    std::string user, password;
    bool missing;
    ViewFocus focus;
  };
  // The user name is judged first, so with both empty the focus goes to User; "0" counts as an
  // empty name.
  const std::vector<Case> cases = {
      {"bob", "", true, ViewFocus::Password},
      {"", "pw", true, ViewFocus::User},
      {"", "", true, ViewFocus::User},
      {"0", "", true, ViewFocus::User},  // what an empty stored name reads back as
      {"bob", "pw", false, ViewFocus::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    ViewDialogState s;
    s.user = c.user;
    // Paste fills the field unmasked, as typing would.
    viewPasswordPaste(s.password, c.password);
    EXPECT_EQ(viewDialogLoginMissing(s), c.missing);
    EXPECT_EQ(s.focusRequest, c.focus);
  }
}

// viewDialogStore returns the typed password either way. With remember off, passwordV is written
// empty and the flag 0, so no earlier password is left stored.
TEST_F(ViewDialogPrefs, StoreKeepsThePasswordOnlyWhenRemembered) {
  d.address = "10.1.2.3";
  d.port = "7001";
  d.user = "carol";
  viewPasswordPaste(d.password, "0123456789abcdef");
  d.remember = false;
  EXPECT_EQ(viewDialogStore(d, prefs), "0123456789abcdef");
  EXPECT_EQ(prefsStringOr(prefs, "defaultdesktop", "?"), "10.1.2.3");
  EXPECT_EQ(prefsIntOr(prefs, "defaultportV", 0), 7001);
  EXPECT_EQ(prefsStringOr(prefs, "desktopusernameV", "?"), "carol");
  EXPECT_EQ(prefsStringOr(prefs, "passwordV", "?"), "");
  EXPECT_EQ(prefsIntOr(prefs, "rememberMyPasswordV", 9), 0);

  d.remember = true;
  viewDialogStore(d, prefs);
  EXPECT_EQ(prefsStringOr(prefs, "passwordV", "?"), "0123456789abcdef");
  EXPECT_EQ(prefsIntOr(prefs, "rememberMyPasswordV", 9), 1);

  // What was stored loads back behind the mask, unchanged.
  ViewDialogState again;
  // A fresh state loads the remembered password back behind the mask, unchanged.
  viewDialogLoad(again, prefs, false);
  EXPECT_EQ(again.password.held, "0123456789abcdef");
  EXPECT_EQ(again.user, "carol");
}

TEST_F(ViewDialogPrefs, RejectedLoginClearsThePasswordAndFocusesIt) {
  prefsSetString(prefs, "passwordV", "pw");
  viewDialogLoad(d, prefs, false);
  // A rejected login empties the field, mask included, and asks for focus on it.
  viewDialogLoginRejected(d);
  EXPECT_EQ(d.password.held, "");
  EXPECT_EQ(d.password.display, "");
  EXPECT_EQ(d.focusRequest, ViewFocus::Password);
}

}  // namespace
}  // namespace nuvro
