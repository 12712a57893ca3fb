/*
 * Checks user names and passwords against the service's rules and folds names into a case-blind
 * key; each check returns the message for the first rule broken, or an empty string when the input
 * passes.
 */
#include "city/accounts.h"

#include <algorithm>

#include "city/messages.h"

namespace nuvro {

std::string cityNameProblem(std::string_view name) {
  if (name.empty()) return "Please supply a user name.";
  if (name.find(' ') != std::string_view::npos) return "A user name can not include spaces.";
  // Accepts only bytes 0x21 to 0x7e, so control bytes and any byte of a multi-byte UTF-8 character
  // fail here.
  const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
  if (!printable)
    return "A user name may only hold letters, digits and punctuation (printable ASCII).";
  // Lengths are counted in bytes.
  if (name.size() > kCityNameMax)
    return "A user name can be at most " + std::to_string(kCityNameMax) + " characters long.";
  return {};
}

std::string cityPasswordProblem(std::string_view password, std::size_t minLength) {
  if (password.empty()) return "Please supply a password.";
  if (password.find('\0') != std::string_view::npos) return "A password can not hold a zero byte.";
  if (password.size() > kCityTextMax)
    return "A password can be at most " + std::to_string(kCityTextMax) + " characters long.";
  // The maximum is tested first, so an over-long password reports the maximum even if minLength
  // exceeds it.
  if (password.size() < minLength)
    return "A password must be at least " + std::to_string(minLength) + " characters long.";
  return {};
}

// Only ASCII A to Z is lowered, so "Bob" and "BOB" both give "bob".
std::string cityNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

}  // namespace nuvro
