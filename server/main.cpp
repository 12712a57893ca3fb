// nuvrocityd: the NuvroCity presence service.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "server/admin.h"
#include "server/admin_socket.h"
#include "server/asio.h"
#include "server/daemon.h"
#include "server/directory.h"
#include "server/log.h"
#include "server/options.h"
#include "server/service_data.h"

namespace {

using namespace nuvro;

// A write to a link the client has just closed must fail, not end the process.
void ignoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

// How long the daemon's own writes wait for an account command's write.
constexpr int kDaemonBusyTimeoutMs = 250;

// Buffers this big or bigger (a frame being read, a client's unsent bytes)
// get pages of their own, given back to the system when freed. A fixed
// threshold also stops glibc from raising it after the first such free, which
// would put every later 200 kB buffer on the heap, where it stays resident
// after its link is gone.
constexpr int kOwnPagesFrom = 64 * 1024;

std::string limitText(rlim_t n) { return n == RLIM_INFINITY ? "unlimited" : std::to_string(n); }

// Every link holds a descriptor: the daemon takes all the open files the
// system lets it have, and says how many that is.
void raiseOpenFiles(Log& log) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) {
    log.line(std::string("error: open files: cannot read the limit: ") + std::strerror(errno));
    return;
  }
  const rlim_t was = r.rlim_cur;
  rlim_t want = r.rlim_max;
  if (want == RLIM_INFINITY) {
    // The kernel's own ceiling for one process.
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long n = 0;
    want = (in >> n) && n > 0 ? static_cast<rlim_t>(n) : 1048576;
  }
  if (want <= was) {
    log.line("open files: up to " + limitText(was));
    return;
  }
  r.rlim_cur = want;
  if (setrlimit(RLIMIT_NOFILE, &r) != 0) {
    log.line("open files: up to " + limitText(was) + " (cannot raise it to " + limitText(want) +
             ": " + std::strerror(errno) + ")");
    return;
  }
  log.line("open files: up to " + limitText(want) + " (raised from " + limitText(was) + ")");
}

int serve(const ServerOptions& options) {
  mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
  Log log;
  ServiceData data;
  std::string error;
  const bool opened = serviceDataOpen(options, kDaemonBusyTimeoutMs, data, error);
  for (const std::string& note : data.notes) log.line(note);
  if (!opened) {
    log.line("error: cannot start: " + error);
    return 1;
  }
  log.line("nuvrocityd starting: " + data.databasePath + " (schema " +
           std::to_string(data.store->schemaVersion()) + ", " + std::to_string(data.accounts) +
           " accounts, identity " + data.identity + "), key " + data.keyPath +
           (data.keyCreated ? " (made now)" : ""));
  raiseOpenFiles(log);
  asio::io_context io(1);
  LocalDirectory directory;
  Daemon daemon(io, options, *data.store, *data.store, data.key, directory, log);
  // Before the listeners: an account command run once the daemon says
  // where it listens finds the socket there.
  AdminSocket admin(io, daemon, log);
  admin.start((std::filesystem::path(options.dataDir) / kAdminSocketFileName).string());
  if (!daemon.start()) return 1;
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const asio::error_code& ec, int signo) {
    if (ec) return;
    log.line(std::string(signo == SIGTERM ? "SIGTERM" : "SIGINT") + ": stopping");
    admin.stop();
    daemon.stop();
  });
  io.run();
  // What the caps kept out of the log since the last statistics line,
  // the links' closes at the stop included.
  log.flushSuppressed();
  if (data.store->checkpoint())
    log.line("database checkpointed");
  else
    log.line("error: database checkpoint: " + data.store->lastError());
  log.line("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ignoreSigpipe();
  // The database, its log and index, the key and the admin socket are the
  // daemon's alone: whatever it makes, only its owner may open.
  ::umask(0077);
  const ParsedServerArgs parsed = serverParseArgs(argc, argv);
  if (!parsed.error.empty()) {
    std::cerr << "nuvrocityd: " << parsed.error << "\nTry 'nuvrocityd --help'.\n";
    return 2;
  }
  const ServerOptions& o = parsed.options;
  switch (o.command) {
    case ServerCommand::kHelp:
      std::cout << serverUsage();
      return 0;
    case ServerCommand::kServe:
      return serve(o);
    default:
      return adminRun(o, std::cout, std::cerr);
  }
}
