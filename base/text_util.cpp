#include "base/text_util.h"

namespace nuvro {

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::optional<std::size_t> strFindNoCase(std::string_view text, std::string_view pattern) {
  if (pattern.size() > text.size()) return std::nullopt;
  for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < pattern.size() && lowerAscii(text[i + j]) == lowerAscii(pattern[j])) ++j;
    if (j == pattern.size()) return i;
  }
  return std::nullopt;
}

}  // namespace nuvro
