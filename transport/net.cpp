/*
 * Resolves IPv4 hosts and creates the client sockets used for dialing: TCP, UDT and plain UDP.
 * Each socket maker first goes through netResolvePeer, which takes dotted text as it stands or
 * asks getaddrinfo, and most failures are posted to the caller's AlertSink rather than returned as
 * codes. A UDT client socket is bound to an address chosen by netUdtBindAddress, so a host name
 * that resolves to loopback does not tie a socket for a remote peer to the loopback interface.
 * netLocalAddressText applies the same loopback rule, through netPreferNetworkAddress, to the
 * address shown to the user.
 */
#include "transport/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/alert_sink.h"
#include "transport/udt_support.h"

namespace nuvro {

namespace {

// Found means `out` holds an address; NoName and NoAddress only choose which message
// netResolvePeer posts.
enum class Lookup { Found, NoName, NoAddress };

bool hostName(std::string& out) {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) return false;
  buf[sizeof buf - 1] = '\0';  // POSIX leaves a truncated name unterminated
  out = buf;
  return true;
}

// Dotted text is taken as it stands: the address is the answer, so no reverse
// lookup is made and one without a reverse entry resolves as well. Anything
// else, a name that merely begins with a digit included, is looked up by name.
Lookup lookupIpv4(const std::string& host, in_addr& out) {
  if (!host.empty() && std::isdigit(static_cast<unsigned char>(host[0])) &&
      inet_pton(AF_INET, host.c_str(), &out) == 1)
    return Lookup::Found;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    // The name exists but has no IPv4 address: "can't resolve" rather than
    // "error with the name".
#if defined(EAI_NODATA) && defined(EAI_ADDRFAMILY)
    if (rc == EAI_NODATA || rc == EAI_ADDRFAMILY) return Lookup::NoAddress;
#endif
    return Lookup::NoName;
  }
  // Starts as NoAddress, so a result list with no usable IPv4 entry reads as "can't resolve"; only
  // the first IPv4 entry is taken.
  Lookup result = Lookup::NoAddress;
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    // The length check comes before the memcpy so that a short ai_addr is never over-read.
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin;
    std::memcpy(&sin, ai->ai_addr, sizeof sin);
    out = sin.sin_addr;
    result = Lookup::Found;
    break;
  }
  freeaddrinfo(res);
  return result;
}

bool isLoopback(in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; }

// This computer's address for binding a UDT client socket to `peer`.
in_addr udtBindAddress(const sockaddr_in& peer, AlertSink& alerts) {
  std::string name;
  in_addr local{};
  // `name` may be empty or unresolved in the message; the socket then binds to the any address.
  if (!hostName(name) || lookupIpv4(name, local) != Lookup::Found) {
    alerts.alert("Error getting local IP name for getsockname: " + name, false);
    return netUdtBindAddress(nullptr, peer.sin_addr);
  }
  return netUdtBindAddress(&local, peer.sin_addr);
}

// "<what>: <system error> <library code> <library message>"
void alertUdtError(AlertSink& alerts, const char* what, int sysErr) {
  UDT::ERRORINFO& e = UDT::getlasterror();
  const std::string message = e.getErrorMessage();
  char text[512];
  std::snprintf(text, sizeof text, "%s: %ld %ld %s", what, static_cast<long>(sysErr),
                static_cast<long>(e.getErrorCode()), message.c_str());
  alerts.alert(text, false);
}

}  // namespace

in_addr netUdtBindAddress(const in_addr* local, in_addr peer) {
  in_addr any{};
  any.s_addr = htonl(INADDR_ANY);
  if (local == nullptr || (isLoopback(*local) && !isLoopback(peer))) return any;
  return *local;
}

namespace {

// IPv4 addresses of the interfaces that are up, in the system's order.
std::vector<in_addr> interfaceAddresses() {
  std::vector<in_addr> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP))
      out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
  freeifaddrs(list);
  return out;
}

}  // namespace

// Only a loopback result is replaced, by the first non-loopback interface in list order; if every
// interface is loopback, the resolved address is kept.
in_addr netPreferNetworkAddress(in_addr resolved, const std::vector<in_addr>& interfaces) {
  if (!isLoopback(resolved)) return resolved;
  for (in_addr a : interfaces)
    if (!isLoopback(a)) return a;
  return resolved;
}

std::string netLocalAddressText() {
  std::string name;
  // Error text is returned in place of an address, so the caller cannot tell the two apart by
  // type.
  if (!hostName(name)) return "Error with gethostname";
  in_addr a{};
  if (lookupIpv4(name, a) != Lookup::Found) return "Error with IP name: " + name;
  a = netPreferNetworkAddress(a, interfaceAddresses());
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool netResolvePeer(const std::string& host, std::uint16_t port, sockaddr_in& out,
                    AlertSink& alerts) {
  std::string name = host;
  // An empty host means this computer, so its own host name is resolved.
  if (name.empty() && !hostName(name)) {
    alerts.alert("Error: client gethostname", false);
    return false;
  }
  in_addr a{};
  switch (lookupIpv4(name, a)) {
    case Lookup::Found:
      break;
    case Lookup::NoName:
      alerts.alert("Error with IP name: " + name, false);
      return false;
    case Lookup::NoAddress:
      alerts.alert("Can't resolve IP name: " + name, false);
      return false;
  }
  // `out` is written only on success; on failure it keeps whatever the caller passed in.
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  out.sin_addr = a;
  return true;
}

int netTcpClientSocket(const std::string& host, std::uint16_t port, sockaddr_in& out,
                       AlertSink& alerts) {
  // The socket is returned neither bound nor connected; the caller owns it and must close it.
  if (!netResolvePeer(host, port, out, alerts)) return -1;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) alerts.alert("client socket", false);
  return s < 0 ? -1 : s;
}

bool netUdtClientSocket(const std::string& host, std::uint16_t port, UdtClientSocket& out,
                        AlertSink& alerts) {
  // Reset first, so after a false return `out` holds only default values.
  out = UdtClientSocket{};
  sockaddr_in peer{};
  if (!netResolvePeer(host, port, peer, alerts)) return false;

  udtStartup();
  const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
  if (s == UDT::INVALID_SOCK) {
    alerts.alert(std::string("client socket") + UDT::getlasterror().getErrorMessage(), false);
    return false;
  }
  udtApplyListenerOptions(s);
  out.sock = s;
  out.peer = peer;

  // From here the socket is returned even when its local port stays unknown.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = udtBindAddress(peer, alerts);
  // On this failure and the next, localPort keeps its default, while sock still belongs to the
  // caller, who must close it.
  if (UDT::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == UDT::ERROR) {
    alertUdtError(alerts, "Local Bind error", errno);
    return true;
  }
  sockaddr_in bound{};
  int len = sizeof bound;
  if (UDT::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) == UDT::ERROR) {
    alertUdtError(alerts, "Error with getsockname", errno);
    return true;
  }
  out.localPort = ntohs(bound.sin_port);
  return true;
}

int netUdpSocket(const std::string& host, std::uint16_t port, bool create, sockaddr_in& out,
                 AlertSink& alerts) {
  if (!netResolvePeer(host, port, out, alerts)) return -1;
  // With create false, only `out` is resolved and 0 is returned, which is also a valid descriptor
  // number, so the caller must go by the flag it passed.
  if (!create) return 0;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    alerts.alert("Error creating socket dgram.", false);
    return -1;
  }
  return s;
}

// Sends exactly kUdpMessageSize bytes from `message`, which must hold that many; a short send
// counts as failure and goes to stderr rather than to an alert sink.
bool netUdpSend512(int sock, const sockaddr_in& to, const std::uint8_t* message) {
  const ssize_t sent =
      sendto(sock, message, kUdpMessageSize, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent == static_cast<ssize_t>(kUdpMessageSize)) return true;
  std::fprintf(stderr, "Error sending message to UDP socket: %s\n", std::strerror(errno));
  return false;
}

int netLocalBoundPort(int sock, AlertSink& alerts) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int err = 0;
  // err is kept so the alert shows either the errno from getsockname or EAFNOSUPPORT.
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    err = errno;
  } else if (ss.ss_family == AF_INET) {
    // Copied out of the storage into a typed struct instead of read through a cast pointer.
    sockaddr_in sin;
    std::memcpy(&sin, &ss, sizeof sin);
    return ntohs(sin.sin_port);
  } else if (ss.ss_family == AF_INET6) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, &ss, sizeof sin6);
    return ntohs(sin6.sin6_port);
  } else {
    err = EAFNOSUPPORT;  // not an IP socket: it has no port
  }
  char text[96];
  std::snprintf(text, sizeof text, "Error with getsockname inside getLocallyBoundUDPPort: %ld",
                static_cast<long>(err));
  alerts.alert(text, false);
  return -1;
}

}  // namespace nuvro
