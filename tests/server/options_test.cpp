// The command line: defaults, what each option sets, and the refusals.
#include "server/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvro {
namespace {

// Builds an argv as a shell would hand it to the daemon and runs the parser on it. The result
// carries the parsed options and an error text, and an empty error means the command line was
// accepted.
ParsedServerArgs parse(std::vector<std::string> args) {
  // Prepended as argv[0], which by convention holds the program name, so the test's options start
  // at index 1 as they would on a real command line.
  args.insert(args.begin(), "nuvrocityd");
  // The pointers refer to the strings held in args. args must not change between this loop and the
  // call, because growing it could move those strings.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  // No terminating null pointer is pushed, so the count passed here is the only end marker given.
  // It is the number of options plus one for the program name.
  return serverParseArgs(static_cast<int>(argv.size()), argv.data());
}

// With only the required --data-dir, every other setting keeps its default. Each default is pinned
// here, so a changed default fails this test.
TEST(ServerOptions, DefaultsListenOnPort13013Everywhere) {
  const auto r = parse({"--data-dir", "/srv/city"});
  ASSERT_EQ(r.error, "");
  const ServerOptions& o = r.options;
  EXPECT_EQ(o.command, ServerCommand::kServe);
  ASSERT_EQ(o.listen.size(), 1u);
  EXPECT_EQ(o.listen[0].address, 0u);
  EXPECT_EQ(o.listen[0].port, 13013);
  // 0 is the lowest value the parser accepts for --min-client-version, whose refusal names the
  // range 0 to 65535.
  EXPECT_EQ(o.minClientVersion, 0);
  EXPECT_EQ(o.minPasswordLength, kCityPasswordMin) << "the client checks the same";
  EXPECT_EQ(o.limits.failedLogins, 10);
  // Window lengths are kept in milliseconds: 60000 ms is 60 s, and 3600000 ms on the new-account
  // window is one hour.
  EXPECT_EQ(o.limits.failedLoginWindowMs, 60000u);
  EXPECT_EQ(o.limits.userFailedLogins, 10);
  // The default block of 5000 ms is not longer than the 60000 ms maximum. The parser refuses a
  // maximum shorter than the block.
  EXPECT_EQ(o.limits.userBlockMs, 5000u);
  EXPECT_EQ(o.limits.userBlockMaxMs, 60000u);
  EXPECT_EQ(o.limits.newAccounts, 5);
  EXPECT_EQ(o.limits.newAccountWindowMs, 3600000u);
  EXPECT_EQ(o.limits.connectionsPerAddress, 50);
  EXPECT_EQ(o.limits.pendingLinks, 1000);
  EXPECT_EQ(o.limits.pendingPerAddress, 20);
  EXPECT_EQ(o.times.loginStartMs, 5000u);
  EXPECT_EQ(o.limits.messageRate, 50);
  EXPECT_EQ(o.limits.messageBurst, 200);
  EXPECT_EQ(o.times.idleMs, 30000u);
  EXPECT_EQ(o.times.keepAliveMs, 15000u);
  EXPECT_EQ(o.limits.relayRate, 20);
  EXPECT_EQ(o.limits.waitingMessages, 100);
  EXPECT_EQ(o.limits.waitingPerSender, 20);
  EXPECT_EQ(o.limits.messageKeepDays, 30);
  EXPECT_EQ(o.bannerLinksFile, "") << "no banner links unless given";
  EXPECT_FALSE(o.init) << "an empty database file stops the start unless asked";
}

// Every option is given once (--listen twice) on one line. The test checks that each lands in its
// own field and that values given in seconds become milliseconds.
TEST(ServerOptions, EachOptionSetsItsValue) {
  // The two columns are only for width: arguments pair off in order. Because --init takes no
  // value, every pair after it is shifted by one against the columns.
  const auto r = parse({"--data-dir", "d",
                        "--listen",   "80",
                        "--listen",   "127.0.0.2:0",
                        "--key-file", "/k",
                        "--init",     "--min-client-version",
                        "50",         "--download-page",
                        "u",          "--max-failed-logins",
                        "3",          "--max-failed-logins-per-user",
                        "4",          "--user-block-seconds",
                        "6",          "--max-user-block-seconds",
                        "120",        "--max-new-accounts",
                        "0",          "--max-connections-per-address",
                        "7",          "--max-pending-links",
                        "9",          "--max-pending-per-address",
                        "4",          "--login-start-timeout",
                        "12",         "--message-rate",
                        "11",         "--message-burst",
                        "13",         "--max-queued-bytes",
                        "400000",     "--max-refusals-per-link",
                        "2",          "--login-timeout",
                        "30",         "--stats-interval",
                        "5",          "--banner-links",
                        "/b",         "--relay-rate",
                        "7",          "--max-waiting-messages",
                        "8",          "--max-waiting-per-sender",
                        "6",          "--message-keep-days",
                        "9",          "--min-password-length",
                        "12"});
  ASSERT_EQ(r.error, "");
  const ServerOptions& o = r.options;
  // Each --listen adds a listener in the order given, and the default listener is not kept
  // alongside them.
  ASSERT_EQ(o.listen.size(), 2u);
  // "80" with no address listens on every address (0) at port 80.
  EXPECT_EQ(o.listen[0].address, 0u);
  EXPECT_EQ(o.listen[0].port, 80);
  EXPECT_EQ(o.listen[1].address, 0x7f000002u);
  EXPECT_EQ(o.listen[1].port, 0);
  EXPECT_EQ(o.keyFile, "/k");
  EXPECT_TRUE(o.init);
  EXPECT_EQ(o.minClientVersion, 50);
  EXPECT_EQ(o.downloadPage, "u");
  EXPECT_EQ(o.limits.failedLogins, 3);
  EXPECT_EQ(o.limits.userFailedLogins, 4);
  // Seconds times 1000: 6 s gives 6000 ms, 120 s gives 120000, the 12 s login-start timeout gives
  // 12000, 30 s gives 30000 and 5 s gives 5000.
  EXPECT_EQ(o.limits.userBlockMs, 6000u);
  EXPECT_EQ(o.limits.userBlockMaxMs, 120000u);
  // Zero is accepted for --max-new-accounts, unlike the rate and count options that the refusals
  // test rejects at 0.
  EXPECT_EQ(o.limits.newAccounts, 0);
  EXPECT_EQ(o.limits.connectionsPerAddress, 7);
  EXPECT_EQ(o.limits.pendingLinks, 9);
  EXPECT_EQ(o.limits.pendingPerAddress, 4);
  EXPECT_EQ(o.times.loginStartMs, 12000u);
  EXPECT_EQ(o.limits.messageRate, 11);
  EXPECT_EQ(o.limits.messageBurst, 13);
  // 400000 bytes is accepted, while 1000 is refused in the refusals test.
  EXPECT_EQ(o.limits.maxQueuedBytes, 400000u);
  EXPECT_EQ(o.limits.refusalsPerLink, 2);
  EXPECT_EQ(o.times.loginMs, 30000u);
  EXPECT_EQ(o.times.statsMs, 5000u);
  EXPECT_EQ(o.bannerLinksFile, "/b");
  EXPECT_EQ(o.limits.relayRate, 7);
  EXPECT_EQ(o.limits.waitingMessages, 8);
  EXPECT_EQ(o.limits.waitingPerSender, 6);
  EXPECT_EQ(o.limits.messageKeepDays, 9);
  // 12 lies inside the 1 to 1000 range that the --min-password-length refusal states.
  EXPECT_EQ(o.minPasswordLength, 12u);
}

// Account commands choose a command other than serving and carry a user name. --password-file and
// --must-change-password are accepted only alongside --add-user.
TEST(ServerOptions, UserCommandsTakeTheirArguments) {
  auto r = parse(
      {"--data-dir", "d", "--add-user", "ann", "--password-file", "pw", "--must-change-password"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.command, ServerCommand::kAddUser);
  EXPECT_EQ(r.options.userName, "ann");
  EXPECT_EQ(r.options.passwordFile, "pw");
  EXPECT_TRUE(r.options.mustChangePassword);
  // Disabling and enabling take the same shape, one user name after the flag, so one loop checks
  // both.
  for (const auto& [flag, command] : std::vector<std::pair<std::string, ServerCommand>>{
           {"--disable-user", ServerCommand::kDisableUser},
           {"--enable-user", ServerCommand::kEnableUser}}) {
    // r is reassigned on each pass. The ASSERT below stops the test at the first refused flag, and
    // the streamed flag names which one.
    r = parse({"--data-dir", "d", flag, "bob"});
    ASSERT_EQ(r.error, "") << flag;
    EXPECT_EQ(r.options.command, command);
    EXPECT_EQ(r.options.userName, "bob");
  }
  // The command may come before --data-dir, and --init is accepted with an account command as well
  // as with serving.
  r = parse({"--list-users", "--data-dir", "d", "--init"});
  EXPECT_EQ(r.options.command, ServerCommand::kListUsers);
  EXPECT_TRUE(r.options.init) << "an account command may make the database too";
  // --help is accepted without --data-dir, while the refusals table shows that every other command
  // line needs it.
  EXPECT_EQ(parse({"--help"}).options.command, ServerCommand::kHelp) << "help needs nothing else";
}

// Each case is a bad command line and a piece of the expected error. Numbers must be bare digits
// ("+5" and "10x" are refused) and must fit the option's range ("99999999999999" is refused).
TEST(ServerOptions, WrongCommandLinesAreRefusedWithTheReason) {
  const struct Case {
    std::vector<std::string> args;
    // Only a substring of the error is compared, such as "cannot be combined" or "from 0 to
    // 65535", so messages may carry more text.
    const char* says;
  } cases[] = {
      {{}, "--data-dir DIR is needed"},
      {{"--data-dir"}, "--data-dir needs a value"},
      {{"--data-dir", ""}, "--data-dir needs a folder"},
      {{"--data-dir", "d", "--bogus"}, "unknown option: --bogus"},
      {{"--data-dir", "d", "--listen", "65536"}, "--listen needs [ADDR:]PORT"},
      {{"--data-dir", "d", "--listen", "localhost:80"}, "--listen needs [ADDR:]PORT"},
      {{"--data-dir", "d", "--listen", "::1:80"}, "--listen needs [ADDR:]PORT"},
      {{"--data-dir", "d", "--listen", "1.2.3.4:"}, "--listen needs [ADDR:]PORT"},
      {{"--data-dir", "d", "--listen", "-1"}, "--listen needs [ADDR:]PORT"},
      {{"--data-dir", "d", "--message-rate", "0"}, "--message-rate needs a whole number from 1"},
      {{"--data-dir", "d", "--message-rate", "ten"}, "--message-rate needs a whole number"},
      {{"--data-dir", "d", "--message-rate", "10x"}, "--message-rate needs a whole number"},
      {{"--data-dir", "d", "--message-rate", "+5"}, "--message-rate needs a whole number"},
      {{"--data-dir", "d", "--min-client-version", "65536"}, "from 0 to 65535"},
      {{"--data-dir", "d", "--min-password-length", "0"},
       "--min-password-length needs a whole number from 1 to 1000"},
      {{"--data-dir", "d", "--min-password-length", "1001"}, "--min-password-length needs"},
      {{"--data-dir", "d", "--max-queued-bytes", "1000"}, "--max-queued-bytes needs"},
      {{"--data-dir", "d", "--max-failed-logins", "99999999999999"}, "--max-failed-logins needs"},
      {{"--data-dir", "d", "--max-failed-logins-per-user", "0"},
       "--max-failed-logins-per-user needs a whole number from 1"},
      {{"--data-dir", "d", "--user-block-seconds", "0"}, "--user-block-seconds needs"},
      {{"--data-dir", "d", "--max-user-block-seconds", "86401"}, "--max-user-block-seconds needs"},
      {{"--data-dir", "d", "--user-block-seconds", "30", "--max-user-block-seconds", "20"},
       "--max-user-block-seconds cannot be shorter than --user-block-seconds"},
      {{"--data-dir", "d", "--add-user", "ann"}, "--add-user needs --password-file FILE"},
      {{"--data-dir", "d", "--password-file", "pw"}, "--password-file goes with --add-user"},
      {{"--data-dir", "d", "--must-change-password"}, "goes with --add-user"},
      {{"--data-dir", "d", "--add-user", "a", "--list-users"}, "cannot be combined"},
      {{"--data-dir", "d", "--disable-user", "a", "--enable-user", "a"}, "cannot be combined"},
      {{"--data-dir", "d", "--list-users", "--listen", "80"}, "--listen goes with serving"},
      {{"--data-dir", "d", "--list-users", "--banner-links", "b"},
       "--banner-links goes with serving"},
      {{"--data-dir", "d", "--banner-links", ""}, "--banner-links needs a file"},
      {{"--data-dir", "d", "--relay-rate", "0"}, "--relay-rate needs a whole number from 1"},
      {{"--data-dir", "d", "--max-waiting-messages", "0"},
       "--max-waiting-messages needs a whole number from 1"},
      {{"--data-dir", "d", "--max-waiting-per-sender", "0"},
       "--max-waiting-per-sender needs a whole number from 1"},
      {{"--data-dir", "d", "--message-keep-days", "0"},
       "--message-keep-days needs a whole number from 1"},
      {{"--data-dir", "d", "--max-pending-per-address", "0"},
       "--max-pending-per-address needs a whole number from 1"},
      {{"--data-dir", "d", "--login-start-timeout", "0"},
       "--login-start-timeout needs a whole number from 1"},
  };
  for (const Case& k : cases) {
    const auto r = parse(k.args);
    // The failure output shows the last argument, usually the offending value, together with the
    // error that was actually produced.
    EXPECT_NE(r.error.find(k.says), std::string::npos)
        << "args ending " << (k.args.empty() ? "" : k.args.back()) << ": " << r.error;
  }
}

// Checks in two directions: every listed option appears in the usage text, and the parser does not
// reject it as unknown.
TEST(ServerOptions, TheUsageNamesEveryOptionAndTheDefaults) {
  const std::string usage = serverUsage();
  // Only the options in this list are checked. An option the parser gains is not covered until it
  // is added here.
  for (const char* option : {"--data-dir",
                             "--key-file",
                             "--init",
                             "--listen",
                             "--min-client-version",
                             "--min-password-length",
                             "--download-page",
                             "--add-user",
                             "--password-file",
                             "--must-change-password",
                             "--list-users",
                             "--disable-user",
                             "--enable-user",
                             "--max-failed-logins",
                             "--max-failed-logins-per-user",
                             "--user-block-seconds",
                             "--max-user-block-seconds",
                             "--max-new-accounts",
                             "--max-connections-per-address",
                             "--max-pending-links",
                             "--max-pending-per-address",
                             "--login-timeout",
                             "--login-start-timeout",
                             "--message-rate",
                             "--message-burst",
                             "--max-queued-bytes",
                             "--max-refusals-per-link",
                             "--stats-interval",
                             "--banner-links",
                             "--relay-rate",
                             "--max-waiting-messages",
                             "--max-waiting-per-sender",
                             "--message-keep-days",
                             "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
    // Every option the usage names is one the parser knows.
    const bool takesValue = std::string(option) != "--must-change-password" &&
                            std::string(option) != "--list-users" &&
                            std::string(option) != "--init" && std::string(option) != "--help";
    // Options that take a value get "1", so that a missing value is not what the parse reports.
    std::vector<std::string> args = {"--data-dir", "d", option};
    if (takesValue) args.push_back("1");
    // Only the absence of "unknown option" is checked. Other refusals still count as the option
    // being known, such as a range error for "1" or --add-user lacking --password-file.
    EXPECT_EQ(parse(args).error.find("unknown option"), std::string::npos) << option;
  }
  for (const char* value :
       {"0.0.0.0:13013", "(default 10)", "(default 5)", "(default 50)", "(default 1000)",
        "(default 200)", "(default 1048576)", "https://nuvroapp.example/download", "(default 20)",
        "(default 100)", "(default 30)", "(default 60)", "(default 6;"})
    EXPECT_NE(usage.find(value), std::string::npos) << value;
}

}  // namespace
}  // namespace nuvro
