// The host side of the desktop session: handshake over a real loopback link
// against a viewer driven step by step, and the control messages' effects.

#include <gtest/gtest.h>

#include "tests/support/session_harness.h"
#include "wire/block_codec.h"

namespace nuvro {
namespace {

using test::ControlMsg;
using test::Host;

class HostHandshake : public ::testing::Test, public test::SessionHarness {
 protected:
  void SetUp() override { connectViewer(); }
};

TEST_F(HostHandshake, ViewerLogsInKeysAndStartsTheStream) {
  login("ann", "secret");
  keyUp("secret");
  ControlMsg info = expect(DESK_SCREEN_INFO);
  BufReader r = bufReader(info.body.data(), info.body.size());
  EXPECT_EQ(bufGetInt16(r), 1024);
  EXPECT_EQ(bufGetInt16(r), 768);
  EXPECT_EQ(bufGetString(r), "MAC9");
  EXPECT_EQ(bufGetInt16(r), 1);
  EXPECT_TRUE(r.ok);

  Connection* hc = host.session.conn;
  ASSERT_NE(hc, nullptr);
  EXPECT_STREQ(hc->sec.sendKey.data(), "secret");
  EXPECT_STREQ(hc->sec.recvKey.data(), "secret");
  EXPECT_EQ(prefsStringOr(host.prefs, "desktopusername", ""), "ann");

  ByteVec start;
  bufPutByte(start, DESK_VIEW_START);
  bufPutInt16(start, 800);  // a smaller maximum width cuts the shared area
  bufPutInt16(start, 0);
  bufPutInt16(start, 16);
  bufPutInt16(start, 2);
  bufPutString(start, "WINDOWS");
  bufPutInt16(start, 2);
  viewer.send(start);
  ASSERT_TRUE(tickUntil([&] { return host.session.sharing; }));
  settle();  // for anything else the start would do
  EXPECT_TRUE(host.session.prepareRequested);
  EXPECT_EQ(host.session.areaWidth, 800);
  EXPECT_EQ(host.session.areaHeight, 768);
  EXPECT_EQ(host.session.os, kDeskOsWindows);
  EXPECT_EQ(host.session.version, 2);
  EXPECT_EQ(hc->sendLimits[kDeskFrameScreen], 2) << "pacing becomes the screen send limit";

  // Every pointer frame is handed to input injection and acknowledged.
  DeskPointer seen;
  host.deps.onPointer = [&](ShareSession&, const DeskPointer& p) { seen = p; };
  host.session.relayId = 7;
  ByteVec pointer;
  deskPointerBuild(pointer, DeskPointer{0, 300, 200, kDeskButtonLeft});
  ASSERT_EQ(cmSend(viewer.conn, kDeskFramePointer, pointer.data(), pointer.size()), 0);
  ControlMsg ack = expect(DESK_INPUT_ACK);
  EXPECT_EQ(ack.body, (ByteVec{0, 7}));
  EXPECT_EQ(seen.x, 300);
  EXPECT_EQ(seen.y, 200);
  EXPECT_EQ(seen.buttons, kDeskButtonLeft);

  EXPECT_FALSE(cmLost(*hc));
  EXPECT_FALSE(cmLost(*viewer.conn));
}

// A viewer of the plain protocol (an older one, or ours with its upgrades
// off) gets it byte for byte: its MD5 proof over the whole challenge is
// taken, the options carry no upgrades byte, nothing is sealed. With the
// host's upgrades off its challenge has no mark either.
class PlainViewer : public HostHandshake, public ::testing::WithParamInterface<bool> {};

TEST_P(PlainViewer, GetsThePlainProtocolWhetherOrNotTheHostOffersUpgrades) {
  const bool hostOffers = GetParam();
  if (!hostOffers) prefsSetInt(host.prefs, "deskupgrades", 0);
  login("ann", "secret");
  std::uint8_t offer = 0;
  X25519Key key{};
  EXPECT_EQ(deskMarkRead(hostChallenge, offer, key), hostOffers);
  if (!hostOffers) {
    EXPECT_EQ(hostChallenge.find("NVL2"), std::string::npos);
    EXPECT_EQ(hostChallenge[24], '\n') << "the date, a line feed and the clock alone";
  }
  keyUp("secret");  // expects the five-byte options
  expect(DESK_SCREEN_INFO);
  EXPECT_EQ(host.session.upgrades, 0);
  EXPECT_FALSE(host.session.conn->sec.sealOut || host.session.conn->sec.sealIn);
  EXPECT_STREQ(host.session.conn->sec.sendKey.data(), "secret");
}

INSTANTIATE_TEST_SUITE_P(HostUpgrades, PlainViewer, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Offered" : "Off");
});

// An upgraded viewer that answers the mark gets every upgrade both offer,
// sealed both ways under keys both sides derived alike.
TEST_F(HostHandshake, AnUpgradedViewerAnswersTheMarkAndTheLinkIsSealed) {
  login("ann", "secret", kDeskUpgradesBuilt);
  EXPECT_TRUE(host.session.auth.exchange.active);
  keyUp("secret");
  expect(DESK_SCREEN_INFO);  // opened with the sealing key the harness derived
  EXPECT_EQ(host.session.upgrades, kDeskUpgradesBuilt);
  EXPECT_TRUE(host.session.conn->sec.sealOut && host.session.conn->sec.sealIn);
}

TEST_F(HostHandshake, FourthWrongProofClosesTheConnection) {
  for (int attempt = 1; attempt <= 4; ++attempt) {
    const std::string challenge = attempt == 1 ? challengeText() : host.session.auth.challenge;
    sendProof(challenge, "ann", "wrong");
    EXPECT_EQ(proofResult(), 0) << "attempt " << attempt;
  }
  EXPECT_TRUE(host.session.closeRequested);
  tickUntil([&] {
    return host.session.conn == nullptr && (cmLost(*viewer.conn) || viewer.conn->lostNotice);
  });
  EXPECT_EQ(host.session.conn, nullptr) << "the closed record is no longer the session's";
  EXPECT_TRUE(cmLost(*viewer.conn) || viewer.conn->lostNotice) << "the host closed the link";
}

TEST_F(HostHandshake, DisabledAccountIsRefused) {
  sendProof(challengeText(), "bob", "hunter2");
  EXPECT_EQ(proofResult(), 0);
  EXPECT_FALSE(host.session.auth.authenticated);
}

TEST_F(HostHandshake, NoProofIsGivenBeforeTheViewerHasProvenItself) {
  challengeText();
  ByteVec m;
  bufPutByte(m, DESK_CHALLENGE);
  bufPutString(m, "fishing");
  viewer.send(m);
  settle();
  for (const auto& msg : viewer.received) EXPECT_NE(msg.code, DESK_PROOF);
}

// --- the dispatcher on a record without a link ---

class HostControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = cmAddAccepted(host.cm, -1, CmTransport::Tcp);
    hostSessionStart(s, *conn, host.deps);
    s.auth.authenticated = true;  // the viewer has proven its account
  }
  void control(const ByteVec& m) { hostControl(s, m.data(), m.size()); }
  Host host;
  ShareSession& s = host.session;
  Connection* conn = nullptr;
};

TEST_F(HostControlTest, BeforeLogInOnlyTheLogInIsHeard) {
  s.auth.authenticated = false;
  ByteVec text;
  bufPutByte(text, DESK_TEXT);
  bufPutString(text, "Your session has expired, re-enter your password at ...");
  control(text);
  control(ByteVec{DESK_OPTIONS, 0, 0, 0, 0});
  control(ByteVec{DESK_KEY_ON, 1});
  control(ByteVec{DESK_SET_SCALE, 2});
  control(ByteVec{DESK_POINTER_TRACK, 1});
  EXPECT_TRUE(host.alerts.texts().empty()) << "a stranger's text never reaches the user";
  EXPECT_FALSE(s.optionsReceived);
  EXPECT_FALSE(s.keyed);
  EXPECT_EQ(s.scale, 1);
  EXPECT_FALSE(s.pointerTracking);
  EXPECT_TRUE(conn->sec.addDigestOut);

  control(ByteVec{DESK_CLOSE});
  EXPECT_TRUE(s.closeRequested) << "a stranger may still end its own link";
}

TEST_F(HostControlTest, TextsFromAViewerAreCutToTheLimit) {
  ByteVec text;
  bufPutByte(text, DESK_TEXT);
  bufPutString(text, std::string(190 * 1024, 'x'));
  bufPutInt32(text, 1);
  control(text);
  ASSERT_EQ(host.alerts.texts().size(), 1u);
  EXPECT_EQ(host.alerts.texts()[0].size(), kDeskTextMax);
}

TEST_F(HostControlTest, ViewStartBeforeKeyingIsRefusedAsATakeOver) {
  ByteVec start;
  bufPutByte(start, DESK_VIEW_START);
  for (int i = 0; i < 4; ++i) bufPutInt16(start, 0);
  bufPutString(start, "WINDOWS");
  control(start);
  EXPECT_FALSE(s.sharing);
  ASSERT_EQ(host.alerts.texts().size(), 1u);
  EXPECT_EQ(host.alerts.texts()[0],
            "It appears the connection to this computer has been taken over by a hacker.\n "
            "\t\t\t\tPlease quit NuvroShare and try launching it again.");
}

TEST_F(HostControlTest, FourOptionBytesApplyAtOnceAndFiveWaitForProtection) {
  for (const char* key :
       {"verifypacketsout", "verifypacketsin", "useencryptionout", "useencryptionin"})
    prefsSetInt(host.prefs, key, 0);

  control(ByteVec{DESK_OPTIONS, 0, 0, 1, 0, 1});  // five bytes: deferred
  EXPECT_TRUE(conn->sec.addDigestOut) << "nothing changes before the protection step";
  EXPECT_TRUE(conn->sec.requireDigestIn);
  control(ByteVec{DESK_PROTECT_ON});
  EXPECT_FALSE(conn->sec.requireDigestIn);
  EXPECT_TRUE(conn->sec.requireCipherIn) << "the viewer encrypts its outgoing frames";

  control(ByteVec{DESK_OPTIONS, 0, 0, 0, 0});  // four bytes: an older viewer
  EXPECT_FALSE(conn->sec.addDigestOut);
  EXPECT_FALSE(conn->sec.cipherOut);
  EXPECT_FALSE(conn->sec.requireDigestIn);
  EXPECT_FALSE(conn->sec.requireCipherIn);

  control(ByteVec{DESK_OPTIONS, 0x80, 0x80, 0x80, 0x80});  // negative bytes ask for nothing
  EXPECT_FALSE(conn->sec.addDigestOut);
}

TEST_F(HostControlTest, KeyOnSwitchesTheIncomingKey) {
  s.auth.sharedPassword = sharedPasswordFrom("secret");
  control(ByteVec{DESK_KEY_ON, 1});
  EXPECT_STREQ(conn->sec.recvKey.data(), "secret");
  EXPECT_TRUE(s.keyed);
  control(ByteVec{DESK_KEY_ON, 0});
  EXPECT_STREQ(conn->sec.recvKey.data(), "");
  EXPECT_FALSE(s.keyed);
}

TEST_F(HostControlTest, ColourModeAndDepthChangesFollowTheScreen) {
  struct Case {
    int screenBytes, depthBefore, bits;
    int depthAfter;
    bool reset;
    const char* text;
  } cases[] = {
      {4, 16, 6, 8, true, nullptr},  // bits 6 at depth 16: depth 8, reset
      {4, 8, 3, 8, false, nullptr},  // bits 3 at depth 8: only the reduction changes
      {1, 8, 16, 8, false, kMsgEightBitNoHiOrFullRes},
      {2, 16, 24, 16, false, kMsgSixteenBitNoFullRes},
      {4, 16, 24, 16, false, kMsgNoFullRes},  // no pass serves 24: refused, the mode stays
      {3, 8, 24, 8, false, kMsgNoFullRes},
      {4, 16, 16, 16, false, nullptr},  // same depth: nothing to reset
  };
  for (const auto& c : cases) {
    s.screenBytesPerPixel = c.screenBytes;
    s.depth = c.depthBefore;
    s.colourBits = c.depthBefore;
    s.resetRequested = false;
    ByteVec m;
    bufPutByte(m, DESK_SET_COLOUR_MODE);
    bufPutInt16(m, static_cast<std::uint16_t>(c.bits));
    bufPutInt16(m, 0);
    control(m);
    EXPECT_EQ(s.depth, c.depthAfter) << c.bits;
    EXPECT_EQ(s.resetRequested, c.reset) << c.bits;
    EXPECT_EQ(s.colourBits, c.text ? c.depthBefore : c.bits) << "a refusal changes nothing";
  }
  // The refusals went to the viewer as DESK_TEXT, never to the host's alerts.
  EXPECT_TRUE(host.alerts.texts().empty());

  // A colour mode outside 24, 16, 8, 6, 3 and 1 would set a depth that no
  // update pass serves: it is ignored.
  s.screenBytesPerPixel = 4;
  s.depth = s.colourBits = 16;
  s.resetRequested = false;
  control(ByteVec{DESK_SET_COLOUR_MODE, 0, 100, 0, 0});
  EXPECT_EQ(s.depth, 16);
  EXPECT_EQ(s.colourBits, 16);
  EXPECT_FALSE(s.resetRequested);

  s.screenBytesPerPixel = 1;
  s.depth = 8;
  s.resetRequested = false;
  control(ByteVec{DESK_SET_DEPTH, 0, 16});
  EXPECT_EQ(s.depth, 8);
  EXPECT_FALSE(s.resetRequested);
}

TEST_F(HostControlTest, ScaleChangeResetsExceptForHandhelds) {
  control(ByteVec{DESK_SET_SCALE, 2});
  EXPECT_EQ(s.scale, 2);
  EXPECT_TRUE(s.resetRequested);
  s.resetRequested = false;
  s.os = kDeskOsPalm;
  control(ByteVec{DESK_SET_SCALE, 4});
  EXPECT_EQ(s.scale, 4);
  EXPECT_FALSE(s.resetRequested);
  control(ByteVec{DESK_SET_SCALE, 3});
  EXPECT_EQ(s.scale, 4) << "scales other than 1, 2, 4 and 8 are ignored";
}

TEST(HostRefresh, RoundsToFourAndClipsToTheSharedArea) {
  const struct {
    HostRect in;
    HostRect out;
  } cases[] = {
      {{5, 7, 10, 10}, {4, 4, 14, 14}},           {{8, 8, 10, 10}, {8, 8, 10, 10}},
      {{-3, 0, 10, 10}, {0, 0, 14, 10}},          {{1000, 760, 100, 100}, {1000, 760, 24, 8}},
      {{2000, 2000, 10, 10}, {2000, 2000, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hostRefreshRect(c.in.x, c.in.y, c.in.w, c.in.h, 1024, 768), c.out)
        << c.in.x << "," << c.in.y;
}

TEST(HostByteWindow, AcknowledgementsMoveTheWindowByTheRoundTrip) {
  const struct {
    std::int32_t before;
    std::uint32_t rtt;
    std::int32_t after;
  } cases[] = {
      {50000, 100, 52000},   {399000, 249, 401000}, {400000, 249, 400000}, {50000, 300, 51000},
      {100000, 300, 100000}, {50000, 1001, 45000},  {10000, 2000, 10000},  {50000, 700, 50000},
  };
  for (const auto& c : cases) {
    ShareSession s;
    s.window = c.before;
    hostUpdateSent(s, 1000);
    hostUpdateAcked(s, 1000, 5000, 5000 + c.rtt);
    EXPECT_EQ(s.window, c.after) << c.before << " rtt " << c.rtt;
    EXPECT_EQ(s.bytesInFlight, 0);
    EXPECT_EQ(s.updatesInFlight, 0);
  }
}

TEST(HostByteWindow, OnlyVersionTwoViewersAreHeldBack) {
  ShareSession s;
  s.window = 1000;
  hostUpdateSent(s, 5000);
  s.version = 1;
  EXPECT_TRUE(hostWindowOpen(s));
  s.version = 2;
  EXPECT_FALSE(hostWindowOpen(s));
  hostUpdateAcked(s, 5000, 0, 100);
  EXPECT_TRUE(hostWindowOpen(s));
}

TEST_F(HostControlTest, IdleIsSentOnceAndAcksReleaseTheScreenLimit) {
  hostSendIdleOnce(s);
  hostSendIdleOnce(s);
  EXPECT_TRUE(s.idleSent);
  conn->sentCount[kDeskFrameScreen] = 1;
  control(ByteVec{DESK_FRAME_ACK, kDeskFrameScreen});
  EXPECT_EQ(conn->sentCount[kDeskFrameScreen], 0);
}

// A viewer of compact frames echoes no send clock (it has none): the host
// times each acknowledgement from its own record of the sends, in order, so
// the window grows as on any quick link instead of shrinking.
TEST_F(HostHandshake, CompactFramesTimeAcknowledgementsFromTheHostsOwnSends) {
  login("ann", "secret", kDeskUpgradeScreenStream | kDeskUpgradeCompact);
  keyUp("secret");
  expect(DESK_SCREEN_INFO);
  ShareSession& s = host.session;
  ASSERT_EQ(s.upgrades & kDeskUpgradeCompact, kDeskUpgradeCompact);
  s.window = 50000;
  DeskUpdateHeader h;
  h.w = h.h = 4;
  h.depth = 16;
  ByteVec update;
  ASSERT_TRUE(deskUpdateBuild(update, h, ByteVec{kBlockStored}, ByteVec{kBlockStored}, 0));
  ASSERT_TRUE(hostSendScreen(s, update, true));
  ASSERT_TRUE(hostSendScreen(s, update, true));
  EXPECT_EQ(s.sentClocks.size(), 2u);
  ByteVec ack;
  bufPutByte(ack, DESK_UPDATE_ACK);
  bufPutInt32(ack, 20);
  bufPutInt32(ack, 0);  // no clock
  bufPutInt32(ack, 0);
  for (int i = 0; i < 3; ++i) viewer.send(ack);  // the third acknowledges nothing sent
  // Each quick round trip adds 2,000 bytes; the viewer's lane may hold the
  // last acknowledgement back a few ticks.
  tickUntil([&] { return s.window == 56000; });
  EXPECT_EQ(s.window, 56000);
  EXPECT_TRUE(s.sentClocks.empty());
  EXPECT_EQ(s.updatesInFlight, 0);
}

}  // namespace
}  // namespace nuvro
