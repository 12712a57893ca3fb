// The connection manager's socket layer: listeners, accepting, connecting,
// reads and writes, readiness, closing; TCP on POSIX sockets, UDT on libudt.
//
// libudt 4.11 has defects this layer is built around:
// - A non-blocking connect that reaches the library's own 3-second timeout
//   stays in the library's connector list after the socket is closed and
//   freed, and the list is walked every 250 ms: a use-after-free. Closing the
//   socket before that timeout removes it from the list, so a connect that
//   has not completed within udtConnectGiveUpMs is closed at once, and the
//   socket is never touched again.
// - Closing a socket while another thread still uses it races with the
//   library's own threads: sockets are closed only by the thread that polls
//   the manager, in cmClose, cmCloseAll or a failed cmConnect. A dial worker
//   (cm_dial.cpp) closes only sockets it made and never handed over, so no
//   other thread can be using them.
// - Its epoll misbehaves on sockets whose bind or connect failed: readiness
//   is read per socket with the UDT_EVENT option and listeners accept without
//   blocking, so no UDT epoll is used at all.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/alert_sink.h"
#include "platform/dialogs.h"
#include "transport/cm.h"
#include "transport/cm_internal.h"
#include "transport/net.h"
#include "transport/udt_support.h"
#include "wire/buf.h"

namespace nuvro {

using namespace cm_detail;

namespace {

// libudt error codes.
constexpr int kUdtConnLost = 2001;
constexpr int kUdtNoConn = 2002;
constexpr int kUdtInvalidSocket = 5004;
constexpr int kUdtSendWouldBlock = 6001;
constexpr int kUdtRecvWouldBlock = 6002;

constexpr const char* kTcpPortError =
    "An error occured trying to use this port - TCP.  It may already be in use or too small.  "
    "Make sure you choose a port larger than 6000.  Change the port number and choose \"Share\" "
    "again.";
constexpr const char* kUdtPortError =
    "An error occured trying to use this port - UDT.  It may already be in use or too small.  "
    "Make sure you choose a port larger than 6000.  Change the port number and choose \"Share\" "
    "again.";

using Clock = std::chrono::steady_clock;

sockaddr_in anyAddress(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  return a;
}

bool setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void udtSetNonBlocking(int sock) {
  const bool off = false;
  UDT::setsockopt(sock, 0, UDT_SNDSYN, &off, sizeof off);
  UDT::setsockopt(sock, 0, UDT_RCVSYN, &off, sizeof off);
}

bool udtIsLostCode(int code) {
  return code == kUdtConnLost || code == kUdtNoConn || code == kUdtInvalidSocket;
}

std::string dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

int msLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The specified text, then which port and what the system said, so the user
// can tell a port in use from one the system refuses.
void reportTcpPortError(ConnectionManager& m, std::uint16_t port, int err) {
  m.portError = true;
  const std::string text = std::string(kTcpPortError) + "\nPort " + std::to_string(port) + ": " +
                           std::strerror(err) + ".";
  if (m.portErrorInMessageBox && m.dialogs != nullptr) {
    m.dialogs->messageBox(text);
  } else {
    m.alerts.alert(text, true);
  }
}

}  // namespace

// ---------------------------------------------------------------- listening

namespace {

void closeTcpListener(ConnectionManager& m) {
  if (m.tcpListenSocket >= 0) ::close(m.tcpListenSocket);
  m.tcpListenSocket = -1;
  m.listenPort = 0;
}

// How long libudt's receive thread may wait for a datagram while no UDT link
// needs its timers.
constexpr long kUdtRestingTimeoutUs = 200000;

bool setReceiveTimeout(int fd, long us) {
  timeval tv{};
  tv.tv_sec = us / 1000000;
  tv.tv_usec = us % 1000000;
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// The UDP socket libudt bound for the listener: the datagram socket of this
// process bound to `port` (libudt does not hand its descriptor out).
int findUdtChannel(std::uint16_t port, long& timeoutUs) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    int type = 0;
    socklen_t len = sizeof type;
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    timeval tv{};
    socklen_t tlen = sizeof tv;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
        type != SOCK_DGRAM ||
        ::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&a), &alen) != 0 ||
        a.sin_family != AF_INET || ntohs(a.sin_port) != port ||
        ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_RCVTIMEO, &tv, &tlen) != 0)
      continue;
    found = static_cast<int>(fd);
    timeoutUs = tv.tv_sec * 1000000L + tv.tv_usec;
    break;
  }
  ::closedir(dir);
  return found;
}

// libudt's receive thread waits the long timeout while no UDT link exists,
// and its own again as soon as one does.
void restUdtChannel(ConnectionManager& m) {
  if (m.udtChannelFd < 0) return;
  bool udtLinks = false;
  for (const auto& c : m.connections)
    if (c->transport == CmTransport::Udt && !c->closed) udtLinks = true;
  const bool rest = !udtLinks;
  if (rest == m.udtChannelResting) return;
  if (setReceiveTimeout(m.udtChannelFd, rest ? kUdtRestingTimeoutUs : m.udtChannelTimeoutUs))
    m.udtChannelResting = rest;
}

void closeUdtListener(ConnectionManager& m) {
  // Its own timeout back before libudt may hand the socket to links that
  // outlive the listener; afterwards the descriptor is not ours to touch.
  if (m.udtChannelFd >= 0 && m.udtChannelResting)
    setReceiveTimeout(m.udtChannelFd, m.udtChannelTimeoutUs);
  m.udtChannelFd = -1;
  m.udtChannelResting = false;
  if (m.udtListenSocket >= 0) UDT::close(m.udtListenSocket);
  m.udtListenSocket = -1;
  m.udtListenPort = 0;
}

}  // namespace

void cm_detail::closeListeners(ConnectionManager& m) {
  closeTcpListener(m);
  closeUdtListener(m);
}

namespace {

// The TCP listener on `port`, or -1 with the step's own message posted.
int openTcpListener(ConnectionManager& m, std::uint16_t port, sockaddr_in& self) {
  // The address of this computer is only shown; the listener takes any.
  if (!netResolvePeer("", port, self, m.alerts)) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    m.alerts.alert("creating socket", false);
    return -1;
  }
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    m.alerts.alert("Error setting reuse of port", false);
  const sockaddr_in any = anyAddress(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    const int err = errno;
    ::close(fd);
    reportTcpPortError(m, port, err);
    return -1;
  }
  if (::listen(fd, kCmListenBacklog) != 0 || !setNonBlocking(fd)) {
    ::close(fd);
    m.alerts.alert("listen socket", false);
    return -1;
  }
  return fd;
}

}  // namespace

bool cmListenTcp(ConnectionManager& m, std::uint16_t port) {
  closeTcpListener(m);
  sockaddr_in self{};
  const int fd = openTcpListener(m, port, self);
  if (fd < 0) {
    m.alerts.alert("Error starting server", false);
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  m.tcpListenSocket = fd;
  m.listenPort = ntohs(bound.sin_port);
  m.listenAddressText = dotted(self);
  return true;
}

bool cmListenUdt(ConnectionManager& m, std::uint16_t port) {
  closeUdtListener(m);
  sockaddr_in self{};
  if (!netResolvePeer("", port, self, m.alerts)) return false;
  udtStartup();
  const UDTSOCKET sock = UDT::socket(AF_INET, SOCK_STREAM, 0);
  if (sock == UDT::INVALID_SOCK) {
    m.alerts.alert("creating socket", false);
    return false;
  }
  udtApplyListenerOptions(sock);
  // Accepting never blocks; accepted sockets inherit this.
  udtSetNonBlocking(sock);
  const sockaddr_in any = anyAddress(port);
  if (UDT::bind(sock, reinterpret_cast<const sockaddr*>(&any), sizeof any) == UDT::ERROR) {
    m.alerts.alert(
        std::string(kUdtPortError) + "\nUnknown error with bind: " + UDT::getlasterror_desc(),
        false);
    UDT::close(sock);
    return false;
  }
  if (UDT::listen(sock, kCmListenBacklog) == UDT::ERROR) {
    m.alerts.alert(
        formatText("\nUnknown error with listen: %ld %s",
                   static_cast<long>(UDT::getlasterror_code()), UDT::getlasterror_desc()),
        true);
    UDT::close(sock);
    return false;
  }
  sockaddr_in bound{};
  int len = sizeof bound;
  UDT::getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &len);
  m.udtListenSocket = sock;
  m.udtAcceptTried = {};  // ask at once
  m.udtListenPort = ntohs(bound.sin_port);
  m.udtChannelFd = findUdtChannel(m.udtListenPort, m.udtChannelTimeoutUs);
  m.udtChannelResting = false;
  restUdtChannel(m);
  return true;
}

bool cmListening(const ConnectionManager& m) {
  return m.tcpListenSocket >= 0 || m.udtListenSocket >= 0;
}

void cmStopListening(ConnectionManager& m) { cm_detail::closeListeners(m); }

// ---------------------------------------------------------------- accepting

Connection* cmAddAccepted(ConnectionManager& m, int socket, CmTransport transport,
                          const std::string& peerAddress) {
  auto rec = std::make_unique<Connection>();
  Connection& c = *rec;
  c.manager = &m;
  c.socket = socket;
  c.transport = transport;
  c.peerAddress = peerAddress;
  c.sendCapacity = kCmUnboundMax;
  c.recvBuffer.assign(kCmUnboundMax, 0);
  c.maxSend = c.maxRecv = kCmUnboundMax;
  c.lastReceive = c.lastSend = c.acceptedAt = m.clock.nowMs();
  c.connected = true;
  if (socket >= 0) {
    if (transport == CmTransport::Tcp) {
      setNonBlocking(socket);
    } else {
      udtSetNonBlocking(socket);
    }
  }
  m.connections.push_front(std::move(rec));
  return &c;
}

namespace {

// Failures that mean this process or the system is out of something: the
// waiting connection stays in the backlog, so trying again at once would
// fail again on every tick.
bool outOfResources(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

void restAccepting(ConnectionManager& m, const std::string& why) {
  const bool first = m.acceptRestMs == 0;
  m.acceptRestMs = first ? kCmAcceptRestMs : std::min(m.acceptRestMs * 2, kCmAcceptRestMaxMs);
  m.acceptRestUntil = m.clock.nowMs() + m.acceptRestMs;
  if (first)
    m.alerts.alert("Cannot accept connections now (" + why +
                       "); new connections wait until resources are free.",
                   false);
}

bool resting(const ConnectionManager& m) {
  return m.acceptRestMs != 0 && static_cast<std::int32_t>(m.clock.nowMs() - m.acceptRestUntil) < 0;
}

// Whether another link waiting for its hello may come from `address`.
bool unboundRoom(const ConnectionManager& m, const std::string& address) {
  std::size_t all = 0, same = 0;
  for (const auto& c : m.connections) {
    if (c->bound || c->closed) continue;
    ++all;
    if (!address.empty() && c->peerAddress == address) ++same;
  }
  return all < kCmUnboundLinksMax && same < kCmUnboundLinksPerAddress;
}

// Up to kCmAcceptsPerCall connections a call: a burst (a port scan) leaves
// the backlog in a few ticks instead of one connection a tick.
void acceptTcp(ConnectionManager& m) {
  pollfd p{m.tcpListenSocket, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return;
  for (int i = 0; i < kCmAcceptsPerCall; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(m.tcpListenSocket, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (outOfResources(err)) {
        restAccepting(m, std::strerror(err));
      } else if (err != EAGAIN && err != EWOULDBLOCK && err != ECONNABORTED && err != EINTR) {
        m.alerts.alert("accept socket", false);
      }
      return;
    }
    m.acceptRestMs = 0;  // descriptors are free again: say so again next time
    const std::string address = dotted(peer);
    if (!unboundRoom(m, address)) {
      ++m.refusedUnbound;
      ::close(fd);
      continue;
    }
    cmAddAccepted(m, fd, CmTransport::Tcp, address);
  }
}

}  // namespace

void cmAccept(ConnectionManager& m) {
  StepScope scope(m);
  if (resting(m)) return;
  if (m.tcpListenSocket >= 0) acceptTcp(m);
  // libudt reports "nothing to accept" by throwing inside the library, which
  // costs far more than a poll; a UDT caller waits at most this long more.
  // A cost of the library, not of the protocol: timed by the steady clock,
  // whatever clock the manager's logic runs on.
  const auto now = std::chrono::steady_clock::now();
  if (m.udtListenSocket >= 0 &&
      now - m.udtAcceptTried >= std::chrono::milliseconds(kUdtAcceptIntervalMs)) {
    m.udtAcceptTried = now;
    sockaddr_in peer{};
    int len = sizeof peer;
    const UDTSOCKET sock = UDT::accept(m.udtListenSocket, reinterpret_cast<sockaddr*>(&peer), &len);
    if (sock != UDT::INVALID_SOCK) {
      const std::string address = dotted(peer);
      if (!unboundRoom(m, address)) {
        ++m.refusedUnbound;
        UDT::close(sock);
      } else {
        cmAddAccepted(m, sock, CmTransport::Udt, address);
      }
    } else if (UDT::getlasterror_code() != kUdtRecvWouldBlock) {
      m.alerts.alert(formatText("Unknown error with accept: %d %d %s", errno,
                                UDT::getlasterror_code(), UDT::getlasterror_desc()),
                     false);
    }
  }
  restUdtChannel(m);
}

// ---------------------------------------------------------------- connecting

// Non-blocking connect, then a wait of at most `waitMs` for writability.
bool cm_detail::tcpConnect(int fd, const sockaddr_in& peer, std::uint32_t waitMs,
                           const std::atomic<bool>* cancel, int wakeFd) {
  if (!setNonBlocking(fd)) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // Without a wake descriptor a cancel is seen between short waits.
  constexpr int kCancelSliceMs = 20;
  for (;;) {
    if (cancel != nullptr && cancel->load()) return false;
    pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    int wait = msLeft(deadline);
    if (cancel != nullptr && wakeFd < 0) wait = std::min(wait, kCancelSliceMs);
    const int n = ::poll(p, wakeFd >= 0 ? 2 : 1, wait);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && (p[0].revents != 0)) {
      // Writable with no pending error is connected; an error (refused,
      // unreachable) ends the wait early, since the connect cannot succeed.
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
      if (p[0].revents & POLLOUT) return true;
    }
    if (msLeft(deadline) == 0) return false;
  }
}

bool cm_detail::udtConnect(int sock, const sockaddr_in& peer, std::uint32_t waitMs,
                           const std::atomic<bool>* cancel) {
  udtSetNonBlocking(sock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // A connect that fails in the call itself gives up at once.
  if (UDT::connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == UDT::ERROR)
    return false;
  for (;;) {
    const UDTSTATUS state = UDT::getsockstate(sock);
    if (state == CONNECTED) return true;
    if (state != CONNECTING || msLeft(deadline) == 0) return false;
    if (cancel != nullptr && cancel->load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool cm_detail::bindLocalAddress(int fd, const std::string& localAddress, AlertSink& alerts) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) == 1 &&
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
    return true;
  alerts.alert("Cannot connect from " + localAddress + ": " + std::strerror(errno), false);
  return false;
}

std::unique_ptr<Connection> cm_detail::newOutgoing(ConnectionManager& m,
                                                   const std::string& protocolName,
                                                   std::uint32_t maxSend, std::uint32_t maxRecv,
                                                   CmTransport transport) {
  auto rec = std::make_unique<Connection>();
  Connection& c = *rec;
  c.manager = &m;
  c.transport = transport;
  c.protocolName = protocolName.substr(0, std::min(kCmProtocolNameMax, protocolName.find('\0')));
  c.maxSend = cmRoundMax(maxSend);
  c.maxRecv = cmRoundMax(maxRecv);
  c.sendCapacity = std::size_t{c.maxSend} + 4;
  c.recvBuffer.assign(std::size_t{c.maxRecv} + 4, 0);
  c.sendQueue.assign(kCmQueueSize, 0);
  c.lastReceive = c.lastSend = m.clock.nowMs();
  return rec;
}

void cm_detail::sendHello(Connection& c) {
  ByteVec hello;
  bufPutInt16(hello, 1);
  bufPutString(hello, c.protocolName);
  // The hello does not count against type 0.
  if (cmSend(&c, 0, hello.data(), hello.size()) == 0 && c.sentCount[0] > 0) --c.sentCount[0];
}

Connection* cmConnect(ConnectionManager& m, const std::string& protocolName,
                      const std::string& host, std::uint16_t port, std::uint32_t maxSend,
                      std::uint32_t maxRecv, CmTransport transport, const UdtClientSocket* ready) {
  StepScope scope(m);
  auto rec = newOutgoing(m, protocolName, maxSend, maxRecv, transport);
  Connection& c = *rec;
  m.lastCreated = &c;

  sockaddr_in peer{};
  int sock = -1;
  if (transport == CmTransport::Udt) {
    UdtClientSocket made;
    if (ready == nullptr && netUdtClientSocket(host, port, made, m.alerts)) ready = &made;
    if (ready != nullptr) {
      sock = ready->sock;
      peer = ready->peer;
    }
  } else {
    sock = netTcpClientSocket(host, port, peer, m.alerts);
    if (sock >= 0 && !m.localAddress.empty() && !bindLocalAddress(sock, m.localAddress, m.alerts)) {
      ::close(sock);
      sock = -1;
    }
  }
  if (sock < 0) {
    m.lastCreated = nullptr;
    return nullptr;
  }
  c.socket = sock;
  c.connected = transport == CmTransport::Tcp
                    ? tcpConnect(sock, peer, m.connectWaitMs)
                    : udtConnect(sock, peer, std::min(m.connectWaitMs, m.udtConnectGiveUpMs));
  // A connect that did not complete leaves no socket behind: closed here,
  // once, and never used again (for UDT before the library's own timeout).
  if (!c.connected) closeSocket(c);
  c.bound = true;
  m.connections.push_front(std::move(rec));
  sendHello(c);
  return &c;
}

// ---------------------------------------------------------------- reading and writing

long cm_detail::sockRead(Connection& c, std::uint8_t* buf, std::size_t n) {
  if (c.socket < 0 || n == 0) return -1;
  if (c.transport == CmTransport::Tcp) {
    const ssize_t r = ::recv(c.socket, buf, n, 0);
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
    // Peer closed, or any failure of the link: no later read can succeed.
    c.sec.lost = true;
    return 0;
  }
  const int r = UDT::recv(c.socket, reinterpret_cast<char*>(buf),
                          static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
  if (r > 0) return r;
  const int code = UDT::getlasterror_code();
  if (r == 0 || code == kUdtRecvWouldBlock) return -1;
  if (udtIsLostCode(code)) {
    c.sec.lost = true;
    return 0;
  }
  c.manager->alerts.alert(formatText("Unknown recv error: %ld %ld %s", static_cast<long>(errno),
                                     static_cast<long>(code), UDT::getlasterror_desc()),
                          false);
  return -1;
}

long cm_detail::sockWrite(Connection& c, const std::uint8_t* buf, std::size_t n) {
  if (c.socket < 0 || n == 0) return -1;
  if (c.transport == CmTransport::Tcp) {
    const ssize_t r = ::send(c.socket, buf, n, MSG_NOSIGNAL);
    if (r > 0) return r;
    if (r == 0) {
      c.manager->alerts.alert("Send returned zero", false);
    } else if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
      c.sec.lost = true;
    }
    return -1;
  }
  const int r = UDT::send(c.socket, reinterpret_cast<const char*>(buf),
                          static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
  if (r > 0) return r;
  const int code = UDT::getlasterror_code();
  if (r == 0 || code == kUdtSendWouldBlock) return -1;
  if (udtIsLostCode(code)) {
    c.sec.lost = true;
    return -1;
  }
  c.manager->alerts.alert(formatText("Unknown send error: %ld %ld %s", static_cast<long>(errno),
                                     static_cast<long>(code), UDT::getlasterror_desc()),
                          false);
  return -1;
}

void cm_detail::checkReadiness(const std::vector<Connection*>& conns) {
  std::vector<pollfd> fds;
  std::vector<Connection*> tcp;
  for (Connection* c : conns) {
    if (c->closed || c->socket < 0 || !c->connected) continue;
    if (c->transport == CmTransport::Tcp) {
      const short events = static_cast<short>(POLLIN | (c->waitWritable ? POLLOUT : 0));
      fds.push_back({c->socket, events, 0});
      tcp.push_back(c);
      continue;
    }
    std::int32_t events = 0;
    int len = sizeof events;
    if (UDT::getsockopt(c->socket, 0, UDT_EVENT, &events, &len) == UDT::ERROR) {
      c->readable = true;  // the read reports what is wrong with the socket
      continue;
    }
    if (events & (UDT_EPOLL_IN | UDT_EPOLL_ERR)) c->readable = true;
    if (events & UDT_EPOLL_OUT) c->waitWritable = false;
  }
  if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const short r = fds[i].revents;
    // Errors and hang-ups count as readable: the read then sets `lost`.
    if (r & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) tcp[i]->readable = true;
    if (r & POLLOUT) tcp[i]->waitWritable = false;
  }
}

void cm_detail::closeSocket(Connection& c) {
  if (c.socket < 0) return;
  if (c.transport == CmTransport::Tcp) {
    ::close(c.socket);
  } else {
    UDT::close(c.socket);
  }
  c.socket = -1;
}

}  // namespace nuvro
