// Small text helpers shared across the application.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace nuvro {

// ASCII case-insensitive search of `pattern` in `text`; the position of the
// first match, or nullopt. An empty pattern matches at 0.
std::optional<std::size_t> strFindNoCase(std::string_view text, std::string_view pattern);

}  // namespace nuvro
