// Small text helpers shared across the application.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nuvro {

// ASCII case-insensitive search of `pattern` in `text`; the position of the
// first match, or nullopt. An empty pattern matches at 0.
std::optional<std::size_t> strFindNoCase(std::string_view text, std::string_view pattern);

// `text` as a JSON string with its quotes. Control characters, quotes and
// backslashes are escaped; bytes that are not well-formed UTF-8 become
// U+FFFD, so what comes out is always valid JSON whatever the peer sent.
std::string jsonString(std::string_view text);

// The longest start of `text` that fits in `maxBytes` without cutting a
// UTF-8 character in two (stored fields have a byte size; a cut character
// would be saved as garbage).
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// What a field says when it cut a text to fit `maxBytes`.
std::string textCutNote(std::size_t maxBytes);

// The local time as the program's messages show it: the asctime layout
// without its line feed ("Mon Dec 14 00:05:45 2026").
std::string localTimeText();

// The one rule for passwords, in every window and on the command line:
// printable ASCII without white space. The log-in proof and the link keys are
// made from the password's bytes, so a character that one place takes and
// another drops would make a password that can never log in.
bool passwordCharAllowed(char c);
bool passwordTextAllowed(std::string_view text);
inline constexpr const char* kPasswordRuleText =
    "A password can only have the letters A-Z and a-z, the digits 0-9 and punctuation, "
    "without spaces.";

}  // namespace nuvro
