// Connecting without waiting (cmDialStart): the caller gets its record at
// once, a worker thread makes the socket and connects within cmConnect's
// limits, and cmPoll adopts the result. Cancelling closes whatever the dial
// made, even when the worker finishes later. Real loopback sockets only.
// Labelled "concurrency": also run under ThreadSanitizer.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cm_test_util.h"
#include "tests/support/hanging_listener.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

using namespace cmtest;
using std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock;

long long msSince(SteadyTime::time_point start) {
  return std::chrono::duration_cast<milliseconds>(SteadyTime::now() - start).count();
}

// Open descriptors of this process: what a dial leaves behind shows here.
int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Polls the manager (as an owner's tick does) until the dial has ended.
bool pollUntilDialed(ConnectionManager& m, Connection* c, int timeoutMs = 30000) {
  return pumpUntil(
      {&m}, [&] { return !cmDialing(*c); }, timeoutMs);
}

// Polls until every worker has been joined.
bool pollUntilJoined(ConnectionManager& m, int timeoutMs = 30000) {
  return pumpUntil(
      {&m}, [&] { return m.dialJobs.empty(); }, timeoutMs);
}

TEST(CmDial, ADialToAClosedTcpPortFailsWithoutBlockingTheCaller) {
  BoundSocket notListening(SOCK_STREAM);  // holds the port; nothing listens there
  Side client;
  const auto start = SteadyTime::now();
  Connection* c = cmDialStart(client.m, "communication", "127.0.0.1", notListening.port, 200000,
                              200000, CmTransport::Tcp);
  EXPECT_LT(msSince(start), 100) << "the caller does not wait for the connect";
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(cmDialing(*c));
  EXPECT_FALSE(c->connected);
  EXPECT_TRUE(c->bound);
  EXPECT_EQ(client.m.connections.front().get(), c);

  ASSERT_TRUE(pollUntilDialed(client.m, c));
  EXPECT_LT(msSince(start), 1000) << "a refused connect ends at once";
  EXPECT_FALSE(c->connected);
  EXPECT_EQ(c->socket, -1) << "a connect that did not complete leaves no socket";
  EXPECT_EQ(c->connBytesSent, 0u) << "no hello without a connection";
  EXPECT_TRUE(client.alerts.texts().empty());
  ASSERT_TRUE(pollUntilJoined(client.m));
  cmClose(c);
  EXPECT_TRUE(client.m.connections.empty());
}

// What the worker would have posted goes to the alerts from the owner's
// thread when the result is adopted (here: no local address to connect from;
// 192.0.2.1 is a documentation address no interface has).
TEST(CmDial, TheWorkersAlertsArePostedWhenTheResultIsAdopted) {
  BoundSocket notListening(SOCK_STREAM);
  Side client;
  client.m.localAddress = "192.0.2.1";
  Connection* c = cmDialStart(client.m, "communication", "127.0.0.1", notListening.port, 200000,
                              200000, CmTransport::Tcp);
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(client.alerts.texts().empty()) << "nothing before the owner polls";
  ASSERT_TRUE(pollUntilDialed(client.m, c));
  EXPECT_FALSE(c->connected);
  const auto texts = client.alerts.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Cannot connect from 192.0.2.1: ", 0), 0u) << texts[0];
  cmClose(c);
}

class CmDialOver : public ::testing::TestWithParam<CmTransport> {};

TEST_P(CmDialOver, ADialToAListeningLoopbackPortConnectsAndSendsTheHello) {
  Side server, client;
  server.m.autoClose = true;
  cmRegisterProtocol(server.m, "communication", 200000, 200000, &recordBind, 0);
  const bool tcp = GetParam() == CmTransport::Tcp;
  ASSERT_TRUE(tcp ? cmListenTcp(server.m, 0) : cmListenUdt(server.m, 0));
  const std::uint16_t port = tcp ? server.m.listenPort : server.m.udtListenPort;

  const auto start = SteadyTime::now();
  Connection* c =
      cmDialStart(client.m, "communication", "127.0.0.1", port, 200000, 200000, GetParam());
  EXPECT_LT(msSince(start), 100);
  ASSERT_TRUE(cmDialing(*c));
  ASSERT_TRUE(pumpUntil({&server.m, &client.m}, [&] { return !cmDialing(*c); }));
  ASSERT_TRUE(c->connected);
  EXPECT_GE(c->socket, 0);
  EXPECT_EQ(c->transport, GetParam());
  EXPECT_GT(c->connBytesSent, 0u) << "the hello went out when the link came up";
  EXPECT_EQ(c->sentCount[0], 0) << "the hello does not count against type 0";

  // The host binds it to the protocol by that hello, and messages flow.
  ASSERT_TRUE(pumpUntil({&server.m, &client.m}, [&] { return !server.rec.boundNames.empty(); }));
  EXPECT_EQ(server.rec.boundNames, std::vector<std::string>{"communication"});
  cmSetHandler(*c, 1, &recordMessage<1>, 0);
  const std::vector<std::uint8_t> ping{'p', 'i', 'n', 'g'};
  ASSERT_EQ(cmSend(server.m.connections.front().get(), 1, ping.data(), ping.size()), 0);
  ASSERT_TRUE(pumpUntil({&server.m, &client.m}, [&] { return !client.rec.messages.empty(); }));
  EXPECT_EQ(client.rec.messages[0].bytes, ping);
  EXPECT_TRUE(client.m.dialJobs.empty()) << "the worker was joined";
}

INSTANTIATE_TEST_SUITE_P(Transports, CmDialOver,
                         ::testing::Values(CmTransport::Tcp, CmTransport::Udt), transportName);

TEST(CmDial, ATcpDialThatIsNeverAnsweredEndsAtItsLimit) {
  test::HangingListener hanging;
  ASSERT_NE(hanging.port(), 0);
  Side client;
  client.m.connectWaitMs = 400;
  const auto start = SteadyTime::now();
  Connection* c = cmDialStart(client.m, "communication", "127.0.0.1", hanging.port(), 200000,
                              200000, CmTransport::Tcp);
  EXPECT_LT(msSince(start), 100);
  ASSERT_TRUE(pollUntilDialed(client.m, c));
  const long long took = msSince(start);
  EXPECT_GE(took, 390);
  EXPECT_LT(took, 2000);
  EXPECT_FALSE(c->connected);
  EXPECT_EQ(c->socket, -1);
  cmClose(c);
}

TEST(CmDial, AUdtDialToASilentPeerGivesUpAtItsLimit) {
  BoundSocket silent(SOCK_DGRAM);  // takes the datagrams and never answers
  Side client;
  client.m.udtConnectGiveUpMs = 300;
  const auto start = SteadyTime::now();
  Connection* c = cmDialStart(client.m, "communication", "127.0.0.1", silent.port, 200000, 200000,
                              CmTransport::Udt);
  EXPECT_LT(msSince(start), 100);
  ASSERT_TRUE(pollUntilDialed(client.m, c));
  const long long took = msSince(start);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 2000);
  EXPECT_FALSE(c->connected);
  EXPECT_EQ(c->socket, -1);
  cmClose(c);
}

TEST(CmDial, CancellingAHangingTcpDialFreesEverythingAtOnce) {
  test::HangingListener hanging;
  ASSERT_NE(hanging.port(), 0);
  Side client;
  const int before = openDescriptors();
  Connection* c = cmDialStart(client.m, "communication", "127.0.0.1", hanging.port(), 200000,
                              200000, CmTransport::Tcp);
  pumpFor({&client.m}, 150);
  ASSERT_TRUE(cmDialing(*c));
  const auto start = SteadyTime::now();
  cmClose(c);  // the cancel
  EXPECT_LT(msSince(start), 1000) << "a cancel does not wait for the worker";
  EXPECT_TRUE(client.m.connections.empty());
  ASSERT_TRUE(pollUntilJoined(client.m, 500)) << "the worker stops at once";
  EXPECT_EQ(openDescriptors(), before) << "the dial's socket and eventfd are closed";
}

TEST(CmDial, CancellingAHangingUdtDialLeavesTheLibraryWorking) {
  BoundSocket silent(SOCK_DGRAM);
  Side server, client;
  cmRegisterProtocol(server.m, "communication", 200000, 200000, &recordBind, 0);
  ASSERT_TRUE(cmListenUdt(server.m, 0));
  for (int round = 0; round < 4; ++round) {
    Connection* c = cmDialStart(client.m, "communication", "127.0.0.1", silent.port, 200000, 200000,
                                CmTransport::Udt);
    pumpFor({&client.m}, 50 + round * 40);
    ASSERT_TRUE(cmDialing(*c));
    cmClose(c);
    ASSERT_TRUE(pollUntilJoined(client.m, 500));
  }
  // Past libudt's own 3-second connect timeout: the cancelled connects were
  // closed before it, so the library still carries a link.
  pumpFor({&server.m, &client.m}, 3500);
  Connection* good = cmDialStart(client.m, "communication", "127.0.0.1", server.m.udtListenPort,
                                 200000, 200000, CmTransport::Udt);
  ASSERT_TRUE(pumpUntil({&server.m, &client.m}, [&] { return !cmDialing(*good); }));
  ASSERT_TRUE(good->connected);
  ASSERT_TRUE(pumpUntil({&server.m, &client.m}, [&] { return !server.rec.boundNames.empty(); }));
}

// The worker may finish between the owner's polls: a cancel then finds a
// connected socket that nobody took, and closes it.
TEST(CmDial, ACancelAfterTheWorkerConnectedClosesTheSocketItMade) {
  Side server, client;
  server.m.autoClose = true;
  cmRegisterProtocol(server.m, "communication", 200000, 200000, &recordBind, 0);
  ASSERT_TRUE(cmListenTcp(server.m, 0));
  Connection* c = cmDialStart(client.m, "communication", "127.0.0.1", server.m.listenPort, 200000,
                              200000, CmTransport::Tcp);
  // The server accepts; the client is not polled, so the result waits.
  ASSERT_TRUE(pumpUntil({&server.m}, [&] { return !server.m.connections.empty(); }));
  std::this_thread::sleep_for(milliseconds(100));
  ASSERT_TRUE(cmDialing(*c));
  cmClose(c);
  ASSERT_TRUE(pollUntilJoined(client.m));
  // The server sees the link go, without a hello.
  ASSERT_TRUE(pumpUntil(
      {&server.m}, [&] { return server.m.connections.empty(); }, 30000));
  EXPECT_TRUE(server.rec.boundNames.empty());
}

TEST(CmDial, AManagerDestroyedMidDialJoinsItsWorkers) {
  test::HangingListener hanging;
  ASSERT_NE(hanging.port(), 0);
  BoundSocket silent(SOCK_DGRAM);
  {
    Side client;
    cmDialStart(client.m, "communication", "127.0.0.1", hanging.port(), 200000, 200000,
                CmTransport::Tcp);
    cmDialStart(client.m, "communication", "127.0.0.1", silent.port, 200000, 200000,
                CmTransport::Udt);
    std::this_thread::sleep_for(milliseconds(100));
    const auto start = SteadyTime::now();
    cmCloseAll(client.m);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_TRUE(client.m.connections.empty());
    EXPECT_EQ(client.m.dialJobs.size(), 2u) << "joined later, never waited for here";
  }  // the destructor cancels and joins both workers
}

// Many dials started, finished and cancelled at random points in their life.
TEST(CmDial, DialsCancelledAtEveryStageLeaveNothingBehind) {
  test::HangingListener hanging;
  ASSERT_NE(hanging.port(), 0);
  BoundSocket closed(SOCK_STREAM);
  Side server, client;
  server.m.autoClose = true;
  cmRegisterProtocol(server.m, "communication", 200000, 200000, &recordBind, 0);
  ASSERT_TRUE(cmListenTcp(server.m, 0));
  client.m.connectWaitMs = 500;  // the ones left to hang end sooner
  const std::uint16_t ports[] = {server.m.listenPort, closed.port, hanging.port()};
  std::vector<Connection*> open;
  for (int i = 0; i < 30; ++i) {
    Connection* c = cmDialStart(client.m, "communication", "127.0.0.1", ports[i % 3], 200000,
                                200000, CmTransport::Tcp);
    if (i % 2 == 0) std::this_thread::sleep_for(milliseconds(i % 7));
    cmTick(server.m);
    cmTick(client.m);
    if (i % 4 != 3) {
      cmClose(c);
    } else {
      open.push_back(c);
    }
  }
  ASSERT_TRUE(pumpUntil(
      {&server.m, &client.m},
      [&] {
        for (Connection* c : open)
          if (cmDialing(*c)) return false;
        return client.m.dialJobs.empty();
      },
      10000));
  for (Connection* c : open) cmClose(c);
  EXPECT_TRUE(client.m.connections.empty());
}

}  // namespace
}  // namespace nuvro
