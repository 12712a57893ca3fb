/*
 * Reports whether a name holds any C-locale white space, passing each char as unsigned char.
 */
#include "wire/names.h"

#include <algorithm>
#include <cctype>

namespace nuvro {

bool nameHasSpace(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace nuvro
