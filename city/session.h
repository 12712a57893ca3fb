// The arithmetic of the service's session start, the same on both ends: the
// proofs of the mutual challenge and the key both switch to. Only the first
// 16 bytes of a password take part (shorter ones are padded with zeros).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "city/messages.h"

namespace nuvro {

// MD5 over the challenge, the user name and the 16 password bytes, as it
// travels: its bytes up to the first zero byte.
std::string cityProof(std::string_view challenge, std::string_view name, std::string_view password);

// Compares a received proof with the expected one as texts, taking the same
// time whatever the bytes, so the time of a refusal says nothing of how
// close a guess came.
bool cityProofMatches(std::string_view expected, std::string_view received);

// A proof is the digest as a text, cut at its first zero byte: one challenge
// in 256 makes an empty proof, which anyone could send. The side that chose
// the challenge does not use one whose proof would be shorter than this, and
// chooses again.
inline constexpr std::size_t kCityProofMin = 4;

// The key text both sides switch to: the password's first 16 characters.
std::string cityKeyText(std::string_view password);

// A challenge: the local time as asctime writes it (with its line feed), the
// millisecond tick count, then 16 random bytes in hex so that the challenge
// cannot be guessed from the clock alone.
std::string cityChallenge(const std::tm& local, std::uint32_t tickMs);

// Fills `out` with bytes from the system's random source.
void cityRandomBytes(void* out, std::size_t n);

}  // namespace nuvro
