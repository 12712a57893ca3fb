/*
 * Holds small text helpers that do not depend on each other: an ASCII case-blind search, quoting
 * of text as a JSON string that passes well-formed UTF-8 through and replaces malformed bytes,
 * cutting text to a byte limit on a character boundary plus the note shown when that happens, the
 * password character rule, and the local time in asctime layout. Only jsonString uses the private
 * UTF-8 length check.
 */
#include "base/text_util.h"

#include <ctime>

namespace nuvro {

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::optional<std::size_t> strFindNoCase(std::string_view text, std::string_view pattern) {
  // A pattern longer than the text can never match; an empty pattern falls through to the loop and
  // matches at 0, even in an empty text.
  if (pattern.size() > text.size()) return std::nullopt;
  for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < pattern.size() && lowerAscii(text[i + j]) == lowerAscii(pattern[j])) ++j;
    if (j == pattern.size()) return i;
  }
  return std::nullopt;
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`; 0 when there is none.
std::size_t utf8Length(std::string_view t, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  // The second byte's range is narrowed per lead byte: E0 and F0 raise the floor to reject
  // overlong forms, and F4 lowers the ceiling so nothing above U+10FFFF passes.
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length is checked before any following byte is read, so a sequence cut off by the end of
  // the text, such as E2 82 at the very end, gives 0 rather than a read past the end.
  if (i + n > t.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8Length(text, i);
      // Only the one bad byte is replaced and the scan goes on from the next byte, so a run of
      // three stray continuation bytes becomes three U+FFFD escapes.
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[maxBytes] is the first byte left out; it exists because the text is longer than maxBytes.
  // If it is a continuation byte, the character before the cut is incomplete: "é" (C3 A9) with
  // maxBytes 1 backs off to 0 and gives an empty view.
  std::size_t end = maxBytes;
  // Back off over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string textCutNote(std::size_t maxBytes) {
  const std::string n = std::to_string(maxBytes);
  return "Cut to fit: this field has room for " + n + " bytes (" + n +
         " plain letters, fewer of other scripts).";
}

bool passwordCharAllowed(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Allows 0x21 to 0x7E only, which rules out space, DEL, every control byte and every byte of a
  // multi-byte UTF-8 character.
  return u > 0x20 && u < 0x7F;
}

bool passwordTextAllowed(std::string_view text) {
  for (const char c : text)
    if (!passwordCharAllowed(c)) return false;
  return true;
}

std::string localTimeText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own tm instead of a shared static one; %e pads a one-digit day
  // with a space, as asctime does.
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
  return buf;
}

}  // namespace nuvro
