/*
 * Runs the daemon's side of the admin socket on Asio and the command's side in adminAsk. start()
 * listens on a Unix socket, clearing a file nobody answers on; accept() keeps one accept pending,
 * serve() reads one line per connection under a deadline and passes end-session to the Daemon, and
 * answer() writes the one-line reply and closes. Each Request is owned by the handlers that
 * capture it; requests_ holds weak references, to count them and to end them in stop().
 */
#include "server/admin_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "server/daemon.h"
#include "server/log.h"

namespace nuvro {

namespace {

// Requests served at once; more connections are closed at once. Only the
// owner reaches the socket, so this bounds mistakes, not attacks.
constexpr std::size_t kAdminRequestsMax = 4;
constexpr int kAcceptRetryMs = 500;
constexpr const char* kWithout =
    ": serving without an admin socket; account commands take effect "
    "at the next login";

// A connected non-blocking socket to `path`, or -1 with errno set.
int adminConnect(const std::string& path) {
  sockaddr_un a{};
  // sun_path must keep room for the terminating zero that the zeroed address leaves after the
  // copy.
  if (path.size() >= sizeof a.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Non-blocking, so a listener whose queue is full gives EAGAIN instead of making connect() wait.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    // close() may change errno, which callers read to tell the cases apart.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

std::string endSessionAnswer(Daemon::EndSession e, const std::string& detail) {
  switch (e) {
    case Daemon::EndSession::kEnded:
      return "ended " + detail;
    case Daemon::EndSession::kNotOnline:
      return "not-online";
    case Daemon::EndSession::kNotDisabled:
      return "not-disabled";
    case Daemon::EndSession::kNoSuchUser:
      return "no-such-user";
    case Daemon::EndSession::kError:
      break;
  }
  return "error " + detail;
}

}  // namespace

struct AdminSocket::Request {
  explicit Request(asio::local::stream_protocol::socket s)
      : socket(std::move(s)), timer(socket.get_executor()) {}
  void end() {
    asio::error_code ignored;
    socket.close(ignored);
    timer.cancel();
  }
  asio::local::stream_protocol::socket socket;
  asio::steady_timer timer;
  std::array<char, 128> chunk{};
  std::string in;
  std::string out;
};

AdminSocket::AdminSocket(asio::io_context& io, Daemon& daemon, Log& log)
    : daemon_(daemon), log_(log), acceptor_(io), retry_(io) {}

AdminSocket::~AdminSocket() { stop(); }

bool AdminSocket::start(const std::string& path) {
  bool replaced = false;
  struct stat st {};
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    log_.line("admin socket: " + path + " is too long for the name of a Unix socket" + kWithout);
    return false;
  }
  // lstat does not follow a symbolic link, so only a real socket file at the path counts.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      log_.line("admin socket: " + path + " is there and is not a socket" + kWithout);
      return false;
    }
    // A completed connect, or EAGAIN from a full queue, both mean a daemon is listening.
    if (const int fd = adminConnect(path); fd >= 0 || errno == EAGAIN) {
      if (fd >= 0) ::close(fd);
      log_.line("another nuvrocityd answers on " + path +
                ": account commands reach that one; serving without an admin socket");
      return false;
    }
    // Nobody listens: the socket of a daemon that did not stop in order.
    ::unlink(path.c_str());
    replaced = true;
  }
  asio::error_code ec;
  const asio::local::stream_protocol::endpoint at(path);
  acceptor_.open(at.protocol(), ec);
  if (!ec) acceptor_.bind(at, ec);  // the umask (0077) already keeps others out
  if (!ec && ::chmod(path.c_str(), 0600) != 0) ec.assign(errno, asio::system_category());
  if (!ec) acceptor_.listen(static_cast<int>(kAdminRequestsMax), ec);
  // Records the device and inode of the file just made, so stop() can tell it from a later one at
  // the same path.
  if (!ec && ::lstat(path.c_str(), &st) != 0) ec.assign(errno, asio::system_category());
  if (ec) {
    asio::error_code ignored;
    acceptor_.close(ignored);
    log_.line("admin socket: cannot listen on " + path + ": " + ec.message() + kWithout);
    return false;
  }
  path_ = path;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  log_.line(std::string(replaced ? "replaced the admin socket a stopped daemon left; " : "") +
            "account commands reach this daemon at " + path);
  accept();
  return true;
}

void AdminSocket::stop() {
  // Not started or already stopped: a second call, such as the destructor's, then does nothing.
  if (!acceptor_.is_open()) return;
  asio::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
  for (const auto& weak : requests_)
    if (const auto r = weak.lock()) r->end();
  requests_.clear();
  // Only our own: another daemon may have taken the name over since.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(path_.c_str());
}

void AdminSocket::accept() {
  acceptor_.async_accept(
      [this](const asio::error_code& ec, asio::local::stream_protocol::socket socket) {
        // operation_aborted comes from stop() closing the acceptor; no further accept is started.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
          // Out of descriptors and the like: try again a little later.
          retry_.expires_after(std::chrono::milliseconds(kAcceptRetryMs));
          retry_.async_wait([this](const asio::error_code& e) {
            if (!e && acceptor_.is_open()) accept();
          });
          return;
        }
        // Requests whose handlers have all finished have expired; dropping them first makes the
        // count cover only requests still under way.
        std::erase_if(requests_, [](const std::weak_ptr<Request>& w) { return w.expired(); });
        // When four are under way, the new socket is not kept and closes as it goes out of scope.
        if (requests_.size() < kAdminRequestsMax) {
          auto r = std::make_shared<Request>(std::move(socket));
          requests_.push_back(r);
          serve(r);
        }
        accept();
      });
}

void AdminSocket::serve(const std::shared_ptr<Request>& r) {
  // The deadline is armed only on the first read, so the whole line must arrive within
  // kAdminTimeoutMs however it is split.
  if (r->in.empty()) {
    r->timer.expires_after(std::chrono::milliseconds(kAdminTimeoutMs));
    r->timer.async_wait([r](const asio::error_code& ec) {
      // An error here means end() cancelled the timer; only a real expiry ends the request.
      if (!ec) r->end();
    });
  }
  r->socket.async_read_some(
      asio::buffer(r->chunk), [this, r](const asio::error_code& ec, std::size_t n) {
        // The client closing, a read failure, or end() closing the socket all finish the request.
        if (ec) return r->end();
        r->in.append(r->chunk.data(), n);
        const std::size_t end = r->in.find('\n');
        if (end == std::string::npos) {
          // With 128-byte chunks and no newline, the line is refused after the third full chunk
          // (384 bytes, over the 256 allowed).
          if (r->in.size() > kAdminLineMax) return answer(r, "error the line is too long");
          return serve(r);
        }
        // A newline that came in the same chunk as the overflow is checked here instead.
        if (end > kAdminLineMax) return answer(r, "error the line is too long");
        std::string line = r->in.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        constexpr std::string_view kEndSession = "end-session ";
        // Requiring more than the prefix makes sure a name follows it.
        if (line.size() > kEndSession.size() && line.starts_with(kEndSession)) {
          // The daemon calls back when it is done, possibly later; the captured pointer keeps the
          // request alive until then.
          daemon_.endDisabledSession(line.substr(kEndSession.size()),
                                     [r](Daemon::EndSession e, const std::string& detail) {
                                       answer(r, endSessionAnswer(e, detail));
                                     });
          return;
        }
        answer(r, "error unknown request");
      });
}

void AdminSocket::answer(const std::shared_ptr<Request>& r, std::string line) {
  if (!r->socket.is_open()) return;  // it timed out meanwhile
  // The reply is kept in the Request because async_write reads it after this call returns.
  r->out = std::move(line) + "\n";
  asio::async_write(r->socket, asio::buffer(r->out),
                    [r](const asio::error_code&, std::size_t) { r->end(); });
}

AdminAsk adminAsk(const std::string& path, const std::string& line, int timeoutMs,
                  std::string& answer, std::string& error) {
  answer.clear();
  const int fd = adminConnect(path);
  if (fd < 0) {
    // No file, or a socket file with no listener, both mean no daemon is serving.
    if (errno == ENOENT || errno == ECONNREFUSED) return AdminAsk::kNoDaemon;
    // EAGAIN from the non-blocking connect means the daemon's queue is full.
    error = errno == EAGAIN ? "it is busy" : std::strerror(errno);
    return AdminAsk::kFailed;
  }
  const std::string out = line + "\n";
  AdminAsk result = AdminAsk::kFailed;
  // MSG_NOSIGNAL turns a peer that has already closed into an error instead of SIGPIPE; a partial
  // send counts as a failure.
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    error = std::string("cannot send: ") + std::strerror(errno);
  } else {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string in;
    for (;;) {
      // The time left is worked out again on each round, so retried reads still share the one
      // deadline.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
        error = "no answer within " + std::to_string(timeoutMs / 1000) + " s";
        break;
      }
      char chunk[256];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        error = "it closed without an answer";
        break;
      }
      in.append(chunk, static_cast<std::size_t>(n));
      if (const std::size_t end = in.find('\n'); end != std::string::npos) {
        answer = in.substr(0, end);
        result = AdminAsk::kAnswered;
        break;
      }
      if (in.size() > kAdminLineMax) {
        error = "its answer is too long";
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace nuvro
