// The log: client text cannot break a line, and a flood of refusals does
// not become a flood of lines.
#include "server/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvro {
namespace {

TEST(Log, ClientTextIsEscapedAndCut) {
  EXPECT_EQ(logSafe("ann"), "ann");
  // A newline becomes \x0a, so a forged "login" text stays on the client's own log line.
  EXPECT_EQ(logSafe("ann\nlogin root from 10.0.0.1"), "ann\\x0alogin root from 10.0.0.1");
  EXPECT_EQ(logSafe(std::string("a\0b", 3)), "a\\x00b");
  // The non-ASCII byte and the backslash itself are both escaped, so client text cannot fake an
  // escape such as \x0a.
  EXPECT_EQ(logSafe("caf\xe9\\"), "caf\\xe9\\x5c");
  // With a limit of 100, the 150 bytes are cut to 100 and "..." marks the cut.
  EXPECT_EQ(logSafe(std::string(150, 'x'), 100), std::string(100, 'x') + "...");
}

TEST(Log, RefusalsAreCappedEachSecondAndTheRestCounted) {
  std::vector<std::string> lines;
  Log log([&](std::string_view l) { lines.emplace_back(l); });
  for (int i = 0; i < 100; ++i) log.refusal(LogLimit::kMessageRate, "dropped", 5000);
  log.refusal(LogLimit::kFrameSize, "too long", 5000);  // another kind has its own cap
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(Log::kRefusalLinesPerSecond) + 1);
  // A new second starts, and its line reports 80 suppressed: the 100 calls minus the 20 already
  // logged.
  log.refusal(LogLimit::kMessageRate, "dropped", 6000);
  EXPECT_NE(lines.back().find("dropped (and 80 more like it not logged)"), std::string::npos)
      << lines.back();
  for (int i = 0; i < 30; ++i) log.refusal(LogLimit::kFailedLogins, "refused", 7000);
  lines.clear();
  // Of the 30 failed-login refusals, 20 were logged and the 10 still counted are reported in one
  // line.
  log.flushSuppressed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("10 more refusals (failed logins) not logged"), std::string::npos)
      << lines[0];
  lines.clear();
  // Nothing is left to report, because the first flush emptied the counts.
  log.flushSuppressed();
  EXPECT_TRUE(lines.empty());
}

TEST(Log, EachLineStartsWithAUtcTimeStamp) {
  std::vector<std::string> lines;
  Log log([&](std::string_view l) { lines.emplace_back(l); });
  log.line("hello");
  ASSERT_EQ(lines.size(), 1u);
  // 2024-01-02T03:04:05.678Z hello
  EXPECT_EQ(lines[0].size(), 24u + 1 + 5);
  // The 24-character stamp has 'T' at index 10 and 'Z' at 23, then a space, so the text starts at
  // 25.
  EXPECT_EQ(lines[0][10], 'T');
  EXPECT_EQ(lines[0][23], 'Z');
  EXPECT_EQ(lines[0].substr(25), "hello");
}

}  // namespace
}  // namespace nuvro
