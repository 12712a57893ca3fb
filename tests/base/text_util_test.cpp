// JSON strings from whatever bytes a peer sent.
#include <gtest/gtest.h>

#include <string>

#include "base/text_util.h"

namespace nuvro {
namespace {

TEST(JsonString, EscapesWhatJsonForbidsAndKeepsWellFormedUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("nul\0in", 6), "\"nul\\u0000in\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Broken sequences: a lone continuation, a cut-off character, an
      // overlong '/', a surrogate, a code point past U+10FFFF.
      {"\x80", "\"\\ufffd\""},
      {"ab\xe2\x82", "\"ab\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(Utf8Prefix, CutsOnlyBetweenCharacters) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* expected;
  };
  const Case cases[] = {
      {"Stra\xC3\x9F"
       "e",
       5, "Stra"},  // the two-byte letter does not fit
      {"Stra\xC3\x9F"
       "e",
       6, "Stra\xC3\x9F"},  // exactly
      {"\xE6\x97\xA5\xE6\x97\xA5", 5, "\xE6\x97\xA5"},
      {"a\xF0\x9F\x98\x80", 4, "a"},  // a four-byte character
      {"plain", 3, "pla"},
      {"short", 31, "short"},
      {"\xE6\x97\xA5", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8Prefix(c.text, c.max), c.expected) << c.text;
}

TEST(PasswordRule, PrintableAsciiWithoutSpacesOnly) {
  EXPECT_TRUE(passwordTextAllowed("Secret-1!~"));
  for (const char* bad : {"pass word", "p\xC3\xA4ss", "tab\there", "bell\x07"})
    EXPECT_FALSE(passwordTextAllowed(bad)) << bad;
}

}  // namespace
}  // namespace nuvro
