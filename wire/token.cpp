/*
 * Builds short letter tokens from MD5 over the processor clock, the local time and a word that
 * alternates between calls. The no-argument randomToken gathers those three inputs and passes them
 * to the derivation.
 */
#include "wire/token.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "wire/crypto.h"

namespace nuvro {

namespace {

// Shared by all threads; relaxed order is enough, since only the parity of each fetched value is
// used.
std::atomic<unsigned> tokenCalls{0};

// Processor time used by the program, not wall time, scaled to milliseconds.
long processorClockMs() {
  return static_cast<long>(static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC);
}

}  // namespace

std::string_view tokenNextWord() {
  return kTokenWords[tokenCalls.fetch_add(1, std::memory_order_relaxed) % 2];
}

std::string randomToken(long clockMs, std::string_view timeText, std::string_view word) {
  char ms[32];
  const int msLen = std::snprintf(ms, sizeof ms, "%ld", clockMs);
  Md5Ctx c;
  md5Init(c);
  md5Update(c, ms, static_cast<std::size_t>(msLen));
  md5Update(c, timeText.data(), timeText.size());
  md5Update(c, word.data(), word.size());
  const Md5Sum d = md5Final(c);

  std::string token(d.size(), 'A');
  for (std::size_t i = 0; i < d.size(); ++i) token[i] = static_cast<char>('A' + d[i] % 25);
  // Letters run from 65 to 89, so k is 0 to 15. 'P' (80) gives 0 and so a 5-letter token, and 'A'
  // (65) gives 1.
  const std::size_t k = static_cast<unsigned char>(token[15]) % 16;
  token.resize(k == 0 ? 5 : k);
  return token;
}

std::string asctimeNow() {
  // Formatted here rather than with asctime(): that shares a static buffer
  // between threads, and strftime would follow the user's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char text[64];
  const int len = std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                                kDays[t.tm_wday % 7], kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour,
                                t.tm_min, t.tm_sec, 1900 + t.tm_year);
  // A failed snprintf yields an empty string, and the min keeps the length inside the buffer.
  if (len <= 0) return {};
  return std::string(text, std::min(static_cast<std::size_t>(len), sizeof text - 1));
}

std::string randomToken() { return randomToken(processorClockMs(), asctimeNow(), tokenNextWord()); }

}  // namespace nuvro
