/*
 * Formats and writes the daemon's log lines. line() adds a UTC time stamp with milliseconds and
 * hands the line to the sink. refusal() and flushSuppressed() share the per-kind counters in
 * caps_. logSafe escapes client text before it joins a line.
 */
#include "server/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace nuvro {

void Log::stderrSink(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::size_t done = 0;
  // write may take only part of the buffer, so each pass resumes at the first unwritten byte.
  while (done < out.size()) {
    const ssize_t n = ::write(2, out.data() + done, out.size() - done);
    if (n <= 0) return;  // nowhere to report it
    done += static_cast<std::size_t>(n);
  }
}

void Log::line(std::string_view text) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // This is the milliseconds within the second of the same instant: 1234567 ms since the epoch
  // gives ".567Z ".
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char stamp[40];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ ", static_cast<int>(ms));
  std::string out = stamp;
  out += text;
  sink_(out);
}

void Log::refusal(LogLimit kind, std::string_view text, std::uint32_t nowMs) {
  Cap& c = caps_[static_cast<std::size_t>(kind)];
  const std::uint32_t second = nowMs / 1000;
  // Only this kind's count restarts when the second changes, and suppressed carries over. With the
  // limit 20, the 21st call in second 5 (nowMs 5000 to 5999) is only counted. The first call in
  // second 6 then logs with "(and 1 more like it not logged)".
  if (second != c.second) {
    c.second = second;
    c.lines = 0;
  }
  if (c.lines >= kRefusalLinesPerSecond) {
    ++c.suppressed;
    return;
  }
  ++c.lines;
  if (c.suppressed == 0) {
    line(text);
    return;
  }
  std::string out(text);
  out += " (and " + std::to_string(c.suppressed) + " more like it not logged)";
  c.suppressed = 0;
  line(out);
}

void Log::flushSuppressed() {
  static constexpr const char* kNames[] = {"connections per address",
                                           "links waiting to log in",
                                           "failed logins",
                                           "new accounts",
                                           "message rate",
                                           "unsent bytes",
                                           "frame size",
                                           "bad frames",
                                           "deadlines",
                                           "friends",
                                           "instant messages",
                                           "relayed messages",
                                           "client reports",
                                           "logins",
                                           "account creations",
                                           "clients told to upgrade",
                                           "store errors"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(LogLimit::kCount));
  // Index i names LogLimit value i, so kNames must list the kinds in enum order; the static_assert
  // holds only their counts equal.
  for (std::size_t i = 0; i < caps_.size(); ++i) {
    if (caps_[i].suppressed == 0) continue;
    line(std::to_string(caps_[i].suppressed) + " more refusals (" + kNames[i] + ") not logged");
    caps_[i].suppressed = 0;
  }
}

std::string logSafe(std::string_view text, std::size_t max) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == max) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    // A backslash is escaped too, so a literal "\x41" in a name cannot pass for an escape. max
    // counts input bytes, and "..." appears only when bytes remain past it.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace nuvro
