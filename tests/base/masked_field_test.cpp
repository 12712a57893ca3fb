#include "base/masked_field.h"

#include <gtest/gtest.h>

#include "base/text_util.h"

namespace nuvro {
namespace {

TEST(MaskedField, ARefusedCharacterIsSaidUntilTheNextAcceptedKey) {
  MaskedField p;
  EXPECT_TRUE(maskedKey(p, {FieldKey::Char, 'a'}, 16));
  EXPECT_TRUE(p.note.empty());
  EXPECT_FALSE(maskedKey(p, {FieldKey::Char, ' '}, 16));
  EXPECT_EQ(p.note, kPasswordRuleText);
  EXPECT_TRUE(maskedKey(p, {FieldKey::Char, 'b'}, 16));
  EXPECT_TRUE(p.note.empty());
  EXPECT_EQ(p.held, "ab");

  // A paste keeps what the rule allows and says that something was left out,
  // even when allowed characters follow the refused ones.
  maskedPaste(p,
              "c\xC3\xA4"
              "d",
              16);
  EXPECT_EQ(p.held, "abcd");
  EXPECT_EQ(p.display.size(), p.held.size());
  EXPECT_EQ(p.note, kPasswordRuleText);
}

}  // namespace
}  // namespace nuvro
