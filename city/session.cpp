/*
 * Computes both ends of the session start: a challenge made of the local time, a tick count and 32
 * hex digits of random bytes; the MD5 proof a peer returns for it; the comparison of a received
 * proof; and the key text. cityProof and cityKeyText both cut the password at its first zero byte
 * and keep at most 16 bytes, so the proof and the key rest on the same password bytes.
 * cityProofMatches cuts the received text at its first zero byte, as cityProof cuts its digest.
 */
#include "city/session.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "wire/crypto.h"

namespace nuvro {

std::string cityProof(std::string_view challenge, std::string_view name,
                      std::string_view password) {
  std::array<std::uint8_t, 16> pw{};
  const std::string_view text = password.substr(0, password.find('\0'));
  std::memcpy(pw.data(), text.data(), std::min(text.size(), pw.size()));
  Md5Ctx c;
  md5Init(c);
  md5Update(c, challenge.data(), challenge.size());
  md5Update(c, name.data(), name.size());
  md5Update(c, pw.data(), pw.size());
  const Md5Sum sum = md5Final(c);
  const auto end = std::find(sum.begin(), sum.end(), std::uint8_t{0});
  return std::string(sum.begin(), end);
}

bool cityProofMatches(std::string_view expected, std::string_view received) {
  received = received.substr(0, received.find('\0'));
  return received.size() <= 16 && secretsEqual(expected, received);
}

std::string cityKeyText(std::string_view password) {
  password = password.substr(0, password.find('\0'));
  return std::string(password.substr(0, 16));
}

std::string cityChallenge(const std::tm& local, std::uint32_t tickMs) {
  char when[64];
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &local);
  std::uint8_t random[16];
  cityRandomBytes(random, sizeof random);
  std::string out = when;
  out += std::to_string(tickMs);
  static constexpr char kHex[] = "0123456789abcdef";
  // Each byte becomes two lowercase digits, high nibble first: 0xA7 gives "a7".
  for (const std::uint8_t b : random) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void cityRandomBytes(void* out, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got <= 0) continue;  // interrupted: the kernel's pool never runs dry
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace nuvro
