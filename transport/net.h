// Host and address utilities on POSIX sockets (IPv4): this computer's
// address, resolving peers, client sockets over TCP and UDT, UDP datagrams and
// the local port of a bound socket. Failures are reported to `alerts` with
// the application's texts and give -1 (or false), leaving no socket open.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nuvro {

class AlertSink;

// This computer's address as dotted text. On failure the text is
// "Error with gethostname" or "Error with IP name: " + host name.
// Debian maps the host name to 127.0.1.1, which no other computer can reach:
// when the name gives a loopback address, the first network interface's
// IPv4 address (if any) is the answer instead.
std::string netLocalAddressText();

// The address to announce: `resolved` unless it is a loopback address and
// one of `interfaces` (in order) is not.
in_addr netPreferNetworkAddress(in_addr resolved, const std::vector<in_addr>& interfaces);

// Resolves `host` (empty: this computer) at `port`: a text beginning with a
// digit is tried as a dotted address first, then as a name. Failures post
// "Error with IP number: ...", "Error with IP name: ...", "Can't resolve IP
// name: ..." or "Error: client gethostname" to `alerts`.
bool netResolvePeer(const std::string& host, std::uint16_t port, sockaddr_in& out,
                    AlertSink& alerts);

// Resolves, then creates a TCP stream socket (not yet connected). Returns the
// descriptor, or -1 ("client socket" on failure).
int netTcpClientSocket(const std::string& host, std::uint16_t port, sockaddr_in& out,
                       AlertSink& alerts);

// A UDT stream socket with the listener's options, bound to this computer's
// address at an ephemeral port. `localPort` is -1 when it could not be read
// back; the socket is still returned then.
struct UdtClientSocket {
  int sock = -1;  // UDTSOCKET; -1 when none
  sockaddr_in peer{};
  int localPort = -1;
};
// Where a UDT client socket for `peer` binds: this computer's address `local`
// (nullptr when it could not be resolved). Debian maps the host name to
// 127.0.1.1, and a socket bound to a loopback address cannot reach another
// computer, so that case, like an unresolved name, binds to every interface.
in_addr netUdtBindAddress(const in_addr* local, in_addr peer);

bool netUdtClientSocket(const std::string& host, std::uint16_t port, UdtClientSocket& out,
                        AlertSink& alerts);

// Resolves a UDP peer address; with `create`, also opens a datagram socket
// (returned, or -1 with "Error creating socket dgram."). Without `create`
// returns 0 on success.
int netUdpSocket(const std::string& host, std::uint16_t port, bool create, sockaddr_in& out,
                 AlertSink& alerts);

inline constexpr std::size_t kUdpMessageSize = 512;

// Sends exactly 512 bytes as one datagram. A short send writes "Error sending
// message to UDP socket: " and the C library's text to standard error.
bool netUdpSend512(int sock, const sockaddr_in& to, const std::uint8_t* message);

// The local port of a bound socket in host order, or -1 (then "Error with
// getsockname inside getLocallyBoundUDPPort: %ld" is posted).
int netLocalBoundPort(int sock, AlertSink& alerts);

}  // namespace nuvro
