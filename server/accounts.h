// The rules an account name and password must meet, shared by the network's
// account creation (message 148) and the command line; the texts are the
// ones the user is shown.
#pragma once

#include <string>
#include <string_view>

namespace nuvro {

// Why `name` cannot name an account; empty when it can. Names are 1 to
// kCityNameMax bytes of printable ASCII without spaces, so that case folding
// is plain and two names cannot look alike.
std::string accountNameProblem(std::string_view name);
// Why `password` cannot be a password; empty when it can (1 to kCityTextMax
// bytes, no zero byte: it travels as a text).
std::string accountPasswordProblem(std::string_view password);
// The form under which names compare: ASCII lower case.
std::string accountKey(std::string_view name);
// Equal texts, in a time that depends on their lengths only.
bool secretsEqual(std::string_view a, std::string_view b);

}  // namespace nuvro
