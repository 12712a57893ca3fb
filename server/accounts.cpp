/*
 * Checks account names and passwords against fixed limits and returns the text shown to the user,
 * or an empty string when the value passes. It also folds names to the key under which they
 * compare, and compares secrets without stopping at the first byte that differs.
 */
#include "server/accounts.h"

#include <algorithm>

#include "city/messages.h"

namespace nuvro {

std::string accountNameProblem(std::string_view name) {
  if (name.empty()) return "Please supply a user name.";
  // Spaces get their own message; the printable test below, which allows only 0x21 to 0x7e, would
  // also reject them.
  if (name.find(' ') != std::string_view::npos) return "A user name can not include spaces.";
  const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
  if (!printable)
    return "A user name may only hold letters, digits and punctuation (printable ASCII).";
  if (name.size() > kCityNameMax)
    return "A user name can be at most " + std::to_string(kCityNameMax) + " characters long.";
  return {};
}

std::string accountPasswordProblem(std::string_view password) {
  if (password.empty()) return "Please supply a password.";
  if (password.find('\0') != std::string_view::npos) return "A password can not hold a zero byte.";
  if (password.size() > kCityTextMax)
    return "A password can be at most " + std::to_string(kCityTextMax) + " characters long.";
  return {};
}

std::string accountKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

bool secretsEqual(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  // Unequal lengths already count as a difference; the shorter text is padded with zero bytes so
  // the loop runs to the longer length.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= x ^ y;
  }
  return diff == 0;
}

}  // namespace nuvro
