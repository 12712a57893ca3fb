// The connection manager without a network: bytes fed straight into the
// receive path, records closed from inside handlers and sweeps, the send
// queue against a socket pair, scheduled closes and the relay hook.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/cm_test_util.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

using namespace cmtest;

// Lays byte vectors end to end, so several frames arrive as one buffer, as a single receive could
// deliver them.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each test gets a manager with the "communication" protocol registered and one accepted TCP
// record that has no socket, so bytes reach it only through cmReceiveBytes.
class CmBytes : public testing::Test {
 protected:
  void SetUp() override {
    ProtocolDef& p = cmRegisterProtocol(side_.m, "communication", 200000, 200000, &recordBind, 0);
    // Installs recording handlers so messages of types 1 to 4 land in side_.rec.
    recordTypes1To4(p, cmSetProtocolHandler);
    conn_ = cmAddAccepted(side_.m, -1, CmTransport::Tcp);
  }

  // A type-0 frame with default, unsealed security that carries the hello for "communication";
  // feeding it binds the record.
  std::vector<std::uint8_t> hello() const {
    return frameOf(FrameSecurity{}, 0, helloPayload(1, "communication"));
  }

  // Returns how many bytes the receive path consumed; tests compare this with the input size to
  // see where receiving stopped.
  std::size_t feed(const std::vector<std::uint8_t>& bytes) {
    return cmReceiveBytes(*conn_, bytes.data(), bytes.size());
  }

  Side side_;
  Connection* conn_ = nullptr;
};

TEST_F(CmBytes, FramesReassembleFromAnySplitOfTheStream) {
  const std::vector<std::uint8_t> stream =
      concat({hello(), frameOf(FrameSecurity{}, 1, patterned(300)), frameOf(FrameSecurity{}, 2, {}),
              frameOf(FrameSecurity{}, 3, patterned(70000, 3))});
  // Chunks of 1, 3 and 4 bytes split the 4-byte length prefix itself, 7 and 211 cut bodies and
  // frame edges at other points, and stream.size() delivers everything in one call.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7},
                                  std::size_t{211}, stream.size()}) {
    // A fresh recorder and record for each split, so the counts start at zero; records from
    // earlier splits stay in the manager.
    side_.rec = Recorder{};
    conn_ = cmAddAccepted(side_.m, -1, CmTransport::Tcp);
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::size_t n = std::min(chunk, stream.size() - at);
      ASSERT_EQ(cmReceiveBytes(*conn_, stream.data() + at, n), n) << chunk;
    }
    EXPECT_EQ(side_.rec.boundNames, std::vector<std::string>{"communication"}) << chunk;
    ASSERT_EQ(side_.rec.messages.size(), 3u) << chunk;
    EXPECT_EQ(side_.rec.messages[0].bytes, patterned(300));
    EXPECT_TRUE(side_.rec.messages[1].bytes.empty());
    EXPECT_EQ(side_.rec.messages[2].bytes, patterned(70000, 3));
    EXPECT_EQ(conn_->headerCount, 0);
  }
}

// Sealed frames in the compact layout, as a sealed sender numbers them.
std::vector<std::uint8_t> compactStream(const SealKey& key,
                                        std::initializer_list<std::vector<std::uint8_t>> payloads) {
  FrameSecurity tx;
  // Seals every frame in the compact layout with the given key. The same digest context runs
  // across all frames, so the frames must be opened in this order.
  tx.sealOut = tx.sealCompactOut = true;
  tx.sealSendKey = key;
  Md5Ctx md5;
  std::vector<std::uint8_t> out, frame;
  int type = 1;
  for (const auto& p : payloads) {
    frameBuild(tx, md5, static_cast<std::uint8_t>(type), p.data(), p.size(), frame);
    out.insert(out.end(), frame.begin(), frame.end());
    // Types cycle 1, 2, 3, 4, 1, so each payload goes to a recording handler; the fifth payload
    // gets type 1 again.
    type = type % 4 + 1;
  }
  return out;
}

TEST_F(CmBytes, CompactSealedFramesReassembleFromAnySplitOfTheStream) {
  SealKey key{};
  // The key only has to match between this sender and cmSealReceiving below.
  key[0] = 7;
  // Bodies of 127 and 128 bytes sit on both sides of a one-byte prefix;
  // 70,000 needs three.
  const std::vector<std::uint8_t> stream = compactStream(
      key, {patterned(110), patterned(111), {}, patterned(70000, 3), patterned(16367, 5)});
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{211}, stream.size()}) {
    side_.rec = Recorder{};
    conn_ = cmAddAccepted(side_.m, -1, CmTransport::Tcp);
    // The hello goes in plain, and sealing is switched on only after it, so every later byte is
    // read as a sealed frame.
    feed(hello());
    cmSealReceiving(*conn_, key, true);
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::size_t n = std::min(chunk, stream.size() - at);
      ASSERT_EQ(cmReceiveBytes(*conn_, stream.data() + at, n), n) << chunk;
    }
    ASSERT_EQ(side_.rec.messages.size(), 5u) << chunk;
    EXPECT_EQ(side_.rec.messages[0].bytes, patterned(110));
    EXPECT_EQ(side_.rec.messages[1].bytes, patterned(111));
    EXPECT_TRUE(side_.rec.messages[2].bytes.empty());
    EXPECT_EQ(side_.rec.messages[3].bytes, patterned(70000, 3));
    EXPECT_EQ(side_.rec.messages[4].bytes, patterned(16367, 5));
    // No error flag was raised by any frame under any split.
    EXPECT_FALSE(frameHasError(conn_->sec)) << chunk;
    EXPECT_EQ(conn_->headerCount, 0);
  }
}

TEST_F(CmBytes, ACompactPrefixThatIsMalformedOrTooLongEndsTheLink) {
  // Each case is a prefix that must end the link by itself, together with which of the two flags
  // it sets.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool malformed, tooLong;
  } cases[] = {
      {"a leading empty group", {0x80, 0x01}, true, false},
      {"past the receive limit", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    conn_ = cmAddAccepted(side_.m, -1, CmTransport::Tcp);
    feed(hello());
    cmSealReceiving(*conn_, SealKey{}, true);
    // Only the prefix is fed and no body follows, so the verdict comes from the prefix alone.
    feed(c.bytes);
    EXPECT_EQ(conn_->sec.frameMalformed, c.malformed);
    EXPECT_EQ(conn_->sec.frameTooLong, c.tooLong);
    EXPECT_TRUE(cmLost(*conn_));
  }
}

TEST_F(CmBytes, TypesFrom250AreIgnoredBoundOrNot) {
  // Unbound: a hello of type 250 does not bind.
  feed(frameOf(FrameSecurity{}, 250, helloPayload(1, "communication")));
  EXPECT_FALSE(conn_->bound);
  feed(hello());
  ASSERT_TRUE(conn_->bound);
  // The edges 250 and 255 and a value between them are dropped without any error being set.
  for (const int type : {250, 251, 255}) feed(frameOf(FrameSecurity{}, type, patterned(20)));
  // A type-1 frame after them arrives intact, which shows the reader kept its place in the stream.
  feed(frameOf(FrameSecurity{}, 1, {9}));
  ASSERT_EQ(side_.rec.messages.size(), 1u);
  EXPECT_EQ(side_.rec.messages[0].bytes, std::vector<std::uint8_t>{9});
  EXPECT_FALSE(frameHasError(conn_->sec));
}

TEST_F(CmBytes, FailedCheckStopsAllFurtherReceiving) {
  feed(hello());
  FrameSecurity noDigest;
  noDigest.addDigestOut = false;
  // Built without a digest, so the receiving side's check fails on this frame.
  const std::vector<std::uint8_t> bad = frameOf(noDigest, 1, {1});
  const std::vector<std::uint8_t> stream = concat({bad, frameOf(FrameSecurity{}, 1, {2})});
  // Only the bad frame is consumed; the good frame behind it in the same buffer is left unread.
  EXPECT_EQ(feed(stream), bad.size());
  EXPECT_TRUE(conn_->sec.digestMissing);
  EXPECT_TRUE(cmLost(*conn_));
  // After the failure, new input is not consumed at all.
  EXPECT_EQ(feed(frameOf(FrameSecurity{}, 1, {3})), 0u);
  EXPECT_TRUE(side_.rec.messages.empty());
}

TEST_F(CmBytes, UnboundPrefixOver200SchedulesTheClose) {
  const struct {
    std::uint32_t length;
    bool tooLong;
  } cases[] = {{200, false}, {201, true}, {0xFFFFFFFF, true}};
  for (const auto& k : cases) {
    conn_ = cmAddAccepted(side_.m, -1, CmTransport::Tcp);
    // Only a length prefix is fed, before any hello has bound the record.
    feed(prefix(k.length));
    EXPECT_EQ(conn_->sec.frameTooLong, k.tooLong) << k.length;
    EXPECT_EQ(conn_->closeRequested, k.tooLong) << k.length;
    // A length over the limit only schedules the close, so the record is not yet counted as lost.
    EXPECT_FALSE(cmLost(*conn_)) << k.length;
  }
}

// A handler that closes the connection it is called for.
void recordAndClose(Connection& c, const std::uint8_t* p, std::size_t n) {
  recordMessage<1>(c, p, n);
  cmClose(&c);
}

TEST_F(CmBytes, HandlerThatClosesItsConnectionEndsTheStreamSafely) {
  feed(hello());
  cmSetHandler(*conn_, 1, &recordAndClose, 0);
  cmSetOnClose(*conn_, &recordClose);
  const auto one = frameOf(FrameSecurity{}, 1, {1});
  const auto stream = concat({one, one, one});
  // Only the first frame is consumed; after the handler closed the record, the other two are never
  // read.
  EXPECT_EQ(feed(stream), one.size());
  EXPECT_EQ(side_.rec.messages.size(), 1u);
  ASSERT_EQ(side_.rec.closed.size(), 1u);
  EXPECT_TRUE(side_.m.connections.empty());
  EXPECT_TRUE(side_.m.closedRecords.empty()) << "freed once the receive returned";
}

// onClose of one record closes another that the same sweep has yet to visit.
Connection* partner = nullptr;
// Closes another record from inside an onClose callback.
void closePartner(Connection& c) {
  recordClose(c);
  cmClose(partner);
}

TEST_F(CmBytes, SweepSurvivesACloseCallbackThatClosesAnotherRecord) {
  Connection* first = conn_;
  Connection* second = cmAddAccepted(side_.m, -1, CmTransport::Tcp);  // visited first
  partner = first;
  cmSetOnClose(*second, &closePartner);
  cmSetOnClose(*first, &recordClose);
  // With a delay of 0, both records are due at the next sweep.
  cmScheduleClose(*second, 0);
  cmScheduleClose(*first, 0);
  // The sweep runs second's onClose, which closes first before the sweep reaches it; first's
  // onClose must still run exactly once.
  cmSweepClosed(side_.m);
  ASSERT_EQ(side_.rec.closed.size(), 2u);
  EXPECT_EQ(side_.rec.closed[0].conn, second);
  EXPECT_EQ(side_.rec.closed[1].conn, first);
  EXPECT_TRUE(side_.m.connections.empty());
}

TEST_F(CmBytes, ScheduledCloseWaitsForItsDelay) {
  cmSetOnClose(*conn_, &recordClose);
  // The delay counts in seconds against a millisecond clock: 2 becomes 2000 ms, so 1999 ms is
  // still early and 1 ms more makes it due.
  cmScheduleClose(*conn_, 2);
  side_.clock.advance(1999);
  cmSweepClosed(side_.m);
  EXPECT_TRUE(side_.rec.closed.empty());
  side_.clock.advance(1);
  cmSweepClosed(side_.m);
  EXPECT_EQ(side_.rec.closed.size(), 1u);
}

// Reads what arrived on `fd` and opens the frames in it.
std::vector<Message> readFrames(int fd, std::vector<std::uint8_t>& stream) {
  std::uint8_t buf[65536];
  // Drains everything the socket holds without blocking, appending it to bytes left over from
  // earlier calls.
  for (long r; (r = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    stream.insert(stream.end(), buf, buf + r);
  std::vector<Message> out;
  FrameSecurity sec;
  Md5Ctx md5;
  std::size_t at = 0;
  // Each frame is a 4-byte big-endian length L followed by L bytes, so 00 00 01 2C gives L = 300.
  // The loop stops at a partial prefix or body, and that tail stays for the next call.
  while (stream.size() - at >= 4) {
    const std::uint32_t L = (std::uint32_t{stream[at]} << 24) |
                            (std::uint32_t{stream[at + 1]} << 16) |
                            (std::uint32_t{stream[at + 2]} << 8) | std::uint32_t{stream[at + 3]};
    if (stream.size() - at - 4 < L) break;
    FrameView v;
    // One default FrameSecurity and one digest context serve every frame, in step with the
    // sender's unsealed stream.
    if (!frameOpen(sec, md5, stream.data() + at + 4, L, v)) break;
    out.push_back({v.type, std::vector<std::uint8_t>(v.payload, v.payload + v.n)});
    at += 4 + L;
  }
  // Only fully opened frames are removed from the stream.
  stream.erase(stream.begin(), stream.begin() + static_cast<long>(at));
  return out;
}

TEST_F(CmBytes, QueueHoldsUpToItsSizeAndReusesTheSpaceItDrained) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // A small send buffer makes the socket stop taking data after only a few large frames.
  const int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  conn_ = cmAddAccepted(side_.m, sv[0], CmTransport::Tcp);
  feed(hello());
  ASSERT_TRUE(conn_->bound);

  // Large frames until the socket takes no more and one stays pending.
  const auto big = patterned(150000);
  int bigs = 0;
  // Sends 150,000-byte frames until one is held back as pending, giving up after 100 tries.
  while (conn_->pendingBytes == 0 && bigs < 100) {
    ASSERT_EQ(cmSend(conn_, 3, big.data(), big.size()), 0);
    ++bigs;
  }
  ASSERT_GT(conn_->pendingBytes, 0u);
  // Entries of 6 + 1,024 bytes: 97 fit in 100,000.
  int queued = 0;
  while (cmSend(conn_, 1, patterned(1024, queued).data(), 1024) == 0) ++queued;
  // 97 × 1,030 = 99,910 fits; a 98th entry would reach 100,940, over 100,000, so that cmSend
  // fails.
  EXPECT_EQ(queued, 97);
  EXPECT_EQ(conn_->queueEnd, 97u * 1030u);

  // Read until part of the queue went out, then the freed front is reused.
  std::vector<std::uint8_t> stream;
  std::vector<Message> got;
  // Reading from the peer makes room in the socket, and cmPoll writes queued bytes into it; this
  // repeats until at least ten entries have left the front.
  while (conn_->queueStart < 10 * 1030) {
    auto more = readFrames(sv[1], stream);
    got.insert(got.end(), more.begin(), more.end());
    cmPoll(side_.m);
  }
  EXPECT_EQ(cmSend(conn_, 2, patterned(1024, 500).data(), 1024), 0);
  EXPECT_LT(conn_->queueEnd, 97u * 1030u) << "moved to the front";

  // The big frames, the 97 queued entries and the one entry placed in the reused space.
  const std::size_t total = static_cast<std::size_t>(bigs) + 97 + 1;
  while (got.size() < total) {
    auto more = readFrames(sv[1], stream);
    got.insert(got.end(), more.begin(), more.end());
    cmPoll(side_.m);
  }
  // Delivery order matches send order: big frames first, then the queued entries, then the
  // reused-space entry last.
  for (int i = 0; i < bigs; ++i) EXPECT_EQ(got[i].bytes, big) << i;
  for (int i = 0; i < 97; ++i) {
    EXPECT_EQ(got[bigs + i].type, 1);
    EXPECT_EQ(got[bigs + i].bytes, patterned(1024, i)) << i;
  }
  EXPECT_EQ(got[total - 1].type, 2);
  EXPECT_EQ(got[total - 1].bytes, patterned(1024, 500));
  EXPECT_EQ(conn_->sentCount[1], 97);
  cmClose(conn_);
  close(sv[1]);
}

int relayedType = -1;
std::vector<std::uint8_t> relayedBytes;
// Records what it was given and returns 0, which cmSend passes back as success.
int relayTo(Connection&, int type, const std::uint8_t* p, std::size_t n) {
  relayedType = type;
  relayedBytes.assign(p, p + n);
  return 0;
}

TEST_F(CmBytes, RelayedLinkHandsMessagesToTheRelayWithTheirFrameType) {
  // A relayed record built by hand, with no socket, owned by the manager's relayedConnections
  // list.
  auto record = std::make_unique<Connection>();
  Connection* r = record.get();
  r->relayed = true;
  r->manager = &side_.m;
  r->connected = r->bound = true;
  side_.m.relayedConnections.push_back(std::move(record));
  const std::vector<std::uint8_t> bytes{4, 5};
  EXPECT_EQ(cmSend(r, 1, bytes.data(), bytes.size()), -1) << "no relay";

  side_.m.relaySend = &relayTo;
  for (const int type : {1, 2, 7}) {
    for (const bool sharingSide : {false, true}) {
      // sessionLink switches between the record itself and null; in both cases the frame type and
      // bytes reach the relay unchanged.
      r->sessionLink = sharingSide ? r : nullptr;
      ASSERT_EQ(cmSend(r, type, bytes.data(), bytes.size()), 0);
      EXPECT_EQ(relayedType, type);
      EXPECT_EQ(relayedBytes, bytes);
    }
  }
  cmClose(r);
  // Closing a relayed record removes it from relayedConnections.
  EXPECT_TRUE(side_.m.relayedConnections.empty());
}

}  // namespace
}  // namespace nuvro
