// The mutual challenge-and-proof of a desktop session, the same on both ends:
// a side sends a challenge text, the other answers with an MD5 proof over the
// challenge, its account name and the first 16 bytes of the shared password.
// The host's account table (share/accounts.h) and the viewer build on this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "wire/crypto.h"

namespace nuvro {

class Clock;

// Only this many password bytes take part in proofs and keys.
inline constexpr std::size_t kSharedPasswordSize = 16;

using SharedPassword = std::array<std::uint8_t, kSharedPasswordSize>;

// The password cut to 16 bytes or padded with zero bytes.
SharedPassword sharedPasswordFrom(std::string_view password);

// The challenge text: the local time in the 25-character asctime layout (day
// of the month with a leading zero), immediately followed by the decimal
// millisecond clock.
std::string challengeText(const std::tm& local, std::uint32_t clockMs);
// A fresh challenge for one connection, from the local time and `clock`.
std::string challengeCreate(Clock& clock);
// The local time as challenges use it.
std::tm challengeLocalNow();

// MD5 over the challenge, the account name and the 16 password bytes.
Md5Sum proofCompute(std::string_view challenge, std::string_view name, const SharedPassword& pw);
// How a proof travels: its bytes up to (not including) the first zero byte.
std::string proofText(const Md5Sum& proof);
// Compares as texts: both sides end at their first zero byte.
bool proofMatches(const Md5Sum& expected, std::string_view received);

}  // namespace nuvro
