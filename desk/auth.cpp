/*
 * Implements the desktop challenge-and-proof. challengeCreate formats the current local time and
 * the clock's milliseconds into a challenge, and proofCompute hashes that challenge with the
 * account name and the padded 16-byte password. proofText turns the digest into the text that
 * travels, cut at its first zero byte, and proofMatches compares a reply with that text.
 */
#include "desk/auth.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace nuvro {

SharedPassword sharedPasswordFrom(std::string_view password) {
  SharedPassword pw{};
  // Bytes past 16 are dropped; a shorter password leaves the rest of pw zero, as its {}
  // initialisation set it.
  std::memcpy(pw.data(), password.data(), std::min(password.size(), pw.size()));
  return pw;
}

std::string challengeText(const std::tm& local, std::uint32_t clockMs) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Folds any tm_wday or tm_mon, negative ones included, into the tables' range: a tm_mon of -1
  // gives 11, "Dec".
  const int wday = ((local.tm_wday % 7) + 7) % 7;
  const int mon = ((local.tm_mon % 12) + 12) % 12;
  char text[96];
  const int len =
      std::snprintf(text, sizeof text, "%.3s %.3s %.2d %.2d:%.2d:%.2d %d\n%u", kDays[wday],
                    kMonths[mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                    1900 + local.tm_year, static_cast<unsigned>(clockMs));
  if (len <= 0) return {};
  // snprintf reports the untruncated length, so it is clamped to what fits in text.
  return std::string(text, std::min(static_cast<std::size_t>(len), sizeof text - 1));
}

std::tm challengeLocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string challengeCreate(Clock& clock) {
  return challengeText(challengeLocalNow(), clock.nowMs());
}

Md5Sum proofCompute(std::string_view challenge, std::string_view name, const SharedPassword& pw) {
  Md5Ctx c;
  md5Init(c);
  md5Update(c, challenge.data(), challenge.size());
  md5Update(c, name.data(), name.size());
  md5Update(c, pw.data(), pw.size());
  return md5Final(c);
}

std::string proofText(const Md5Sum& proof) {
  const auto end = std::find(proof.begin(), proof.end(), std::uint8_t{0});
  return std::string(proof.begin(), end);
}

bool proofMatches(const Md5Sum& expected, std::string_view received) {
  // In a time that does not depend on how much of a guess was right.
  return secretsEqual(proofText(expected), received.substr(0, received.find('\0')));
}

}  // namespace nuvro
