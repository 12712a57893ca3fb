// The command line of nuvrocityd and every setting the daemon runs with:
// where it listens, where it keeps its data, the abuse limits and the
// protocol's times (tests shorten the times; the command line does not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "city/accounts.h"

namespace nuvro {

struct ListenAddress {
  std::uint32_t address = 0;  // IPv4, host byte order; 0 = every interface
  std::uint16_t port = 13013;
};

// Abuse limits. Counts are per source address unless named per link.
struct ServerLimits {
  int failedLogins = 10;  // in failedLoginWindowMs, then refused until it ends
  std::uint32_t failedLoginWindowMs = 60000;
  // Per user name, known or not: failures before its logins are held back
  // for userBlockMs, each failure after a hold doubling it up to
  // userBlockMaxMs; a login, or failedLoginWindowMs without a failure or a
  // hold, starts the name afresh. Addresses the user logged in from lately
  // are still let through.
  int userFailedLogins = 10;
  std::uint32_t userBlockMs = 5000;
  std::uint32_t userBlockMaxMs = 60000;
  int newAccounts = 5;  // attempts that reach the store in newAccountWindowMs, made or not
  std::uint32_t newAccountWindowMs = 3600000;
  int connectionsPerAddress = 50;
  int pendingLinks = 1000;     // links not yet logged in, over all addresses
  int pendingPerAddress = 20;  // links not yet logged in from one address
  int messageRate = 50;        // per link: messages a second
  int messageBurst = 200;
  int floodFactor = 10;  // a link this many times over the rate for floodWindowMs is closed
  std::uint32_t floodWindowMs = 5000;
  std::size_t maxQueuedBytes = 1 << 20;  // per link: unsent bytes before the link is dropped
  int refusalsPerLink = 5;  // refused logins and creations before the daemon closes the link
  std::size_t trackedAddresses = 100000;  // size of each per-address table
  int relayRate = 20;    // per user: typing notices, typed keys and window closes relayed a second
  int inviteRate = 2;    // per user: invitations and their answers a second
  int inviteBurst = 10;  // of them at once
  int dataRate = 200;    // per user: pieces of data passed on to another user a second
  int waitingMessages = 100;  // per recipient: instant messages stored and not acknowledged
  int waitingPerSender = 20;  // of them from one sender
  int messageKeepDays = 30;   // a message not acknowledged by then is deleted
};

struct ServerTimes {
  std::uint32_t helloMs = 5000;       // from accept to the hello
  std::uint32_t versionMs = 10000;    // from accept to message 302
  std::uint32_t loginMs = 120000;     // from accept to a proven password
  std::uint32_t loginStartMs = 5000;  // from the challenge to the login (19) or a new account (148)
  std::uint32_t keepAliveMs = 15000;
  std::uint32_t idleMs = 30000;
  std::uint32_t lingerMs = 5000;  // a closing link's time to get its last message out
  std::uint32_t sweepMs = 500;    // how often the deadlines above are checked
  std::uint32_t statsMs = 60000;
  std::uint32_t acceptPauseMs = 1000;  // rest after accept found no free descriptor
  std::uint32_t expireMs = 3600000;    // how often messages past their keeping time are deleted
};

enum class ServerCommand { kServe, kAddUser, kListUsers, kDisableUser, kEnableUser, kHelp };

struct ServerOptions {
  ServerCommand command = ServerCommand::kServe;
  std::string dataDir;
  std::string keyFile;  // empty: DATA_DIR/service.key
  // An empty database file (0 bytes, or no tables) is refused unless this
  // allows a new database to be made in it.
  bool init = false;
  std::vector<ListenAddress> listen;
  std::uint16_t minClientVersion = 0;
  // The shortest password a user may choose for a new account or a change.
  std::size_t minPasswordLength = kCityPasswordMin;
  std::string downloadPage = "https://nuvroapp.example/download";
  std::string bannerLinksFile;  // four link addresses for the friends window; empty: none sent
  // Names this daemon among those sharing a directory: the first part of its
  // session ids. Empty on the command line: the host name and process id.
  std::string daemonId;
  // Worker threads that make the store calls, so the loop never waits on
  // the disk; 0: on the loop thread.
  int storeThreads = 1;
  ServerLimits limits;
  ServerTimes times;
  // --add-user, --disable-user, --enable-user
  std::string userName;
  std::string passwordFile;
  bool mustChangePassword = false;
};

struct ParsedServerArgs {
  ServerOptions options;
  std::string error;  // non-empty: the command line is wrong (exit status 2)
};

ParsedServerArgs serverParseArgs(int argc, const char* const* argv);
std::string serverUsage();

// "a.b.c.d" of a host-order IPv4 address.
std::string ipv4Text(std::uint32_t address);

}  // namespace nuvro
