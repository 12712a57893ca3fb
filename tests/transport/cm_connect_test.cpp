// Opening and listening: connects that never complete or are refused, UDT
// connects that fail again and again (run under AddressSanitizer), the socket
// options of UDT links, and listeners on ports that are taken.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <udt/ccc.h>
#include <udt/udt.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/dialogs.h"
#include "tests/support/cm_test_util.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

using namespace cmtest;
using std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock;

constexpr const char* kTcpPortError =
    "An error occured trying to use this port - TCP.  It may already be in use or too small.  "
    "Make sure you choose a port larger than 6000.  Change the port number and choose \"Share\" "
    "again.";
constexpr const char* kUdtPortError =
    "An error occured trying to use this port - UDT.  It may already be in use or too small.  "
    "Make sure you choose a port larger than 6000.  Change the port number and choose \"Share\" "
    "again.";

long long msSinceStart(SteadyTime::time_point start) {
  return std::chrono::duration_cast<milliseconds>(SteadyTime::now() - start).count();
}

void expectUnconnectedRecord(ConnectionManager& m, Connection* c) {
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->connected);
  EXPECT_TRUE(c->bound);
  EXPECT_EQ(c->socket, -1) << "a connect that did not complete leaves no socket";
  EXPECT_EQ(m.connections.front().get(), c);
  EXPECT_EQ(m.lastCreated, c);
  EXPECT_EQ(c->connBytesSent, 0u) << "no hello without a connection";
  cmClose(c);
  EXPECT_TRUE(m.connections.empty());
  EXPECT_EQ(m.lastCreated, nullptr);
}

TEST(CmConnect, TcpListenerThatNeverAcceptsGivesUpAfterFiveSeconds) {
  // A listener with a backlog of 0 holds one connection; once that is in,
  // further handshakes are not answered.
  BoundSocket listener(SOCK_STREAM);
  ASSERT_EQ(listen(listener.fd, 0), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    fillers.push_back(fd);
  }
  usleep(200 * 1000);

  Side client;
  const auto start = SteadyTime::now();
  Connection* c = cmConnect(client.m, "communication", "127.0.0.1", listener.port, 200000, 200000,
                            CmTransport::Tcp);
  const long long took = msSinceStart(start);
  EXPECT_GE(took, 4900);
  EXPECT_LT(took, 6500);
  expectUnconnectedRecord(client.m, c);
  for (const int fd : fillers) close(fd);
}

TEST(CmConnect, RefusedTcpConnectReturnsAtOnce) {
  BoundSocket notListening(SOCK_STREAM);  // holds the port so nothing else listens there
  Side client;
  const auto start = SteadyTime::now();
  Connection* c = cmConnect(client.m, "communication", "127.0.0.1", notListening.port, 200000,
                            200000, CmTransport::Tcp);
  EXPECT_LT(msSinceStart(start), 1000);
  expectUnconnectedRecord(client.m, c);
}

TEST(CmConnect, UdtConnectToASilentPeerGivesUpAndLeavesNoSocket) {
  BoundSocket silent(SOCK_DGRAM);  // takes the datagrams and never answers
  Side client;
  client.m.udtConnectGiveUpMs = 300;
  const auto start = SteadyTime::now();
  Connection* c = cmConnect(client.m, "communication", "127.0.0.1", silent.port, 200000, 200000,
                            CmTransport::Udt);
  const long long took = msSinceStart(start);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 1500);
  expectUnconnectedRecord(client.m, c);
}

// libudt 4.11 keeps a connect that reached its own timeout on a list it walks
// every 250 ms, even after the socket is closed and freed. Failed connects
// are closed before that timeout; this repeats them with closes of working
// links in between, then lets the library's timeout and garbage collection
// pass, and checks the library still carries a link. Run it under
// AddressSanitizer (and valgrind, which also sees inside the library).
TEST(CmConnect, RepeatedFailedUdtConnectsAndClosesLeaveTheLibraryWorking) {
  BoundSocket silent(SOCK_DGRAM);
  Side server, client;
  server.m.autoClose = true;
  cmRegisterProtocol(server.m, "communication", 200000, 200000, &recordBind, 0);
  ASSERT_TRUE(cmListenUdt(server.m, 0));

  const std::vector<std::uint8_t> ping{'p', 'i', 'n', 'g'};
  for (int round = 0; round < 12; ++round) {
    client.m.udtConnectGiveUpMs = 60;
    Connection* failed = cmConnect(client.m, "communication", "127.0.0.1", silent.port, 200000,
                                   200000, CmTransport::Udt);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->connected);
    cmClose(failed);
    client.m.udtConnectGiveUpMs = kCmUdtConnectGiveUpMs;

    Connection* good = cmConnect(client.m, "communication", "127.0.0.1", server.m.udtListenPort,
                                 200000, 200000, CmTransport::Udt);
    ASSERT_NE(good, nullptr);
    ASSERT_TRUE(good->connected) << round;
    ASSERT_EQ(cmSend(good, 1, ping.data(), ping.size()), 0);
    if (round % 2 == 0) {
      // Closed at once, possibly before the server even accepted it.
      cmClose(good);
    } else {
      // Closed on both ends once the server has it.
      ASSERT_TRUE(
          pumpUntil({&server.m, &client.m}, [&] { return server.rec.boundNames.size() > 0; }));
      cmClose(server.m.connections.front().get());
      cmClose(good);
    }
    server.rec.boundNames.clear();
  }
  // Past the library's 3-second connect timeout and its 1-second collection.
  pumpFor({&server.m, &client.m}, 4200);

  Connection* last = cmConnect(client.m, "communication", "127.0.0.1", server.m.udtListenPort,
                               200000, 200000, CmTransport::Udt);
  ASSERT_NE(last, nullptr);
  ASSERT_TRUE(last->connected);
  cmSetHandler(*last, 1, &recordMessage<1>, 0);
  ASSERT_TRUE(pumpUntil({&server.m, &client.m}, [&] {
    return !server.m.connections.empty() && server.m.connections.front()->bound;
  }));
  Connection* s = server.m.connections.front().get();
  ASSERT_EQ(cmSend(s, 1, ping.data(), ping.size()), 0);
  ASSERT_TRUE(pumpUntil({&server.m, &client.m}, [&] { return !client.rec.messages.empty(); }));
  EXPECT_EQ(client.rec.messages[0].bytes, ping);
}

TEST(CmConnect, UdtLinksCarryTheListenerOptionsAndTcpLikeCongestionControl) {
  Side server, client;
  cmRegisterProtocol(server.m, "communication", 200000, 200000, &recordBind, 0);
  ASSERT_TRUE(cmListenUdt(server.m, 0));
  Connection* c = cmConnect(client.m, "communication", "127.0.0.1", server.m.udtListenPort, 200000,
                            200000, CmTransport::Udt);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->connected);
  ASSERT_TRUE(pumpUntil({&server.m, &client.m}, [&] { return !server.rec.boundNames.empty(); }));
  for (const int sock : {c->socket, server.m.connections.front()->socket}) {
    int mss = 0;
    int len = sizeof mss;
    ASSERT_NE(UDT::getsockopt(sock, 0, UDT_MSS, &mss, &len), UDT::ERROR);
    EXPECT_EQ(mss, 512);
    linger lg{};
    len = sizeof lg;
    ASSERT_NE(UDT::getsockopt(sock, 0, UDT_LINGER, &lg, &len), UDT::ERROR);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 1);
    CCC* cc = nullptr;
    len = sizeof cc;
    ASSERT_NE(UDT::getsockopt(sock, 0, UDT_CC, &cc, &len), UDT::ERROR);
    ASSERT_NE(cc, nullptr);
    EXPECT_NE(std::string(typeid(*cc).name()).find("TcpLike"), std::string::npos)
        << typeid(*cc).name();
  }
}

TEST(CmListen, TcpPortInUseReportsTheTextAndSetsThePortError) {
  Side first;
  ASSERT_TRUE(cmListenTcp(first.m, 0));
  ASSERT_TRUE(cmListening(first.m));

  // The text goes on with the port and what the system said.
  const std::string portError = std::string(kTcpPortError) + "\nPort " +
                                std::to_string(first.m.listenPort) + ": " +
                                std::strerror(EADDRINUSE) + ".";
  Side second;
  EXPECT_FALSE(cmListenTcp(second.m, first.m.listenPort));
  EXPECT_TRUE(second.m.portError);
  EXPECT_EQ(second.m.tcpListenSocket, -1);
  EXPECT_FALSE(cmListening(second.m));
  EXPECT_EQ(second.alerts.texts(), (std::vector<std::string>{portError, "Error starting server"}));
  EXPECT_TRUE(second.alerts.entries()[0].show);

  // The share host may have it shown as a message box instead.
  Side third;
  ScriptedDialogs dialogs;
  third.m.dialogs = &dialogs;
  third.m.portErrorInMessageBox = true;
  EXPECT_FALSE(cmListenTcp(third.m, first.m.listenPort));
  EXPECT_EQ(dialogs.messages(), std::vector<std::string>{portError});
  EXPECT_EQ(third.alerts.texts(), std::vector<std::string>{"Error starting server"});
}

TEST(CmListen, UdtPortInUseReportsTheLibraryMessageWithoutShowingTheWindow) {
  Side first;
  ASSERT_TRUE(cmListenUdt(first.m, 0));
  Side second;
  EXPECT_FALSE(cmListenUdt(second.m, first.m.udtListenPort));
  EXPECT_EQ(second.m.udtListenSocket, -1);
  const auto entries = second.alerts.entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string expected = std::string(kUdtPortError) + "\nUnknown error with bind: ";
  EXPECT_EQ(entries[0].text.substr(0, expected.size()), expected);
  EXPECT_GT(entries[0].text.size(), expected.size()) << "the library's message follows";
  EXPECT_FALSE(entries[0].show);

  // The failed socket left nothing behind: the manager listens on another port.
  EXPECT_TRUE(cmListenUdt(second.m, 0));
  EXPECT_NE(second.m.udtListenPort, first.m.udtListenPort);
}

}  // namespace
}  // namespace nuvro
