// The one rule every name a person types follows, whatever it names (a
// NuvroCity account, a friend, a desktop account): no white space in it.
#pragma once

#include <string_view>

namespace nuvro {

// Any space, tab or line break (the C locale's white space).
bool nameHasSpace(std::string_view name);

}  // namespace nuvro
