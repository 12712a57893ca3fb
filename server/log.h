// The daemon's log: one line per event on standard error (or a sink a test
// gives), each with a UTC time stamp. Every line a client can cause without
// having logged in, or at its message rate, goes through a per-kind cap
// (refusal()), so a flood cannot turn into a flood of log lines: past
// kRefusalLinesPerSecond lines of one kind in a second the rest are counted
// and the count is told with the next line of that kind, at the next
// statistics line or when the daemon stops (flushSuppressed()).
//
// Text that comes from a client (user names) goes in through logSafe, so a
// name cannot forge or break lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nuvro {

enum class LogLimit : std::uint8_t {
  kConnectionsPerAddress,
  kPendingLinks,
  kFailedLogins,  // an address's or a user name's failures reaching the limit
  kNewAccounts,
  kMessageRate,
  kQueuedBytes,
  kFrameSize,
  kBadFrame,
  kDeadline,
  kFriends,          // friends list changes refused
  kInstantMessages,  // instant messages refused, acknowledgements that match none
  kRelay,            // typing notices, keys and window closes dropped
  kClientReports,    // web searches and banner clicks the client reports
  kLogins,           // logins and password checks refused, each
  kAccounts,         // account creations refused
  kOldClients,       // clients told to upgrade
  kStoreErrors,      // store failures met while answering a client
  kCount
};

class Log {
 public:
  using Sink = std::function<void(std::string_view line)>;
  // Writes each line to standard error in one write.
  static void stderrSink(std::string_view line);

  explicit Log(Sink sink = &Log::stderrSink) : sink_(std::move(sink)) {}

  void line(std::string_view text);
  // A refusal by one of the limits; nowMs is the daemon's clock.
  void refusal(LogLimit kind, std::string_view text, std::uint32_t nowMs);
  // Tells the counts of refusals not logged that no later line has told yet.
  void flushSuppressed();

  static constexpr int kRefusalLinesPerSecond = 20;

 private:
  struct Cap {
    std::uint32_t second = 0;
    int lines = 0;
    std::uint64_t suppressed = 0;
  };
  Sink sink_;
  std::array<Cap, static_cast<std::size_t>(LogLimit::kCount)> caps_{};
};

// Client-given text for a log line: bytes outside printable ASCII become
// \xNN, and the text is cut after `max` bytes with "...".
std::string logSafe(std::string_view text, std::size_t max = 100);

}  // namespace nuvro
