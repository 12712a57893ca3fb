/*
 * Tests the network helpers against the real resolver and loopback sockets. The cases cover
 * resolving a peer by dotted address, by name or as this computer, and opening TCP, UDT and UDP
 * client sockets. They also cover choosing the address a UDT socket binds to, sending one 512-byte
 * UDP datagram, and reading a socket's bound port and the local address. Failures are checked
 * through the exact text each helper hands to a RecordingAlertSink or writes to standard error.
 */
#include "transport/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/alert_sink.h"
#include "transport/udt_support.h"

namespace nuvro {
namespace {

// Formats only the address part of a, ignoring its port.
std::string dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

// A socket of `type` bound to 127.0.0.1 at an ephemeral port.
int loopbackSocket(int type) {
  // The port is left at 0 so bind picks an ephemeral one, which netLocalBoundPort reads back.
  const int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return -1;
  return s;
}

TEST(NetResolvePeer, DottedAddressesResolveAsTheyStand) {
  // None of these has a reverse entry; they must resolve all the same.
  for (const char* host : {"10.0.0.5", "127.0.0.1", "192.168.200.17", "0.0.0.0"}) {
    RecordingAlertSink alerts;
    sockaddr_in a{};
    ASSERT_TRUE(netResolvePeer(host, 5900, a, alerts)) << host;
    EXPECT_EQ(a.sin_family, AF_INET);
    // The text comes back unchanged, so no lookup rewrote the address.
    EXPECT_EQ(dotted(a), host);
    EXPECT_EQ(ntohs(a.sin_port), 5900);
    EXPECT_TRUE(alerts.texts().empty()) << host;
  }
}

TEST(NetResolvePeer, PlainNameResolvesByName) {
  RecordingAlertSink alerts;
  sockaddr_in a{};
  ASSERT_TRUE(netResolvePeer("localhost", 8881, a, alerts));
  EXPECT_EQ(dotted(a), "127.0.0.1");
  EXPECT_EQ(ntohs(a.sin_port), 8881);
  EXPECT_TRUE(alerts.texts().empty());
}

TEST(NetResolvePeer, EmptyHostIsThisComputer) {
  const std::string local = netLocalAddressText();
  in_addr expected{};
  ASSERT_EQ(inet_pton(AF_INET, local.c_str(), &expected), 1) << local;

  RecordingAlertSink alerts;
  sockaddr_in a{};
  ASSERT_TRUE(netResolvePeer("", 10004, a, alerts));
  // The host name's own address: the announced one, or the loopback address
  // that the announced one replaces.
  EXPECT_TRUE(a.sin_addr.s_addr == expected.s_addr || (ntohl(a.sin_addr.s_addr) >> 24) == 127);
  EXPECT_EQ(ntohs(a.sin_port), 10004);
  EXPECT_TRUE(alerts.texts().empty());
}

// Every operation that resolves a peer fails the same way on an unknown name,
// opens nothing, and reports the name. A name that begins with a digit but is
// no address is still looked up by name.
TEST(NetResolvePeer, UnknownNameFailsEveryOperationWithItsText) {
  for (const std::string host : {"no-such-host.invalid", "1no-such-host.invalid"}) {
    // Each operation must give exactly this one alert, holding the host text as passed.
    const std::vector<std::string> expected{"Error with IP name: " + host};
    {
      RecordingAlertSink alerts;
      sockaddr_in a{};
      EXPECT_FALSE(netResolvePeer(host, 80, a, alerts));
      EXPECT_EQ(alerts.texts(), expected);
    }
    {
      RecordingAlertSink alerts;
      sockaddr_in a{};
      EXPECT_EQ(netTcpClientSocket(host, 80, a, alerts), -1);
      EXPECT_EQ(alerts.texts(), expected);
    }
    {
      RecordingAlertSink alerts;
      UdtClientSocket u;
      EXPECT_FALSE(netUdtClientSocket(host, 80, u, alerts));
      // A failed resolve leaves the socket at -1, so nothing was opened.
      EXPECT_EQ(u.sock, -1);
      EXPECT_EQ(alerts.texts(), expected);
    }
    // With or without creating a socket, resolving fails first.
    for (bool create : {false, true}) {
      RecordingAlertSink alerts;
      sockaddr_in a{};
      EXPECT_EQ(netUdpSocket(host, 10004, create, a, alerts), -1);
      EXPECT_EQ(alerts.texts(), expected);
    }
  }
}

TEST(NetTcpClientSocket, ConnectsToALoopbackListener) {
  const int listener = loopbackSocket(SOCK_STREAM);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 1), 0);
  RecordingAlertSink alerts;
  const int port = netLocalBoundPort(listener, alerts);
  ASSERT_GT(port, 0);

  sockaddr_in peer{};
  const int s = netTcpClientSocket("127.0.0.1", static_cast<std::uint16_t>(port), peer, alerts);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC) << "must not leak into launched programs";
  // The socket comes back unconnected, together with the resolved peer, and the test connects it.
  ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(send(s, "hi", 2, 0), 2);
  char got[2] = {};
  // MSG_WAITALL makes recv wait for both bytes even if they arrive apart.
  EXPECT_EQ(recv(accepted, got, sizeof got, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  EXPECT_TRUE(alerts.texts().empty());
  close(accepted);
  close(s);
  close(listener);
}

TEST(NetUdtClientSocket, BindsAnEphemeralPortAndConnects) {
  // UDT must be started before any UDT socket is made.
  udtStartup();
  const UDTSOCKET listener = UDT::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(listener, UDT::INVALID_SOCK);
  udtApplyListenerOptions(listener);
  sockaddr_in la{};
  la.sin_family = AF_INET;
  la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_NE(UDT::bind(listener, reinterpret_cast<const sockaddr*>(&la), sizeof la), UDT::ERROR);
  ASSERT_NE(UDT::listen(listener, 1), UDT::ERROR);
  int len = sizeof la;
  // getsockname fills la with the port the listener was given.
  ASSERT_NE(UDT::getsockname(listener, reinterpret_cast<sockaddr*>(&la), &len), UDT::ERROR);

  RecordingAlertSink alerts;
  UdtClientSocket c;
  ASSERT_TRUE(netUdtClientSocket("127.0.0.1", ntohs(la.sin_port), c, alerts));
  EXPECT_TRUE(alerts.texts().empty());
  ASSERT_NE(c.sock, -1);
  ASSERT_GT(c.localPort, 0);
  EXPECT_EQ(dotted(c.peer), "127.0.0.1");
  EXPECT_EQ(c.peer.sin_port, la.sin_port);

  sockaddr_in bound{};
  len = sizeof bound;
  ASSERT_NE(UDT::getsockname(c.sock, reinterpret_cast<sockaddr*>(&bound), &len), UDT::ERROR);
  // localPort must be the port the socket is actually bound to.
  EXPECT_EQ(ntohs(bound.sin_port), c.localPort);

  // The bound address must be able to reach the peer.
  ASSERT_NE(UDT::connect(c.sock, reinterpret_cast<const sockaddr*>(&c.peer), sizeof c.peer),
            UDT::ERROR)
      << UDT::getlasterror().getErrorMessage();
  sockaddr_in from{};
  int fromLen = sizeof from;
  const UDTSOCKET accepted = UDT::accept(listener, reinterpret_cast<sockaddr*>(&from), &fromLen);
  ASSERT_NE(accepted, UDT::INVALID_SOCK);
  // The listener sees the client arrive from that same port.
  EXPECT_EQ(ntohs(from.sin_port), c.localPort);
  UDT::close(accepted);
  UDT::close(c.sock);
  UDT::close(listener);
}

TEST(NetUdtBindAddress, LoopbackHostAddressOnlyForLoopbackPeers) {
  auto addr = [](const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
  };
  const struct {
    const char* local;  // nullptr: this computer's name did not resolve
    const char* peer;
    const char* bound;
  } cases[] = {
      {"192.168.1.20", "10.0.0.5", "192.168.1.20"}, {"192.168.1.20", "127.0.0.1", "192.168.1.20"},
      {"127.0.1.1", "10.0.0.5", "0.0.0.0"},  // Debian's host name entry
      {"127.0.1.1", "127.0.0.1", "127.0.1.1"},      {nullptr, "10.0.0.5", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    const in_addr local = c.local ? addr(c.local) : in_addr{};
    const in_addr bound = netUdtBindAddress(c.local ? &local : nullptr, addr(c.peer));
    EXPECT_EQ(bound.s_addr, addr(c.bound).s_addr)
        << (c.local ? c.local : "unresolved") << " to " << c.peer;
  }
}

TEST(NetUdp, SendsExactly512BytesAsOneDatagram) {
  const int receiver = loopbackSocket(SOCK_DGRAM);
  ASSERT_GE(receiver, 0);
  RecordingAlertSink alerts;
  const int port = netLocalBoundPort(receiver, alerts);
  ASSERT_GT(port, 0);

  sockaddr_in to{};
  // Without create, only the address is filled in and 0 comes back.
  EXPECT_EQ(netUdpSocket("127.0.0.1", static_cast<std::uint16_t>(port), false, to, alerts), 0)
      << "without create: the address only";
  EXPECT_EQ(ntohs(to.sin_port), port);
  // With create, a new descriptor comes back, so it must be above 0.
  const int sender = netUdpSocket("127.0.0.1", static_cast<std::uint16_t>(port), true, to, alerts);
  ASSERT_GT(sender, 0);

  std::array<std::uint8_t, kUdpMessageSize> message;
  // A byte pattern that wraps at 256, so a shifted or truncated copy would not compare equal.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(netUdpSend512(sender, to, message.data()));

  // The buffer is larger than 512, so a longer datagram would show in the returned size.
  std::array<std::uint8_t, 2048> got{};
  ASSERT_EQ(recv(receiver, got.data(), got.size(), 0), 512);
  EXPECT_TRUE(std::equal(message.begin(), message.end(), got.begin()));
  EXPECT_TRUE(alerts.texts().empty());
  close(sender);
  close(receiver);
}

TEST(NetUdp, FailedSendWritesTheLibraryTextToStandardError) {
  std::array<std::uint8_t, kUdpMessageSize> message{};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  testing::internal::CaptureStderr();
  // Descriptor -1 fails with EBADF, and the helper writes the system's text for that error to
  // standard error.
  EXPECT_FALSE(netUdpSend512(-1, to, message.data()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("Error sending message to UDP socket: ") + std::strerror(EBADF) + "\n");
}

TEST(NetLocalBoundPort, BadDescriptorGivesMinusOneAndTheSocketError) {
  RecordingAlertSink alerts;
  EXPECT_EQ(netLocalBoundPort(-1, alerts), -1);
  ASSERT_EQ(alerts.entries().size(), 1u);
  // The error is given as its number, not its text, and the alert is marked not to be shown.
  EXPECT_EQ(alerts.entries()[0].text,
            "Error with getsockname inside getLocallyBoundUDPPort: " + std::to_string(EBADF));
  EXPECT_FALSE(alerts.entries()[0].show);
}

TEST(NetLocalAddressText, IsTheDottedAddressOfThisComputer) {
  const std::string text = netLocalAddressText();
  in_addr a{};
  // The text must parse as a dotted IPv4 address.
  EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &a), 1) << text;
}

}  // namespace
}  // namespace nuvro

namespace nuvro {
namespace {

in_addr ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

TEST(NetLocalAddress, LoopbackNameGivesWayToANetworkInterface) {
  // A loopback address resolved for this computer gives way to the first non-loopback interface
  // listed. With only loopback interfaces, or none, it stays. A non-loopback resolved address is
  // kept whatever the interfaces.
  const struct {
    const char* resolved;
    std::vector<const char*> interfaces;
    const char* announced;
  } cases[] = {
      {"127.0.1.1", {"127.0.0.1", "192.0.2.7", "198.51.100.3"}, "192.0.2.7"},
      {"127.0.1.1", {"127.0.0.1"}, "127.0.1.1"},  // nothing better to offer
      {"127.0.1.1", {}, "127.0.1.1"},
      {"203.0.113.9", {"192.0.2.7"}, "203.0.113.9"},  // a real address stays
  };
  for (const auto& c : cases) {
    std::vector<in_addr> ifs;
    for (const char* i : c.interfaces) ifs.push_back(ip(i));
    EXPECT_EQ(netPreferNetworkAddress(ip(c.resolved), ifs).s_addr, ip(c.announced).s_addr)
        << c.resolved;
  }
}

}  // namespace
}  // namespace nuvro
