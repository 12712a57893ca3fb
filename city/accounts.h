// The rules a NuvroCity account name and password meet, the same for the
// Create New User window, the command line and the daemon; the texts are the
// ones the user is shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nuvro {

// The shortest password a user may choose (a new account, a password
// change, the first-login prompt). The daemon's --min-password-length sets
// its own; this is its default and the client's check.
inline constexpr std::size_t kCityPasswordMin = 6;

// Why `name` cannot name an account; empty when it can. Names are 1 to
// kCityNameMax bytes of printable ASCII without spaces, so that case folding
// is plain and two names cannot look alike.
std::string cityNameProblem(std::string_view name);
// Why `password` cannot be a password; empty when it can: `minLength` (at
// least 1) to kCityTextMax bytes, no zero byte (it travels as a text).
std::string cityPasswordProblem(std::string_view password,
                                std::size_t minLength = kCityPasswordMin);
// The form under which names compare: ASCII lower case.
std::string cityNameKey(std::string_view name);

}  // namespace nuvro
