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

}  // namespace nuvro
