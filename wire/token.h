// Short random tokens of upper-case letters, used to prove that a peer
// reached this very computer (port test) and by the share host.
#pragma once

#include <string>
#include <string_view>

namespace nuvro {

// The two fixed words mixed into successive tokens.
inline constexpr std::string_view kTokenWords[2] = {"MIRROR", "BEACON"};

// The word for the next token; alternates between the two on every call,
// from any thread.
std::string_view tokenNextWord();

// A text of 1 to 15 letters 'A'..'Y' made from MD5 over the processor clock in
// milliseconds ("%ld"), the local time in asctime form and the next word.
// Unpredictable enough for a one-time echo check; not a secret.
std::string randomToken();

// The derivation itself: MD5 over clockMs as "%ld", then timeText, then word;
// each digest byte b becomes 'A' + b mod 25; the text is cut at k = (code of
// the 16th letter) mod 16, or at 5 when k is 0.
std::string randomToken(long clockMs, std::string_view timeText, std::string_view word);

// Local time in the C library's asctime form, e.g. "Wed Jun 30 21:49:08 1993\n".
std::string asctimeNow();

}  // namespace nuvro
