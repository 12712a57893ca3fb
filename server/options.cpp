/*
 * Turns nuvrocityd's command line into a ServerOptions and builds the help text from the same
 * defaults. serverParseArgs walks argv once: value() takes an option's argument, and number()
 * range-checks and scales it. It stops at the first error it records in ParsedServerArgs, then
 * checks how the options combine and fills in a listen address and daemon name when none was
 * given. parseNumber does the number checks for both number() and the port in parseListen.
 * serverUsage prints a default ServerOptions, so the defaults it shows follow the code.
 */
#include "server/options.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include <charconv>
#include <string_view>

#include "city/messages.h"
#include "server/friends.h"
#include "server/im.h"

namespace nuvro {

namespace {

// Accepts only plain decimal digits that fill the whole text. from_chars on an unsigned type takes
// no sign or spaces, and a trailing letter leaves end short. Text longer than 12 characters is
// refused before parsing, which keeps any accepted value far inside uint64. "300000" against
// [300000, 2^30] passes; "0x10" and "5s" fail.
bool parseNumber(std::string_view text, std::uint64_t lo, std::uint64_t hi, std::uint64_t& out) {
  if (text.empty() || text.size() > 12) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parseListen(std::string_view text, ListenAddress& out) {
  std::string_view port = text;
  out.address = 0;
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string host(text.substr(0, colon));
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    // The address is stored in host byte order, so ipv4Text can read the first octet from the top
    // 8 bits.
    out.address = ntohl(a.s_addr);
    port = text.substr(colon + 1);
  }
  std::uint64_t p = 0;
  if (!parseNumber(port, 0, 65535, p)) return false;
  out.port = static_cast<std::uint16_t>(p);
  return true;
}

}  // namespace

std::string ipv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 255) + '.' +
         std::to_string((address >> 8) & 255) + '.' + std::to_string(address & 255);
}

ParsedServerArgs serverParseArgs(int argc, const char* const* argv) {
  ParsedServerArgs r;
  ServerOptions& o = r.options;
  ServerLimits& l = o.limits;
  bool commandGiven = false;
  // Giving the same command twice is accepted, while a different second command records an error
  // that ends the parse. Without any command option, o.command keeps the value ServerOptions
  // starts with.
  auto command = [&](ServerCommand c, std::string_view name) {
    if (commandGiven && o.command != c)
      r.error = std::string(name) + " cannot be combined with another user command";
    o.command = c;
    commandGiven = true;
  };
  // Parsing stops at the first recorded error, so only that one is reported and later arguments
  // are not read.
  for (int i = 1; i < argc && r.error.empty(); ++i) {
    const std::string_view a = argv[i];
    // Takes the next argument as this option's value and advances i past it, so the outer loop
    // does not read it as an option. An option in last place records "needs a value".
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        r.error = std::string(a) + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    // A whole number in [lo, hi] into `out`.
    auto number = [&](auto& out, std::uint64_t lo, std::uint64_t hi, std::uint64_t scale = 1) {
      std::string text;
      if (!value(text)) return;
      std::uint64_t v = 0;
      if (!parseNumber(text, lo, hi, v)) {
        r.error = std::string(a) + " needs a whole number from " + std::to_string(lo) + " to " +
                  std::to_string(hi) + ", not \"" + text + "\"";
        return;
      }
      // The range applies to the number as typed, before scaling; scale turns seconds into
      // milliseconds. For example, --login-timeout 10 passes the check and stores 10000.
      out = static_cast<std::remove_reference_t<decltype(out)>>(v * scale);
    };
    if (a == "--help" || a == "-h") {
      command(ServerCommand::kHelp, a);
    } else if (a == "--data-dir") {
      // If value() fails it has already recorded its error, and the && stops there. An empty
      // argument such as --data-dir "" passes value() and is refused here.
      if (value(o.dataDir) && o.dataDir.empty()) r.error = "--data-dir needs a folder";
    } else if (a == "--key-file") {
      if (value(o.keyFile) && o.keyFile.empty()) r.error = "--key-file needs a file";
    } else if (a == "--init") {
      o.init = true;
    } else if (a == "--listen") {
      std::string text;
      ListenAddress addr;
      // If value() fails it has recorded the error, so the else branch sees a non-empty r.error
      // and adds nothing. An address is appended only after a successful parse, and each repeated
      // --listen adds one, in the order given.
      if (value(text) && !parseListen(text, addr))
        r.error =
            "--listen needs [ADDR:]PORT with an IPv4 address and a port from 0 to 65535, "
            "not \"" +
            text + "\"";
      else if (r.error.empty())
        o.listen.push_back(addr);
    } else if (a == "--add-user") {
      command(ServerCommand::kAddUser, a);
      // The name is read only when command() found no conflict, so a missing-value message cannot
      // replace the conflict message.
      if (r.error.empty()) value(o.userName);
    } else if (a == "--disable-user") {
      command(ServerCommand::kDisableUser, a);
      if (r.error.empty()) value(o.userName);
    } else if (a == "--enable-user") {
      command(ServerCommand::kEnableUser, a);
      if (r.error.empty()) value(o.userName);
    } else if (a == "--list-users") {
      command(ServerCommand::kListUsers, a);
    } else if (a == "--password-file") {
      if (value(o.passwordFile) && o.passwordFile.empty()) r.error = "--password-file needs a file";
    } else if (a == "--must-change-password") {
      o.mustChangePassword = true;
    } else if (a == "--min-client-version") {
      number(o.minClientVersion, 0, 65535);
    } else if (a == "--min-password-length") {
      number(o.minPasswordLength, 1, kCityTextMax);
    } else if (a == "--download-page") {
      if (value(o.downloadPage) && o.downloadPage.empty()) r.error = "--download-page needs a URL";
    } else if (a == "--banner-links") {
      if (value(o.bannerLinksFile) && o.bannerLinksFile.empty())
        r.error = "--banner-links needs a file";
    } else if (a == "--relay-rate") {
      number(l.relayRate, 1, 100000);
    } else if (a == "--invite-rate") {
      number(l.inviteRate, 1, 100000);
    } else if (a == "--invite-burst") {
      number(l.inviteBurst, 1, 100000);
    } else if (a == "--data-rate") {
      number(l.dataRate, 1, 1000000);
    } else if (a == "--store-threads") {
      // Only 0 or 1 is allowed; the usage text describes 1 as a separate database thread and 0 as
      // the serving thread.
      number(o.storeThreads, 0, 1);
    } else if (a == "--daemon-id") {
      // An explicit name must be 1 to 64 characters with no space, tab, line end or '/'.
      if (value(o.daemonId) && (o.daemonId.empty() || o.daemonId.size() > 64 ||
                                o.daemonId.find_first_of(" /\t\r\n") != std::string::npos))
        r.error = "--daemon-id needs a name of 1 to 64 characters without spaces or '/'";
    } else if (a == "--max-waiting-messages") {
      number(l.waitingMessages, 1, 100000);
    } else if (a == "--max-waiting-per-sender") {
      number(l.waitingPerSender, 1, 100000);
    } else if (a == "--message-keep-days") {
      number(l.messageKeepDays, 1, 3650);
    } else if (a == "--max-failed-logins") {
      number(l.failedLogins, 1, 1000000);
    } else if (a == "--max-failed-logins-per-user") {
      number(l.userFailedLogins, 1, 1000000);
    } else if (a == "--user-block-seconds") {
      // Both hold times are entered in seconds and kept in milliseconds. Their order is checked
      // only after the loop, since either option may come first.
      number(l.userBlockMs, 1, 86400, 1000);
    } else if (a == "--max-user-block-seconds") {
      number(l.userBlockMaxMs, 1, 86400, 1000);
    } else if (a == "--max-new-accounts") {
      // The lower bound is 0 here, where most limits start at 1.
      number(l.newAccounts, 0, 1000000);
    } else if (a == "--max-connections-per-address") {
      number(l.connectionsPerAddress, 1, 1000000);
    } else if (a == "--max-pending-links") {
      number(l.pendingLinks, 1, 1000000);
    } else if (a == "--max-pending-per-address") {
      number(l.pendingPerAddress, 1, 1000000);
    } else if (a == "--message-rate") {
      number(l.messageRate, 1, 100000);
    } else if (a == "--message-burst") {
      number(l.messageBurst, 1, 1000000);
    } else if (a == "--max-queued-bytes") {
      // The floor of 300000 bytes is part of the range check, so smaller values are refused rather
      // than raised.
      number(l.maxQueuedBytes, 300000, 1u << 30);
    } else if (a == "--max-refusals-per-link") {
      number(l.refusalsPerLink, 1, 1000);
    } else if (a == "--login-timeout") {
      // The login timeout needs at least 10 seconds, while the start timeout below may be 1.
      number(o.times.loginMs, 10, 86400, 1000);
    } else if (a == "--login-start-timeout") {
      number(o.times.loginStartMs, 1, 3600, 1000);
    } else if (a == "--stats-interval") {
      number(o.times.statsMs, 1, 86400, 1000);
    } else {
      r.error = "unknown option: " + std::string(a);
    }
  }
  // --help returns before the checks below, so it needs no --data-dir. On an error, the options
  // come back as parsed so far, without the defaults filled in below.
  if (!r.error.empty() || o.command == ServerCommand::kHelp) return r;

  // This is one chain, so only the first failing rule is reported. The password options belong to
  // --add-user only, and --listen and --banner-links to serving only. A hold maximum below the
  // first hold is refused, with both already in milliseconds.
  if (o.dataDir.empty())
    r.error = "--data-dir DIR is needed: the folder of the account database";
  else if (o.command == ServerCommand::kAddUser && o.passwordFile.empty())
    r.error = "--add-user needs --password-file FILE";
  else if (o.command != ServerCommand::kAddUser && !o.passwordFile.empty())
    r.error = "--password-file goes with --add-user";
  else if (o.command != ServerCommand::kAddUser && o.mustChangePassword)
    r.error = "--must-change-password goes with --add-user";
  else if (o.command != ServerCommand::kServe && !o.listen.empty())
    r.error = "--listen goes with serving, not with a user command";
  else if (o.command != ServerCommand::kServe && !o.bannerLinksFile.empty())
    r.error = "--banner-links goes with serving, not with a user command";
  else if (l.userBlockMaxMs < l.userBlockMs)
    r.error = "--max-user-block-seconds cannot be shorter than --user-block-seconds";
  // This runs even when a rule above failed, since the caller checks error first. With no
  // --listen, one default-constructed ListenAddress is used, so the list is never empty here.
  if (o.listen.empty()) o.listen.push_back(ListenAddress{});
  if (o.daemonId.empty()) {
    char host[256] = {};
    // gethostname gets one byte less than the zeroed buffer, so a cut-off name still ends in '\0'.
    // A failure or an empty name falls back to "nuvrocityd".
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "nuvrocityd");
    // The host name is cut to 48 characters, then a dot and the process id are added, e.g.
    // "box.4321". 48 + 1 leaves 15 of the 64 characters an explicit --daemon-id may have, enough
    // for any pid.
    o.daemonId = std::string(host).substr(0, 48) + "." + std::to_string(getpid());
  }
  return r;
}

// Built from a default-constructed ServerOptions, so each default shown is the one the parser
// starts from. Fields kept in milliseconds are divided by 1000 to print seconds, and n() prints
// any numeric field.
std::string serverUsage() {
  const ServerOptions d;
  const ServerLimits& l = d.limits;
  auto n = [](auto v) { return std::to_string(v); };
  return "Usage: nuvrocityd --data-dir DIR [options]\n"
         "       nuvrocityd --data-dir DIR --add-user NAME --password-file FILE "
         "[--must-change-password]\n"
         "       nuvrocityd --data-dir DIR --list-users | --disable-user NAME | "
         "--enable-user NAME\n"
         "\n"
         "The NuvroCity presence service. Logs go to standard error; SIGTERM or SIGINT\n"
         "stops it in order.\n"
         "\n"
         "  --data-dir DIR       the folder of the account database (nuvrocity.db) and,\n"
         "                       unless --key-file says otherwise, of the service key;\n"
         "                       made if missing. The folder and its files are for their\n"
         "                       owner alone: wider modes are narrowed at the start and\n"
         "                       said in the log. A damaged database, or a key that is not\n"
         "                       the database's, stops the start; a log file (-wal) that is\n"
         "                       not the database's is moved aside\n"
         "  --key-file FILE      the 32-byte key that seals the stored passwords\n"
         "                       (default DIR/service.key, made with mode 0600 on first use)\n"
         "  --init               make a new, empty database in DIR/nuvrocity.db when that\n"
         "                       file is empty (0 bytes, or no tables); without it such a\n"
         "                       file stops the start. A missing database is always made.\n"
         "  --listen [ADDR:]PORT where to accept clients; may be given more than once\n"
         "                       (default 0.0.0.0:13013; port 0 picks a free port)\n"
         "  --daemon-id NAME     this daemon's name among those that share a directory\n"
         "                       (default: the host name and process id)\n"
         "  --store-threads N    1: the database is read and written on a thread of its\n"
         "                       own; 0: on the thread that serves the clients (default 1)\n"
         "  --min-client-version N\n"
         "                       clients announcing an older version are told to upgrade\n"
         "                       (default 0: every version is accepted)\n"
         "  --min-password-length N\n"
         "                       the shortest password a user may choose for a new\n"
         "                       account or a password change (default " +
         std::to_string(d.minPasswordLength) +
         "; clients\n"
         "                       check the same default before sending)\n"
         "  --download-page URL  named in that upgrade notice (default " +
         d.downloadPage +
         ")\n"
         "  --banner-links FILE  four link addresses, one a line, sent after each login for\n"
         "                       the four banners of the friends window (default none:\n"
         "                       nothing is sent); a file that does not hold four stops\n"
         "                       the start\n"
         "\n"
         "Friends and instant messages:\n"
         "  --max-waiting-messages N       instant messages kept for one user until that\n"
         "                                 user acknowledges them; past it the sender is\n"
         "                                 told and the message is not kept (default " +
         n(l.waitingMessages) +
         ")\n"
         "  --max-waiting-per-sender N     of them, how many may come from one sender; past\n"
         "                                 it that sender is told, and others can still\n"
         "                                 write (default " +
         n(l.waitingPerSender) +
         ")\n"
         "  --message-keep-days N          days a message waits for its recipient before\n"
         "                                 it is deleted (default " +
         n(l.messageKeepDays) +
         ")\n"
         "  --relay-rate N                 typing notices, typed keys and window closes one\n"
         "                                 user may send a second; more are dropped\n"
         "                                 (default " +
         n(l.relayRate) +
         ")\n"
         "  --invite-rate N, --invite-burst N\n"
         "                                 invitations and their answers one user may send\n"
         "                                 a second, and at once (default " +
         n(l.inviteRate) + ", " + n(l.inviteBurst) +
         ")\n"
         "  --data-rate N                  pieces of data (pictures, voice, desktops) one\n"
         "                                 user may pass on a second (default " +
         n(l.dataRate) +
         ")\n"
         "  A friends list holds at most " +
         n(kFriendsMax) + " names and a message at most " + n(kInstantMessageMax) +
         " characters.\n"
         "\n"
         "Accounts (the daemon need not be stopped; each command exits when done):\n"
         "  --add-user NAME      add the account, or set its password if it exists\n"
         "  --password-file FILE the password: the first line of FILE, without its line end\n"
         "  --must-change-password\n"
         "                       with --add-user: ask for a new password at the next login\n"
         "  --list-users         print every account: name, creation time, flags\n"
         "  --disable-user NAME  refuse every login of the account, and end its session on\n"
         "                       the daemon serving DIR (asked through DIR/admin.sock)\n"
         "  --enable-user NAME   allow its logins again\n"
         "\n"
         "Abuse limits:\n"
         "  --max-failed-logins N          failed logins a minute from one address before\n"
         "                                 its logins are refused for the rest of the\n"
         "                                 minute (default " +
         n(l.failedLogins) +
         ")\n"
         "  --max-failed-logins-per-user N failed logins in a row for one user name, from\n"
         "                                 any address and whether or not the user\n"
         "                                 exists, before its logins are held back\n"
         "                                 (default " +
         n(l.userFailedLogins) +
         "); addresses the user lately\n"
         "                                 logged in from are still let through\n"
         "  --user-block-seconds N         how long the first hold lasts; each failure\n"
         "                                 after a hold doubles it (default " +
         n(l.userBlockMs / 1000) +
         ")\n"
         "  --max-user-block-seconds N     the longest hold (default " +
         n(l.userBlockMaxMs / 1000) +
         "); a login, or a\n"
         "                                 minute without a failure after the last hold,\n"
         "                                 starts the name afresh\n"
         "  --max-new-accounts N           account creations an hour from one address,\n"
         "                                 names found taken included (default " +
         n(l.newAccounts) +
         ")\n"
         "  --max-connections-per-address N\n"
         "                                 open connections from one address (default " +
         n(l.connectionsPerAddress) +
         ")\n"
         "  --max-pending-links N          connections not yet logged in, all addresses\n"
         "                                 together (default " +
         n(l.pendingLinks) +
         "), but at most half\n"
         "                                 of the open files the daemon may have; when they\n"
         "                                 are reached, the one of the address with the most\n"
         "                                 that was heard from least recently is closed to\n"
         "                                 make room\n"
         "  --max-pending-per-address N    connections not yet logged in from one address\n"
         "                                 (default " +
         n(l.pendingPerAddress) +
         ")\n"
         "  --login-timeout SECONDS        time from connecting to a proven password, and\n"
         "                                 to the answer when the user is logged in\n"
         "                                 elsewhere (default " +
         n(d.times.loginMs / 1000) +
         ")\n"
         "  --login-start-timeout SECONDS  time from the service's challenge to the\n"
         "                                 client's first login or new account (default " +
         n(d.times.loginStartMs / 1000) +
         ")\n"
         "  --message-rate N               messages a second one connection may send\n"
         "                                 (default " +
         n(l.messageRate) +
         "); more are dropped and the\n"
         "                                 client told once a burst; a connection " +
         n(l.floodFactor) +
         " times\n"
         "                                 over it for " +
         n(l.floodWindowMs / 1000) +
         " seconds is closed\n"
         "  --message-burst N              messages above the rate allowed at once\n"
         "                                 (default " +
         n(l.messageBurst) +
         ")\n"
         "  --max-queued-bytes N           unsent bytes one connection may hold before it\n"
         "                                 is dropped (default " +
         n(l.maxQueuedBytes) +
         ")\n"
         "  --max-refusals-per-link N      refused logins and account creations before\n"
         "                                 the connection is closed\n"
         "                                 (default " +
         n(l.refusalsPerLink) +
         ")\n"
         "\n"
         "  --stats-interval SECONDS       how often a statistics line is logged (default " +
         n(d.times.statsMs / 1000) +
         ")\n"
         "  --help                         show this text\n";
}

}  // namespace nuvro
