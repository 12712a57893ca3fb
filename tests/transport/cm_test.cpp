// Connection manager links over real loopback sockets, each test for TCP and
// for UDT: binding by hello, frames both ways under every security setting,
// the receive limits, keep-alive and inactivity, the send queue and limits.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/cm_test_util.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

using namespace cmtest;

class CmLink : public testing::TestWithParam<CmTransport> {
 protected:
  void SetUp() override {
    // The "communication" limits of 200,000 are stored with 25 added, so connections bound to it
    // report 200,025 as maxSend and maxRecv. The trailing 1 given to recordTypes1To4 is what later
    // shows up as sendLimits[4].
    proto_ = &cmRegisterProtocol(server_.m, "communication", 200000, 200000, &recordBind, 0);
    recordTypes1To4(*proto_, cmSetProtocolHandler, 1);
    // "small" gets no handlers of its own. Its 200-byte limits, stored as 225, make it the
    // protocol for the receive-limit tests.
    cmRegisterProtocol(server_.m, "small", 200, 200, &recordBind, 0);
    // Port 0 lets the system choose a free port, which port() reads back from the manager for the
    // transport under test.
    ASSERT_TRUE(GetParam() == CmTransport::Udt ? cmListenUdt(server_.m, 0)
                                               : cmListenTcp(server_.m, 0));
  }

  std::uint16_t port() const {
    return GetParam() == CmTransport::Udt ? server_.m.udtListenPort : server_.m.listenPort;
  }

  // Connects the client (c_) and returns the server's side once accepted.
  Connection* connect(const std::string& name = "communication", std::uint32_t max = 200000) {
    // The accepted connection is detected by the list growing, so the count is taken before the
    // client connects.
    const std::size_t before = server_.m.connections.size();
    c_ = cmConnect(client_.m, name, "127.0.0.1", port(), max, max, GetParam());
    // A failed connect yields nullptr, which the callers turn into an assertion failure.
    if (c_ == nullptr || !c_->connected) return nullptr;
    // The client's handlers go straight onto its connection, since only the server side binds by
    // hello.
    recordTypes1To4(*c_, cmSetHandler, 1);
    pumpUntil({&server_.m, &client_.m}, [&] { return server_.m.connections.size() > before; });
    if (server_.m.connections.size() == before) return nullptr;
    // The front entry is taken as the connection just accepted.
    Connection* s = server_.m.connections.front().get();
    // Each server-side close is recorded, so tests can check which connection closed and with
    // which security flags.
    cmSetOnClose(*s, &recordClose);
    return s;
  }

  // Connects and waits until the hello has bound the server's side (s_).
  bool link(const std::string& name = "communication", std::uint32_t max = 200000) {
    s_ = connect(name, max);
    // bound is set on the server side only when the client's hello has arrived, which can be later
    // than the accept.
    return s_ != nullptr && pumpUntil({&server_.m, &client_.m}, [&] { return s_->bound; });
  }

  // Waits until everything the sender sent has reached the receiver.
  bool settle(const Connection& from, const Connection& to) {
    // All three conditions are needed. Nothing pending and an empty queue only show the bytes have
    // left the sender, while matching byte counts show the receiver has read them all.
    return pumpUntil({&server_.m, &client_.m}, [&] {
      return from.pendingBytes == 0 && from.queueStart == from.queueEnd &&
             to.connBytesReceived == from.connBytesSent;
    });
  }

  // Each send waits for the pending frame to drain, because a payload over 1,024 bytes is refused
  // while a frame is pending.
  void sendWhenFree(Connection* c, int type, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(pumpUntil({&server_.m, &client_.m}, [&] { return c->pendingBytes == 0; }));
    ASSERT_EQ(cmSend(c, type, bytes.data(), bytes.size()), 0) << bytes.size();
  }

  // Each Side holds one manager with its clock, recorder and log. c_ and s_ name the latest pair
  // after any call to link() or connect().
  Side server_, client_;
  ProtocolDef* proto_ = nullptr;
  Connection* c_ = nullptr;
  Connection* s_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Transports, CmLink, testing::Values(CmTransport::Tcp, CmTransport::Udt),
                         transportName);

TEST_P(CmLink, HelloBindsTheAcceptedConnectionToItsProtocol) {
  ASSERT_TRUE(link());
  EXPECT_EQ(server_.rec.boundNames, std::vector<std::string>{"communication"});
  EXPECT_EQ(s_->protocolName, "communication");
  EXPECT_EQ(s_->transport, GetParam());
  // The protocol's 200,000 plus 25.
  EXPECT_EQ(s_->maxSend, 200025u);
  EXPECT_EQ(s_->maxRecv, 200025u);
  EXPECT_EQ(s_->sendLimits[4], 1);
  EXPECT_EQ(s_->sendQueue.size(), kCmQueueSize);
  EXPECT_TRUE(c_->bound);
  EXPECT_EQ(c_->sentCount[0], 0) << "the hello does not count";

  // The protocol's handlers came with the binding.
  const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  // Type 2 reaches a server handler only because binding to "communication" brought that
  // protocol's handlers.
  ASSERT_EQ(cmSend(c_, 2, abc.data(), abc.size()), 0);
  ASSERT_TRUE(pumpUntil({&server_.m, &client_.m}, [&] { return !server_.rec.messages.empty(); }));
  EXPECT_EQ(server_.rec.messages[0].type, 2);
  EXPECT_EQ(server_.rec.messages[0].bytes, abc);
}

TEST_P(CmLink, HelloThatMatchesNoProtocolLeavesTheConnectionUnbound) {
  Connection* s = connect("unregistered");
  ASSERT_NE(s, nullptr);
  // A hello body is a two-byte value, here 0 then 1, followed by the zero-terminated name. This
  // one ends without the zero.
  std::vector<std::uint8_t> noTerminator{0, 1, 's', 'm', 'a', 'l', 'l'};
  const struct {
    const char* what;
    std::vector<std::uint8_t> payload;
  } cases[] = {
      {"value 2", helloPayload(2, "communication")},
      {"value 0", helloPayload(0, "communication")},
      {"value 256", helloPayload(0x100, "communication")},
      {"name prefix", helloPayload(1, "communicatio")},
      {"name longer", helloPayload(1, "communications")},
      {"name case", helloPayload(1, "Communication")},
      {"no terminating zero", noTerminator},
      {"too short", {0}},
  };
  // Each case goes out as a type-0 frame on the unbound link. Only a value of exactly 1 with an
  // exact, terminated name may bind, so none of these does.
  for (const auto& c : cases) {
    ASSERT_EQ(cmSend(c_, 0, c.payload.data(), c.payload.size()), 0) << c.what;
    ASSERT_TRUE(settle(*c_, *s)) << c.what;
    // Five extra rounds give the server time to act on a frame it has already counted as received.
    pumpFor({&server_.m, &client_.m}, 5);
    EXPECT_FALSE(s->bound) << c.what;
    // A hello that matches nothing is ignored, not treated as a frame error, so the link stays
    // open for a later hello.
    EXPECT_FALSE(frameHasError(s->sec)) << c.what;
  }
  EXPECT_TRUE(server_.rec.boundNames.empty());

  // After all the misses, a correct hello still binds the same connection.
  const auto hello = helloPayload(1, "small");
  ASSERT_EQ(cmSend(c_, 0, hello.data(), hello.size()), 0);
  ASSERT_TRUE(pumpUntil({&server_.m, &client_.m}, [&] { return s->bound; }));
  EXPECT_EQ(s->protocolName, "small");
  EXPECT_EQ(s->maxRecv, 225u);
}

TEST_P(CmLink, FramesTravelBothWaysUnderEverySecuritySetting) {
  ASSERT_TRUE(link());
  const struct {
    const char* what;
    bool digest, cipher;
    const char* clientToServerKey;
    const char* serverToClientKey;
  } settings[] = {
      {"digest and cipher", true, true, "mirth", "mirth"},
      {"plain", false, false, "mirth", "mirth"},
      {"digest only", true, false, "mirth", "mirth"},
      {"cipher only", false, true, "mirth", "mirth"},
      {"own key each way", true, true, "viewer-password", "host-password!!!"},
      {"empty keys", true, true, "", ""},
  };
  // 70,000 pads past 65,536, where only part of the payload is enciphered;
  // 199,999 is the largest payload a 200,000 limit takes.
  const std::size_t sizes[] = {0, 1, 7, 8, 1024, 70000, 199999};
  for (const auto& st : settings) {
    for (Connection* c : {c_, s_}) {
      // Each side adds and requires the same protections, so every setting is the same in both
      // directions.
      c->sec.addDigestOut = c->sec.requireDigestIn = st.digest;
      c->sec.cipherOut = c->sec.requireCipherIn = st.cipher;
    }
    // Keys are per direction: the client's send key pairs with the server's receive key and the
    // other way round. "own key each way" only passes if the two pairs are kept apart.
    cmSetSendKey(*c_, st.clientToServerKey);
    cmSetRecvKey(*s_, st.clientToServerKey);
    cmSetSendKey(*s_, st.serverToClientKey);
    cmSetRecvKey(*c_, st.serverToClientKey);
    server_.rec.messages.clear();
    client_.rec.messages.clear();

    // seed picks the type, cycling 1, 2, 3, and the pattern. The server's payloads use seed + 100
    // to tell the directions apart.
    unsigned seed = 0;
    for (const std::size_t n : sizes) {
      sendWhenFree(c_, 1 + seed % 3, patterned(n, seed));
      sendWhenFree(s_, 1 + seed % 3, patterned(n, seed + 100));
      ++seed;
    }
    ASSERT_TRUE(settle(*c_, *s_) && settle(*s_, *c_)) << st.what;
    ASSERT_EQ(server_.rec.messages.size(), std::size(sizes)) << st.what;
    ASSERT_EQ(client_.rec.messages.size(), std::size(sizes)) << st.what;
    // seed started at 0 and rose once per size, so index i reproduces both the type and the
    // pattern of each message.
    for (unsigned i = 0; i < std::size(sizes); ++i) {
      EXPECT_EQ(server_.rec.messages[i].type, static_cast<int>(1 + i % 3));
      EXPECT_EQ(server_.rec.messages[i].bytes, patterned(sizes[i], i)) << st.what << " " << i;
      EXPECT_EQ(client_.rec.messages[i].bytes, patterned(sizes[i], i + 100)) << st.what << " " << i;
    }
    EXPECT_FALSE(frameHasError(s_->sec) || frameHasError(c_->sec)) << st.what;
  }
}

// Each case weakens the client's outgoing security in one way and names the FrameSecurity flag the
// server must set when it meets that frame.
TEST_P(CmLink, ReceiverThatRequiresMoreThanItGetsEndsTheLink) {
  const struct {
    const char* what;
    void (*senderSetting)(Connection&);
    bool FrameSecurity::*flag;
  } cases[] = {
      {"no digest", [](Connection& c) { c.sec.addDigestOut = false; },
       &FrameSecurity::digestMissing},
      {"no cipher", [](Connection& c) { c.sec.cipherOut = false; }, &FrameSecurity::cipherMissing},
      {"other key", [](Connection& c) { cmSetSendKey(c, "guess"); },
       &FrameSecurity::digestMismatch},
  };
  for (const auto& k : cases) {
    // A fresh link for each case, because the previous one ends in cmClose on both sides.
    ASSERT_TRUE(link()) << k.what;
    server_.rec.messages.clear();
    k.senderSetting(*c_);
    const auto bad = patterned(100);
    ASSERT_EQ(cmSend(c_, 1, bad.data(), bad.size()), 0);
    // A valid frame behind it is not read any more.
    c_->sec = FrameSecurity{};
    ASSERT_EQ(cmSend(c_, 2, bad.data(), bad.size()), 0);
    // lostNotice is how the server side reports the ended link; the owner's close comes below.
    ASSERT_TRUE(pumpUntil({&server_.m, &client_.m}, [&] { return s_->lostNotice; })) << k.what;
    EXPECT_TRUE(s_->sec.*k.flag) << k.what;
    EXPECT_TRUE(server_.rec.messages.empty()) << k.what;
    cmClose(s_);
    cmClose(c_);
  }
}

TEST_P(CmLink, KeepAliveGoesOutAfterMoreThan15SecondsWithoutSending) {
  ASSERT_TRUE(link());
  ASSERT_TRUE(settle(*c_, *s_));
  // Taken after settling, so any later growth can only be the keep-alive.
  const auto before = s_->connBytesReceived;
  client_.clock.advance(kCmKeepAliveMs);
  // At exactly the keep-alive interval nothing goes out: the interval must be exceeded, not
  // reached.
  pumpFor({&server_.m, &client_.m}, 30);
  EXPECT_EQ(s_->connBytesReceived, before) << "not yet at exactly 15,000 ms";

  client_.clock.advance(1);
  // The sweep is run directly so the keep-alive goes out at this clock value.
  cmSweepIdle(client_.m);
  // Type 0 with the payload 0, digested and enciphered: 35 bytes.
  ASSERT_TRUE(
      pumpUntil({&server_.m, &client_.m}, [&] { return s_->connBytesReceived == before + 35; }));
  // The keep-alive counts as a send, so lastSend moves to the current time and the next one waits
  // a full interval.
  EXPECT_EQ(c_->lastSend, client_.clock.nowMs());
  // It carries no message for the handlers and does not end the link.
  EXPECT_TRUE(server_.rec.messages.empty());
  EXPECT_FALSE(s_->lostNotice);
}

TEST_P(CmLink, SilentPeerIsClosedOrNotifiedAfterMoreThan30Seconds) {
  // The server's debug log goes to the recorder so the closing message can be compared.
  server_.m.debugLog = &server_.log;
  // Runs twice. Without autoClose the owner is only told; with it, the manager closes the link
  // itself and logs why.
  for (const bool autoClose : {false, true}) {
    ASSERT_TRUE(link());
    server_.m.autoClose = autoClose;
    s_->peerUserName = "bob";
    s_->peerComputerName = "BOBPC";
    server_.rec.closed.clear();
    // Exactly the inactivity limit is not yet idle; the extra millisecond below crosses it.
    server_.clock.advance(kCmInactivityMs);
    cmSweepIdle(server_.m);
    EXPECT_FALSE(s_->lostNotice) << "not yet at exactly 30,000 ms";
    EXPECT_TRUE(server_.rec.closed.empty());

    server_.clock.advance(1);
    cmSweepIdle(server_.m);
    if (autoClose) {
      ASSERT_EQ(server_.rec.closed.size(), 1u);
      EXPECT_EQ(server_.rec.closed[0].conn, s_);
      EXPECT_TRUE(server_.m.connections.empty());
      // The message names both the user and the computer set above.
      EXPECT_EQ(server_.log.str(), "bob's Computer - BOBPC disconnected because of inactivity.\n");
    } else {
      EXPECT_TRUE(s_->lostNotice);
      EXPECT_TRUE(server_.rec.closed.empty()) << "the owner closes it";
      EXPECT_EQ(server_.log.str(), "");
      // Without autoClose the test closes it, as the owner would.
      cmClose(s_);
    }
    cmClose(c_);
  }
}

TEST_P(CmLink, PeerThatGoesAwayIsClosedOrNotified) {
  server_.m.debugLog = &server_.log;
  // A plain 5,000-byte type-1 frame, of which only the first 2,000 bytes are ever written.
  const std::vector<std::uint8_t> frame = frameOf(FrameSecurity{}, 1, patterned(5000));
  for (const bool autoClose : {false, true}) {
    ASSERT_TRUE(link());
    server_.m.autoClose = autoClose;
    s_->peerUserName = "bob";
    server_.rec.closed.clear();
    // Half a frame, then the peer closes: nothing is delivered.
    ASSERT_TRUE(rawWrite(*c_, {frame.begin(), frame.begin() + 2000}));
    // Waiting until part of the frame has arrived leaves the server mid-frame when the peer goes.
    ASSERT_TRUE(pumpUntil({&server_.m}, [&] { return s_->frameReceived > 0; }));
    // Closing the client's connection is what the server sees as the peer going away.
    cmClose(c_);
    ASSERT_TRUE(pumpUntil(
        {&server_.m}, [&] { return autoClose ? !server_.rec.closed.empty() : s_->lostNotice; }));
    EXPECT_TRUE(server_.rec.messages.empty());
    if (autoClose) {
      // A frame cut off at the end is reported as a lost peer, not as a frame that was too long.
      EXPECT_FALSE(server_.rec.closed[0].sec.frameTooLong);
      EXPECT_EQ(server_.log.str(), "bob disconnected.\n");
    } else {
      EXPECT_TRUE(cmLost(*s_));
      cmClose(s_);
    }
  }
}

TEST_P(CmLink, UnboundConnectionTakesAPrefixOf200ButNot201) {
  // 200: a hello padded to a body of exactly 200 bytes binds.
  Connection* s = connect("unregistered");
  ASSERT_NE(s, nullptr);
  std::vector<std::uint8_t> hello = helloPayload(1, "small");
  hello.resize(170);  // L = 23 + 176 = 199
  std::vector<std::uint8_t> frame = frameOf(FrameSecurity{}, 0, hello);
  // The payload is padded up to the next multiple of 8, at least one byte, so 170 becomes 176.
  // With 23 more the length field says 199, and the 4-byte length makes the frame 203. The same
  // sums give the keep-alive's 35 (1 to 8) and the next test's 223 and 231 (199 to 200, 200 to
  // 208).
  ASSERT_EQ(frame.size(), 203u);
  // frame[3] is the low byte of the length. Raising it from 199 to 200 and appending one byte
  // makes a body of exactly 200.
  frame[3] = 200;
  frame.push_back(0);
  ASSERT_TRUE(rawWrite(*c_, frame));
  ASSERT_TRUE(pumpUntil({&server_.m, &client_.m}, [&] { return s->bound; }));
  EXPECT_FALSE(s->sec.frameTooLong);

  // 201: closed by the next close sweep, before any body arrives.
  Connection* s2 = connect("unregistered");
  ASSERT_NE(s2, nullptr);
  // The prefix announces a 201-byte body, and the length alone is enough to refuse it.
  ASSERT_TRUE(rawWrite(*c_, prefix(201)));
  ASSERT_TRUE(pumpUntil({&server_.m}, [&] { return !server_.rec.closed.empty(); }));
  EXPECT_EQ(server_.rec.closed[0].conn, s2);
  EXPECT_TRUE(server_.rec.closed[0].sec.frameTooLong);
  // Only the first, bound, connection is left.
  EXPECT_EQ(server_.m.connections.size(), 1u);
}

TEST_P(CmLink, BoundConnectionRefusesFramesLongerThanItsMaxRecv) {
  // "small": 200 given, 225 stored. The largest payload that fits is 199
  // (frame 227, L 223); 200 would need L 231 and is refused by the sender.
  ASSERT_TRUE(link("small", 200));
  const struct {
    std::size_t n;
    int result;
  } cases[] = {{199, 0}, {200, -1}, {1, 0}};
  for (const auto& k : cases) {
    const auto bytes = patterned(k.n);
    // The client refuses the 200-byte payload itself and returns -1, so nothing oversized reaches
    // the server.
    EXPECT_EQ(cmSend(c_, 1, bytes.data(), bytes.size()), k.result) << k.n;
  }
  ASSERT_TRUE(settle(*c_, *s_));
  EXPECT_FALSE(frameHasError(s_->sec));

  // A raw prefix of 225 is taken, 226 ends the link.
  ASSERT_TRUE(rawWrite(*c_, prefix(225)));
  pumpFor({&server_.m}, 20);
  EXPECT_FALSE(s_->sec.frameTooLong);
  // A new link, since the old one is stuck mid-frame.
  ASSERT_TRUE(link("small", 200));
  ASSERT_TRUE(rawWrite(*c_, prefix(226)));
  ASSERT_TRUE(pumpUntil({&server_.m}, [&] { return s_->lostNotice; }));
  // 226 is one past maxRecv, so the link ends and the frame error is recorded.
  EXPECT_TRUE(s_->sec.frameTooLong);
  EXPECT_TRUE(cmLost(*s_));
}

TEST_P(CmLink, WhileAFrameIsPendingSmallMessagesQueueAndLargerOnesAreRefused) {
  ASSERT_TRUE(link());
  // The server stops reading until the client's socket takes no more.
  const auto big = patterned(150000);
  // The server is not pumped in this loop, so it reads nothing and the client's socket fills. The
  // 400 caps the loop if it never does.
  int bigs = 0;
  while (c_->pendingBytes == 0 && bigs < 400) {
    ASSERT_EQ(cmSend(c_, 3, big.data(), big.size()), 0);
    ++bigs;
  }
  ASSERT_GT(c_->pendingBytes, 0u);
  // With a frame pending, cmCanSend says no even for type 1, though a short type-1 message is
  // still queued below.
  EXPECT_FALSE(cmCanSend(*c_, 1));

  const auto at = patterned(1024, 7), over = patterned(1025, 8), last = patterned(10, 9);
  // 1,024 bytes is the largest payload queued behind a pending frame; 1,025 bytes and the large
  // payload are refused.
  EXPECT_EQ(cmSend(c_, 2, at.data(), at.size()), 0);
  EXPECT_EQ(cmSend(c_, 2, over.data(), over.size()), -1);
  EXPECT_EQ(cmSend(c_, 3, big.data(), big.size()), -1);
  EXPECT_EQ(cmSend(c_, 1, last.data(), last.size()), 0);
  // Refused sends are not counted: one type-2 send, and only the accepted type-3 ones.
  EXPECT_EQ(c_->sentCount[2], 1);
  EXPECT_EQ(c_->sentCount[3], bigs);

  // Everything accepted arrives, in order, and nothing refused does.
  ASSERT_TRUE(pumpUntil(
      {&server_.m, &client_.m},
      [&] { return server_.rec.messages.size() == std::size_t(bigs) + 2; }, 20000));
  ASSERT_TRUE(settle(*c_, *s_));
  EXPECT_EQ(server_.rec.messages.size(), std::size_t(bigs) + 2);
  // The queued messages follow every frame already accepted, in the order they were queued.
  for (int i = 0; i < bigs; ++i) EXPECT_EQ(server_.rec.messages[i].bytes, big) << i;
  EXPECT_EQ(server_.rec.messages[bigs].type, 2);
  EXPECT_EQ(server_.rec.messages[bigs].bytes, at);
  EXPECT_EQ(server_.rec.messages[bigs + 1].type, 1);
  EXPECT_EQ(server_.rec.messages[bigs + 1].bytes, last);
  // Once drained, the queue indices are back at zero.
  EXPECT_EQ(c_->queueStart, 0u);
  EXPECT_EQ(c_->queueEnd, 0u);
}

TEST_P(CmLink, SendLimitOfOneHoldsUntilTheAcknowledgement) {
  ASSERT_TRUE(link());
  const std::vector<std::uint8_t> update{1, 2, 3};
  for (Connection* c : {s_, c_}) {  // from the protocol, and set on the connection
    ASSERT_EQ(c->sendLimits[4], 1);
    EXPECT_TRUE(cmCanSend(*c, 4));
    ASSERT_EQ(cmSend(c, 4, update.data(), update.size()), 0);
    // The check comes after the frame has drained, so it is not a pending frame that holds type 4.
    ASSERT_TRUE(pumpUntil({&server_.m, &client_.m}, [&] { return c->pendingBytes == 0; }));
    EXPECT_FALSE(cmCanSend(*c, 4));
    EXPECT_TRUE(cmCanSend(*c, 1)) << "other types are not held";
    // The acknowledgement returns 0 and frees the single slot again.
    EXPECT_EQ(cmAckSent(*c, 4), 0);
    EXPECT_TRUE(cmCanSend(*c, 4));
    // An acknowledgement too many does not open the window beyond the limit.
    EXPECT_EQ(cmAckSent(*c, 4), 0);
    // One more send fills the slot again, which shows the extra acknowledgement left the window at
    // the limit of 1.
    ASSERT_EQ(cmSend(c, 4, update.data(), update.size()), 0);
    ASSERT_TRUE(pumpUntil({&server_.m, &client_.m}, [&] { return c->pendingBytes == 0; }));
    EXPECT_FALSE(cmCanSend(*c, 4));
  }
}

}  // namespace
}  // namespace nuvro

namespace nuvro {
namespace {

using namespace cmtest;

// Links that never said their hello have no owner; the manager itself must
// close them, whatever its autoClose, or a port scan keeps their sockets.
TEST_P(CmLink, LinkWithoutHelloIsClosedOnLossBadFrameOrDeadline) {
  // A hello sent under a key the server does not use, so it fails the server's checks.
  const auto badFrame = [] {
    FrameSecurity wrongKey;
    frameSetKey(wrongKey.sendKey, "not mirth");
    return frameOf(wrongKey, 0, helloPayload(1, "communication"));
  };
  const struct {
    const char* what;
    std::function<void(Connection&)> act;
  } cases[] = {
      {"peer closes at once",
       [this](Connection& c) {
         // c_ is cleared so the cleanup after each case does not close it twice.
         cmClose(&c);
         c_ = nullptr;
       }},
      {"frame under another key", [&](Connection& c) { ASSERT_TRUE(rawWrite(c, badFrame())); }},
      {"half a frame, then nothing",
       [this](Connection& c) {
         ASSERT_TRUE(rawWrite(c, prefix(100)));
         // Moves past the hello deadline with only part of a frame received.
         server_.clock.advance(kCmHelloWaitMs + 1);
       }},
      {"keep-alives but no hello",
       [this](Connection& c) {
         const std::uint8_t zero = 0;
         for (int i = 0; i < 3; ++i) {
           // Three one-byte type-0 frames, half the hello deadline apart, so 1.5 deadlines pass in
           // all. Traffic that is not a hello must not extend the deadline.
           ASSERT_TRUE(rawWrite(c, frameOf(FrameSecurity{}, 0, {zero})));
           server_.clock.advance(kCmHelloWaitMs / 2);
           pumpFor({&server_.m}, 20);
         }
       }},
  };
  // Both autoClose values must end the same way.
  for (const bool autoClose : {false, true}) {
    server_.m.autoClose = autoClose;
    for (const auto& k : cases) {
      server_.rec.closed.clear();
      Connection* s = connect("unregistered");
      ASSERT_NE(s, nullptr) << k.what;
      k.act(*c_);
      // Each case must end in a recorded close and an empty connection list.
      EXPECT_TRUE(pumpUntil(
          {&server_.m}, [&] { return !server_.rec.closed.empty(); }, 3000))
          << k.what << ", autoClose " << autoClose;
      EXPECT_TRUE(server_.m.connections.empty()) << k.what;
      // c_ is null only when the case has already closed it.
      if (c_ != nullptr) cmClose(c_);
    }
  }
}

TEST_P(CmLink, ABoundLinkOutlivesTheHelloDeadline) {
  ASSERT_TRUE(link());
  // With no traffic after binding, the bound link must still be kept past the deadline.
  server_.clock.advance(kCmHelloWaitMs + 1);
  pumpFor({&server_.m, &client_.m}, 20);
  EXPECT_FALSE(s_->closed);
  EXPECT_EQ(server_.m.connections.size(), 1u);
}

TEST(CmAccept, LinksWaitingForTheirHelloAreCappedPerAddress) {
  Side server;
  ASSERT_TRUE(cmListenTcp(server.m, 0));
  std::vector<int> fds;
  // All the sockets come from the loopback address, so the per-address cap applies to every one of
  // them.
  for (std::size_t i = 0; i < kCmUnboundLinksPerAddress + 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.m.listenPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fds.push_back(fd);
  }
  // Waits until every socket is either kept or counted as refused.
  ASSERT_TRUE(pumpUntil({&server.m}, [&] {
    return server.m.connections.size() + server.m.refusedUnbound == fds.size();
  }));
  EXPECT_EQ(server.m.connections.size(), kCmUnboundLinksPerAddress);
  EXPECT_EQ(server.m.refusedUnbound, 3u);
  for (const auto& c : server.m.connections) EXPECT_EQ(c->peerAddress, "127.0.0.1");
  // The refused ones were closed, not left hanging: their peers see the end.
  int ended = 0;
  for (const int fd : fds) {
    char b;
    pollfd p{fd, POLLIN, 0};
    // The server has closed a refused socket, so poll wakes and recv returns 0. A kept one has
    // nothing to read, and poll gives up after 200 ms.
    if (::poll(&p, 1, 200) == 1 && ::recv(fd, &b, 1, MSG_DONTWAIT) == 0) ++ended;
    ::close(fd);
  }
  EXPECT_EQ(ended, 3);
}

TEST(CmAccept, OutOfDescriptorsRestsAndSaysSoOnce) {
  Side server;
  ASSERT_TRUE(cmListenTcp(server.m, 0));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Use up every descriptor below a low limit, then connect from a socket
  // made before: the listener has a connection it cannot accept. (One alert
  // first: the sanitizers check a virtual call with a pipe of their own the
  // first time, which they could not make later.)
  server.m.alerts.alert("before", false);
  Clock& clock = server.m.clock;
  (void)clock.nowMs();
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  rlimit low = old;
  // A limit of 64 descriptors, low enough to use up quickly.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  // Duplicating descriptor 0 until it fails takes every free descriptor below the limit, so the
  // listener's accept has none left.
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.m.listenPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Fifty accept attempts, 10 ms apart on the server's clock. None after the first failure may
  // alert again.
  for (int i = 0; i < 50; ++i) {
    cmAccept(server.m);
    server.clock.advance(10);
  }
  const std::vector<std::string> said = server.alerts.texts();
  ASSERT_EQ(said.size(), 2u) << "said once, not every tick";
  EXPECT_NE(said[1].find("Too many open files"), std::string::npos) << said[1];
  EXPECT_GT(server.m.acceptRestMs, kCmAcceptRestMs) << "the rest grows while it fails";
  EXPECT_LE(server.m.acceptRestMs, kCmAcceptRestMaxMs);

  for (const int fd : filler) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  // The fillers are freed and the limit restored. Advancing by the longest rest in each round
  // makes sure the rest has run out before accept is tried.
  ASSERT_TRUE(pumpUntil({&server.m}, [&] {
    server.clock.advance(kCmAcceptRestMaxMs);
    return !server.m.connections.empty();
  }));
  // A successful accept clears the rest to zero.
  EXPECT_EQ(server.m.acceptRestMs, 0u);
  ::close(client);
}

// libudt's receive thread wakes every few milliseconds on its own: while the
// UDT listener has no link its socket's receive timeout is lengthened, and
// libudt's own comes back as soon as a link is accepted, so the link's timers
// run as the library wants.
TEST(CmUdtListener, ItsSocketRestsWhileNoLinkNeedsIt) {
  Side server, client;
  cmRegisterProtocol(server.m, "communication", 200000, 200000, &recordBind, 0);
  ASSERT_TRUE(cmListenUdt(server.m, 0));
  const int fd = server.m.udtChannelFd;
  ASSERT_GE(fd, 0) << "the listener's datagram socket was found";
  // Reads SO_RCVTIMEO and gives it in microseconds.
  const auto timeoutUs = [fd] {
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    return tv.tv_sec * 1000000L + tv.tv_usec;
  };
  // The timeout libudt set, expected for as long as a link exists.
  const long own = server.m.udtChannelTimeoutUs;
  EXPECT_GT(timeoutUs(), own) << "no link: resting";

  Connection* c = cmConnect(client.m, "communication", "127.0.0.1", server.m.udtListenPort, 200000,
                            200000, CmTransport::Udt);
  ASSERT_TRUE(c != nullptr && c->connected);
  ASSERT_TRUE(pumpUntil({&server.m, &client.m}, [&] { return !server.m.connections.empty(); }));
  EXPECT_EQ(timeoutUs(), own) << "a link: libudt's own timeout";
  const std::vector<std::uint8_t> bytes(5000, 7);
  ASSERT_EQ(cmSend(c, 1, bytes.data(), bytes.size()), 0);
  // More than 5,000, because the received count includes the frame around the payload.
  EXPECT_TRUE(pumpUntil({&server.m, &client.m},
                        [&] { return server.m.connections.front()->connBytesReceived > 5000; }));

  // Closing the only link lets the socket rest again.
  cmClose(server.m.connections.front().get());
  pumpFor({&server.m, &client.m}, 100);
  EXPECT_GT(timeoutUs(), own) << "resting again";
  cmStopListening(server.m);
  EXPECT_EQ(server.m.udtChannelFd, -1) << "not touched after the listener is gone";
}

}  // namespace
}  // namespace nuvro
