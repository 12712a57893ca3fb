// The viewer's sessions against a real share host on loopback: the whole
// handshake up to a streamed picture, a refused login, the ten-slot limit,
// and the control messages a host may get wrong.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/prefs.h"
#include "desk/desk_protocol.h"
#include "desk/link.h"
#include "desk/screen_stream.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "share/share_host.h"
#include "tests/support/bound_socket.h"
#include "tests/support/hanging_listener.h"
#include "tests/support/memory_screen.h"
#include "tests/support/share_host_env.h"
#include "transport/cm.h"
#include "view/viewer.h"
#include "wire/block_codec.h"
#include "wire/frame.h"

namespace nuvro {
namespace {

using namespace std::chrono_literals;

struct RecordingUi : ViewerUi {
  int opened = 0, closed = 0, draws = 0, redraws = 0, rejected = 0, changes = 0, failed = 0;
  void connectFailed(ViewerSession&) override { ++failed; }
  void viewOpen(ViewerSession&) override { ++opened; }
  void viewDraw(ViewerSession&, const DeskRect&) override { ++draws; }
  void viewRedrawAll(ViewerSession&) override { ++redraws; }
  void viewClose(ViewerSession&) override { ++closed; }
  void desktopsChanged() override { ++changes; }
  void loginRejected() override { ++rejected; }
};

// A listener that takes "communication" links and records their control
// messages, so a test can play the host by hand.
struct HandHost {
  RecordingAlertSink alerts;
  ConnectionManager cm{alerts};
  std::vector<Connection*> links;
  std::vector<ByteVec> control;
  HandHost() {
    cm.owner = this;
    EXPECT_TRUE(cmListenTcp(cm, 0));
    cmRegisterProtocol(cm, "communication", 200000, 200000, onBind, 0);
  }
  static void onBind(Connection& c, const std::string&) {
    auto* h = static_cast<HandHost*>(c.manager->owner);
    h->links.push_back(&c);
    cmSetHandler(c, kDeskFrameControl, onControl, 0);
  }
  static void onControl(Connection& c, const std::uint8_t* p, std::size_t n) {
    static_cast<HandHost*>(c.manager->owner)->control.emplace_back(p, p + n);
  }
  bool got(std::uint8_t code) const {
    for (const auto& m : control)
      if (!m.empty() && m[0] == code) return true;
    return false;
  }
};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewerOptionsDefaults(prefs);
    prefsSetString(prefs, "defaultdesktop", "127.0.0.1");
    prefsSetString(prefs, "desktopusernameV", "ann");
    table.deps.prefs = &prefs;
    table.deps.dialogs = &dialogs;
    table.deps.alerts = &alerts;
    table.deps.clock = &realClock();
    table.deps.ui = &ui;
    table.udtEnabled = false;  // UDT has its own end-to-end test
  }

  void pollFor(const std::function<bool()>& done, const std::function<void()>& also = {}) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (also) also();
      viewerPollAll(table);
      std::this_thread::sleep_for(1ms);
    }
  }

  ViewerSession* session(int slot) { return table.slots[static_cast<std::size_t>(slot)].get(); }

  int countAlerts(const std::string& start) const {
    int n = 0;
    for (const auto& t : alerts.texts()) n += t.rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }

  PrefsStore prefs;
  ScriptedDialogs dialogs;
  RecordingAlertSink alerts;
  RecordingUi ui;
  ViewerTable table;
};

// ---- against the real host ----

class ViewerHostTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    // An RGB565 screen: what the host sends at depth 16 is exact.
    for (int y = 0; y < screen.f.height; ++y)
      for (int x = 0; x < screen.f.width; ++x)
        screen.set(x, y, static_cast<std::uint32_t>((x * 7 + y * 131) & 0xFFFF));
    env.wire(host, screen);
    prefsSetInt(env.prefs, "defaultport", test::freePort());
    ASSERT_TRUE(shareStart(host));
    prefsSetInt(prefs, "defaultportV", host.cm->listenPort);
  }
  void hostWork() {
    shareHostTick(host);
    shareHostPump(host);
  }
  // A session that got as far as the picture, and the host's slot for it.
  ViewerSession* startedSession(int& hostSlot) {
    if (viewerStartDirect(table, "secret") != 1) return nullptr;
    ViewerSession* s = session(0);
    pollFor([&] { return s->started && !shareViewerRows(host).empty(); }, [&] { hostWork(); });
    if (!s->started || shareViewerRows(host).empty()) return nullptr;
    hostSlot = shareViewerRows(host)[0].slot;
    return s;
  }
  std::string label() const {
    return "127.0.0.1:" + std::to_string(prefsIntOr(prefs, "defaultportV", 0));
  }
  bool pictureMatches(const ViewerSession& s) const {
    const DeskFrameBuffer* fb = deskViewFrame(s.frames, 1);
    if (!fb || fb->width != screen.f.width || fb->height != screen.f.height) return false;
    for (int y = 0; y < fb->height; ++y)
      for (int x = 0; x < fb->width; ++x) {
        std::uint16_t v;
        std::memcpy(&v, &screen.pixels[static_cast<std::size_t>(y) * screen.f.bytesPerRow + x * 2],
                    2);
        if (fb->at(x, y) != deskRgb565ToRgb(v)) return false;
      }
    return true;
  }

  test::ShareHostEnv env;
  test::MemoryScreen screen{300, 200, 2};
  ShareHost host;
};

TEST_F(ViewerHostTest, HandshakeReachesAStreamedPictureEqualToTheHostScreen) {
  ASSERT_EQ(viewerStartDirect(table, "secret"), 1);
  ViewerSession* s = session(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(table.pending, s);
  EXPECT_TRUE(viewerDialing(table)) << "the link opens in the polls";
  EXPECT_EQ(s->conn, nullptr);
  viewerWaitDial(table);
  ASSERT_NE(s->conn, nullptr);

  pollFor([&] { return s->started && pictureMatches(*s); }, [&] { hostWork(); });
  EXPECT_TRUE(s->hostVerified && s->loginAccepted && s->optionsApplied && s->hostEncrypts);
  EXPECT_TRUE(s->screenKnown && s->started);
  EXPECT_EQ(s->remoteWidth, 300);
  EXPECT_EQ(s->remoteHeight, 200);
  EXPECT_EQ(s->remoteSystem, kDeskOsMac9);
  EXPECT_TRUE(pictureMatches(*s));
  EXPECT_EQ(ui.opened, 1);
  EXPECT_GT(ui.draws, 0);
  EXPECT_EQ(table.pending, nullptr) << "the pending session is cleared once its link is up";
  EXPECT_EQ(s->displayName, "ann");
  EXPECT_TRUE(dialogs.messages().empty());

  // A later change on the host arrives too.
  screen.fill(10, 10, 20, 20, 0xF800);
  pollFor([&] { return deskViewFrame(s->frames, 1)->at(15, 15) == deskRgb565ToRgb(0xF800); },
          [&] { hostWork(); });
  EXPECT_EQ(deskViewFrame(s->frames, 1)->at(15, 15), deskRgb565ToRgb(0xF800));

  // Disconnecting ends the session here and frees the host's slot; the
  // user asked for it, so nothing more is said.
  viewerDisconnect(table, *s);
  pollFor([&] { return session(0) == nullptr; }, [&] { hostWork(); });
  EXPECT_EQ(session(0), nullptr);
  EXPECT_EQ(ui.closed, 1);
  EXPECT_EQ(countAlerts("The session with"), 0);
  EXPECT_TRUE(dialogs.messages().empty());
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !shareViewerRows(host).empty() && std::chrono::steady_clock::now() < until;) {
    hostWork();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(shareViewerRows(host).empty());
}

// A frame changed on the way (here: written onto the host's socket with a
// tag that cannot match) ends a sealed session, and the user is told why.
TEST_F(ViewerHostTest, ASealedFrameThatFailsItsCheckEndsTheSessionSayingSo) {
  table.udtEnabled = false;  // a TCP link, whose socket the test can write to
  int hostSlot = -1;
  ViewerSession* s = startedSession(hostSlot);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->conn->sec.sealIn);
  pollFor([&] { return pictureMatches(*s); }, [&] { hostWork(); });
  const Connection* hc = host.slots[static_cast<std::size_t>(hostSlot)]->session.conn;
  ASSERT_NE(hc, nullptr);
  ASSERT_EQ(hc->pendingBytes, 0u) << "no frame half written";
  // In the layout the link's sealed frames have.
  ByteVec bad;
  if (hc->sec.sealCompactOut) {
    bufPutByte(bad, 1 + 4 + 16);
    for (int i = 0; i < 1 + 4 + 16; ++i) bufPutByte(bad, 0x5A);
  } else {
    bufPutInt32(bad, 3 + 4 + 16);
    for (std::uint8_t b : {1, 0, 2}) bufPutByte(bad, b);
    for (int i = 0; i < 4 + 16; ++i) bufPutByte(bad, 0x5A);
  }
  ASSERT_EQ(::send(hc->socket, bad.data(), bad.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bad.size()));
  pollFor([&] { return session(0) == nullptr; }, [&] { hostWork(); });
  EXPECT_EQ(session(0), nullptr);
  EXPECT_EQ(countAlerts("The session with " + label() + " ended: " + kEndSealBroken + "."), 1)
      << (alerts.texts().empty() ? "" : alerts.texts().back());
}

TEST_F(ViewerHostTest, WrongPasswordClosesTheSessionAndClearsThePassword) {
  ASSERT_EQ(viewerStartDirect(table, "wrong"), 1);
  pollFor([&] { return session(0) == nullptr; }, [&] { hostWork(); });
  EXPECT_EQ(session(0), nullptr);
  ASSERT_FALSE(dialogs.messages().empty());
  EXPECT_EQ(dialogs.messages().back(), kMsgBadLogin);
  EXPECT_EQ(ui.rejected, 1);
}

// A session the host ends, or that loses its host, says so with the host's
// name instead of its window just vanishing.
TEST_F(ViewerHostTest, TheHostEndingTheSessionIsSaidWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(ShareHost&, int)> end;
    std::string reason;
  };
  const Case cases[] = {
      {"Disconnect on the host", [](ShareHost& h, int slot) { shareDisconnect(h, slot); },
       "the host ended the session (the host's user chose Disconnect)"},
      {"the host stops sharing", [](ShareHost& h, int) { shareStopAll(h); },
       "the host ended the session (the host stopped sharing)"},
      // As when its process is killed: the links close without a word.
      {"the host goes away", [](ShareHost& h, int) { cmCloseAll(*h.cm); },
       "the connection was closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!host.cm) ASSERT_TRUE(shareStart(host));  // each case starts with a fresh host
    prefsSetInt(prefs, "defaultportV", host.cm->listenPort);
    const int closedBefore = ui.closed;
    int hostSlot = -1;
    ViewerSession* s = startedSession(hostSlot);
    ASSERT_NE(s, nullptr);
    c.end(host, hostSlot);
    pollFor([&] { return session(0) == nullptr; }, [&] { hostWork(); });
    EXPECT_EQ(session(0), nullptr);
    EXPECT_EQ(ui.closed, closedBefore + 1);
    EXPECT_EQ(countAlerts("The session with " + label() + " ended: " + c.reason + "."), 1)
        << (alerts.texts().empty() ? "" : alerts.texts().back());
    ASSERT_FALSE(alerts.entries().empty());
    EXPECT_TRUE(alerts.entries().back().show) << "Alert Messages comes forward";
    EXPECT_TRUE(dialogs.messages().empty());
    shareStopAll(host);
  }
}

// Each end's "deskupgrades": the screen stream and the sealed link are used
// only when both offer them, and the picture is exact either way, changes
// included.
TEST_F(ViewerHostTest, UpgradesAreUsedWhenBothEndsOfferThemAndThePictureIsExactEitherWay) {
  const struct { int hostOffers, viewerOffers; } cases[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  std::uint16_t colour = 0x001F;
  for (const auto& c : cases) {
    SCOPED_TRACE("host " + std::to_string(c.hostOffers) + ", viewer " +
                 std::to_string(c.viewerOffers));
    if (!host.cm) ASSERT_TRUE(shareStart(host));
    prefsSetInt(prefs, "defaultportV", host.cm->listenPort);
    prefsSetInt(env.prefs, "deskupgrades", c.hostOffers);
    prefsSetInt(prefs, "deskupgrades", c.viewerOffers);
    const int endedBefore = countAlerts("The session with");
    int hostSlot = -1;
    ViewerSession* s = startedSession(hostSlot);
    ASSERT_NE(s, nullptr);
    const bool both = c.hostOffers && c.viewerOffers;
    EXPECT_EQ(s->upgrades, both ? kDeskUpgradesBuilt : 0);
    // Both directions sealed, or neither.
    const FrameSecurity& ours = s->conn->sec;
    const ShareRecord* rec = host.slots[static_cast<std::size_t>(hostSlot)].get();
    ASSERT_TRUE(rec && rec->session.conn);
    const FrameSecurity& theirs = rec->session.conn->sec;
    EXPECT_EQ(rec->session.upgrades, s->upgrades);
    for (bool on : {ours.sealOut, ours.sealIn, theirs.sealOut, theirs.sealIn}) EXPECT_EQ(on, both);
    pollFor([&] { return pictureMatches(*s); }, [&] { hostWork(); });
    EXPECT_TRUE(pictureMatches(*s));
    colour = static_cast<std::uint16_t>(colour * 3 + 0x0841);
    screen.fill(40, 30, 90, 50, colour);
    pollFor([&] { return pictureMatches(*s); }, [&] { hostWork(); });
    EXPECT_TRUE(pictureMatches(*s));
    EXPECT_EQ(countAlerts("The session with"), endedBefore);
    shareStopAll(host);
    pollFor([&] { return session(0) == nullptr; }, [&] { hostWork(); });
  }
}

// ---- something else answers on the port ----

// One connection on 127.0.0.1 that behaves like another kind of server.
class FakeServer {
 public:
  enum class Act { Banner, HttpAnswer, AcceptAndClose, BadFrame };

  explicit FakeServer(Act act) : act_(act) {
    if (sock_.fd < 0 || sock_.port == 0 || ::listen(sock_.fd, 4) != 0) return;
    port_ = sock_.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  static bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  static void sendText(int fd, const std::string& t) {
    (void)::send(fd, t.data(), t.size(), MSG_NOSIGNAL);
  }
  // Until the viewer hangs up (bounded).
  static void drain(int fd) {
    char buf[256];
    for (int i = 0; i < 100 && waitReadable(fd, 50); ++i)
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
  void serve() {
    if (!waitReadable(sock_.fd, 10000)) return;
    const int c = ::accept(sock_.fd, nullptr, nullptr);
    if (c < 0) return;
    switch (act_) {
      case Act::Banner:
        sendText(c, "SSH-2.0-OpenSSH_9.2\r\n");
        drain(c);
        break;
      case Act::HttpAnswer: {
        char buf[256];
        if (waitReadable(c, 3000)) (void)::recv(c, buf, sizeof buf, 0);  // the hello
        sendText(c,
                 "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: "
                 "11\r\nConnection: close\r\n\r\nBad Request");
        break;
      }
      case Act::AcceptAndClose:
        break;
      case Act::BadFrame:
        // A length a frame could have, and bytes no frame check passes.
        sendText(c, std::string("\0\0\0\x10", 4) + std::string(16, 'A'));
        drain(c);
        break;
    }
    ::close(c);
  }

  Act act_;
  test::BoundSocket sock_{SOCK_STREAM};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(ViewerTest, APortWhereSomethingElseAnswersIsSaidAtOnce) {
  struct Case {
    const char* name;
    FakeServer::Act act;
    const char* format;
  };
  const Case cases[] = {
      {"SSH banner", FakeServer::Act::Banner, kMsgNotDesktopFormat},
      {"web server", FakeServer::Act::HttpAnswer, kMsgNotDesktopFormat},
      {"frame-sized garbage", FakeServer::Act::BadFrame, kMsgNotDesktopFormat},
      {"accepts and closes", FakeServer::Act::AcceptAndClose, kMsgClosedBeforeLogInFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.shown.clear();
    const int failedBefore = ui.failed;
    FakeServer server(c.act);
    ASSERT_NE(server.port(), 0);
    prefsSetInt(prefs, "defaultportV", server.port());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(viewerStartDirect(table, "secret"), 1);
    pollFor([&] { return !dialogs.messages().empty() && session(0) == nullptr; });
    const auto took = std::chrono::steady_clock::now() - started;

    std::string expected = c.format;
    expected.replace(expected.find("%s"), 2, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{expected});
    EXPECT_LT(took, 4s) << "said at once, not after the 30-second silence";
    EXPECT_EQ(session(0), nullptr);
    EXPECT_EQ(ui.failed, failedBefore + 1) << "the dialog gets the typed password back";
    EXPECT_EQ(countAlerts("The session with"), 0);
  }
}

// ---- slots ----

TEST_F(ViewerTest, TenOpenSessionsRefuseAnEleventhAndAFailedPendingOneIsReplaced) {
  HandHost hand;
  prefsSetInt(prefs, "defaultportV", hand.cm.listenPort);
  for (int i = 0; i < kViewSlotCount; ++i) {
    ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
    pollFor([&] { return table.pending == nullptr; }, [&] { cmTick(hand.cm); });
  }
  EXPECT_EQ(viewerStartDirect(table, "pw"), -1);
  for (int i = 0; i < kViewSlotCount; ++i) {
    ASSERT_NE(session(i), nullptr);
    EXPECT_TRUE(session(i)->conn && session(i)->conn->connected) << "slot " << i;
  }

  // With one slot free, a connect that fails stays pending without a link,
  // and the next connect takes its slot again.
  viewerClose(table, 3);
  prefsSetInt(prefs, "defaultportV", test::freePort());  // nobody listens there
  ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
  viewerWaitDial(table);
  ASSERT_NE(session(3), nullptr);
  EXPECT_EQ(session(3)->conn, nullptr);
  EXPECT_EQ(table.pending, session(3));
  prefsSetInt(prefs, "defaultportV", hand.cm.listenPort);
  ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
  viewerWaitDial(table);
  ASSERT_NE(session(3), nullptr);
  EXPECT_NE(session(3)->conn, nullptr);
  EXPECT_EQ(viewerSessionCount(table), kViewSlotCount);
}

// ---- the direct connect runs in the polls ----

class ViewerDialTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    table.deps.directConnectEnded = [this](ViewerSession& s) { ended.push_back(&s); };
  }
  std::vector<ViewerSession*> ended;
};

TEST_F(ViewerDialTest, StartingReturnsAtOnceAndCancellingLeavesNothing) {
  test::HangingListener hanging;
  ASSERT_NE(hanging.port(), 0);
  prefsSetInt(prefs, "defaultportV", hanging.port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "Connect does not wait";
  ViewerSession* s = session(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(table.pending, s);
  EXPECT_TRUE(viewerDialing(table));
  EXPECT_EQ(s->conn, nullptr);
  EXPECT_EQ(s->hostLabel, "127.0.0.1:" + std::to_string(hanging.port()));

  // It goes on in the polls, and is still going a while later.
  for (int i = 0; i < 200; ++i) {
    viewerPollAll(table);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(ended.empty());
  EXPECT_TRUE(viewerDialing(table));

  const int changes = ui.changes;
  EXPECT_TRUE(viewerCancelDial(table));
  EXPECT_FALSE(viewerDialing(table));
  EXPECT_EQ(session(0), nullptr) << "the session goes with its connect";
  EXPECT_EQ(table.pending, nullptr);
  EXPECT_GT(ui.changes, changes) << "Remote Desktops follows";
  EXPECT_FALSE(viewerCancelDial(table)) << "nothing left to cancel";
  pollFor([&] { return table.cm->dialJobs.empty(); });
  EXPECT_TRUE(table.cm->dialJobs.empty()) << "the worker was joined";
  EXPECT_TRUE(table.cm->connections.empty());
  EXPECT_TRUE(ended.empty()) << "a cancelled connect does not end as a failure";
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_EQ(ui.failed, 0);
}

TEST_F(ViewerDialTest, AConnectToNobodyEndsOnceWithTheSessionWaitingWithoutALink) {
  prefsSetInt(prefs, "defaultportV", test::freePort());
  prefsSetString(prefs, "defaultdesktop", "");  // this computer
  ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
  ViewerSession* s = session(0);
  EXPECT_EQ(s->hostLabel.rfind("localhost:", 0), 0u) << s->hostLabel;
  pollFor([&] { return !ended.empty(); });
  ASSERT_EQ(ended, std::vector<ViewerSession*>{s});
  EXPECT_FALSE(viewerDialing(table));
  EXPECT_EQ(s->conn, nullptr);
  EXPECT_EQ(table.pending, s) << "replaced by the next connect";
  EXPECT_TRUE(table.cm->connections.empty()) << "the failed link is not kept";
  EXPECT_TRUE(dialogs.messages().empty()) << "the application says it, not the viewer";
}

// UDT is tried first; when it gives up, TCP, each within its own limit.
TEST_F(ViewerDialTest, UdtThatGivesUpIsFollowedByTcp) {
  HandHost hand;  // listens over TCP only
  prefsSetInt(prefs, "defaultportV", hand.cm.listenPort);
  table.udtEnabled = true;
  table.cm = std::make_unique<ConnectionManager>(alerts);
  table.cm->owner = &table;
  table.cm->udtConnectGiveUpMs = 300;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
  ASSERT_TRUE(table.dial.conn != nullptr);
  EXPECT_EQ(table.dial.conn->transport, CmTransport::Udt);
  EXPECT_TRUE(table.dial.tcpNext);
  pollFor([&] { return !ended.empty(); }, [&] { cmTick(hand.cm); });
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  ViewerSession* s = session(0);
  ASSERT_NE(s->conn, nullptr);
  EXPECT_TRUE(s->conn->connected);
  EXPECT_EQ(s->conn->transport, CmTransport::Tcp);
  pollFor([&] { return !hand.links.empty(); }, [&] { cmTick(hand.cm); });
  EXPECT_EQ(hand.links.size(), 1u) << "the hello reached the host";
}

TEST_F(ViewerDialTest, ANewConnectDropsTheOneStillRunningWithoutAWord) {
  test::HangingListener hanging;
  ASSERT_NE(hanging.port(), 0);
  prefsSetInt(prefs, "defaultportV", hanging.port());
  ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
  HandHost hand;
  prefsSetInt(prefs, "defaultportV", hand.cm.listenPort);
  ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
  EXPECT_EQ(viewerSessionCount(table), 1) << "the first session went";
  pollFor([&] { return !ended.empty(); }, [&] { cmTick(hand.cm); });
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(session(0) && session(0)->conn && session(0)->conn->connected);
  EXPECT_TRUE(dialogs.messages().empty());
}

// ---- control messages played by hand ----

class ViewerControlTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    prefsSetInt(prefs, "defaultportV", hand.cm.listenPort);
    ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
    viewerWaitDial(table);
    s = session(0);
    ASSERT_TRUE(s && s->conn);
  }
  void control(const ByteVec& m) { viewerControl(table, *s, m.data(), m.size()); }
  ByteVec screenInfo(bool withVersion) {
    ByteVec m;
    bufPutByte(m, DESK_SCREEN_INFO);
    bufPutInt16(m, 640);
    bufPutInt16(m, 480);
    bufPutString(m, "WINDOWS");
    if (withVersion) bufPutInt16(m, 1);
    return m;
  }
  HandHost hand;
  ViewerSession* s = nullptr;
};

TEST_F(ViewerControlTest, OptionAnswersOfFourBytesApplyAtOnceAndLongerOnesWait) {
  prefsSetInt(prefs, "verifypacketsin", 0);
  prefsSetInt(prefs, "useencryptionout", 0);
  s->conn->sec.requireDigestIn = true;
  s->conn->sec.cipherOut = true;

  control({DESK_OPTIONS, 0, 0, 0, 0});
  EXPECT_TRUE(s->optionsAnswered);
  EXPECT_FALSE(s->conn->sec.requireDigestIn) << "older host: all four at once";
  EXPECT_FALSE(s->conn->sec.cipherOut);

  s->conn->sec.requireDigestIn = true;
  s->conn->sec.cipherOut = true;
  control({DESK_OPTIONS, 0, 0, 0, 0, 1});
  EXPECT_TRUE(s->conn->sec.requireDigestIn) << "incoming pair waits for DESK_PROTECT_ON";
  EXPECT_TRUE(s->conn->sec.cipherOut) << "outgoing pair waits for the poll";
  control({DESK_PROTECT_ON});
  EXPECT_FALSE(s->conn->sec.requireDigestIn);

  // A host asking for protection forces it on whatever our preferences say.
  control({DESK_OPTIONS, 1, 0, 0, 1, 1});
  EXPECT_TRUE(s->verifyIn);
  EXPECT_TRUE(s->encryptOut);
}

TEST_F(ViewerControlTest, ScreenInformationIsRefusedBeforeKeyingAndWithoutAVersion) {
  control(screenInfo(true));
  EXPECT_FALSE(s->screenKnown);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0], kMsgTakenOver);

  control({DESK_KEY_ON, 1});
  EXPECT_TRUE(s->hostEncrypts);
  control(screenInfo(false));
  EXPECT_FALSE(s->screenKnown);
  EXPECT_EQ(dialogs.messages().back(), kMsgUpgradeHost);
  EXPECT_TRUE(s->conn->closeRequested);

  s->conn->closeRequested = false;
  control(screenInfo(true));
  EXPECT_TRUE(s->screenKnown);
  EXPECT_EQ(s->remoteSystem, kDeskOsWindows);
  EXPECT_EQ(deskViewFrame(s->frames, 2)->width, 320);
  EXPECT_EQ(ui.opened, 1);
}

TEST_F(ViewerControlTest, AHostProofThatDoesNotMatchOurNonceIsReported) {
  control({DESK_PROOF_RESULT, 1});
  ASSERT_FALSE(s->ownNonce.empty());
  ByteVec bad;
  bufPutByte(bad, DESK_PROOF);
  bufPutString(bad, viewerProof(s->ownNonce, "ann", "other"));
  control(bad);
  EXPECT_FALSE(s->hostVerified);
  EXPECT_EQ(dialogs.messages().back(), kMsgIntercepted);

  ByteVec good;
  bufPutByte(good, DESK_PROOF);
  bufPutString(good, viewerProof(s->ownNonce, "ann", "pw"));
  control(good);
  EXPECT_TRUE(s->hostVerified);
}

TEST_F(ViewerControlTest, APacedSessionAcknowledgesResetsAndUpdates) {
  control({DESK_KEY_ON, 1});
  control(screenInfo(true));
  s->pacingAnnounced = true;
  ByteVec reset;
  deskResetBuild(reset);
  viewerScreen(table, *s, reset.data(), reset.size());
  pollFor([&] { return hand.got(DESK_FRAME_ACK); }, [&] { cmTick(hand.cm); });
  EXPECT_TRUE(hand.got(DESK_FRAME_ACK));
  EXPECT_FALSE(hand.got(DESK_UPDATE_ACK)) << "a reset carries no clock to return";
  EXPECT_EQ(ui.redraws, 1);
}

TEST_F(ViewerControlTest, AScreenStreamThatCannotBeExpandedEndsTheSessionSayingWhy) {
  control({DESK_KEY_ON, 1});
  control(screenInfo(true));
  s->upgrades = kDeskUpgradeScreenStream;
  const ByteVec garbage(64, 0xFF);
  viewerScreen(table, *s, garbage.data(), garbage.size());
  EXPECT_EQ(ui.draws, 0);
  pollFor([&] { return session(0) == nullptr; }, [&] { cmTick(hand.cm); });
  EXPECT_EQ(session(0), nullptr);
  ASSERT_FALSE(alerts.texts().empty());
  EXPECT_EQ(alerts.texts().back().rfind("The session with 127.0.0.1:", 0), 0u)
      << alerts.texts().back();
  EXPECT_NE(alerts.texts().back().find("ended: the screen stream is damaged"), std::string::npos)
      << alerts.texts().back();
}

TEST_F(ViewerControlTest, ACompactScreenFrameThatDoesNotParseEndsTheSessionSayingSo) {
  control({DESK_KEY_ON, 1});
  control(screenInfo(true));
  s->upgrades = kDeskUpgradeScreenStream | kDeskUpgradeCompact;
  // A sound stream around a frame of a kind no host sends.
  ScreenStreamEncoder enc;
  ASSERT_TRUE(screenStreamEncoderStart(enc, 20));
  ByteVec wire;
  ASSERT_TRUE(screenStreamEncode(enc, ByteVec{7, 0, 0}, wire));
  viewerScreen(table, *s, wire.data(), wire.size());
  EXPECT_EQ(ui.draws, 0);
  pollFor([&] { return session(0) == nullptr; }, [&] { cmTick(hand.cm); });
  EXPECT_EQ(session(0), nullptr);
  ASSERT_FALSE(alerts.texts().empty());
  EXPECT_NE(alerts.texts().back().find("ended: a screen frame from the host is malformed"),
            std::string::npos)
      << alerts.texts().back();
}

// One 4 x 2 rectangle of a single RGB565 colour at (x, y) of `zoom`.
ByteVec solidUpdate(int x, int y, int zoom, std::uint16_t colour) {
  ByteVec runs, pixels;
  deskRunPut(runs, 8, true);    // all eight pixels change
  deskRunPut(pixels, 8, true);  // to one repeated value
  bufPutInt16(pixels, colour);
  auto pack = [](const ByteVec& src) {
    ByteVec dst(blockCompressBound(src.size()));
    dst.resize(
        static_cast<std::size_t>(blockCompress(src.data(), dst.data(), src.size(), dst.size())));
    return dst;
  };
  DeskUpdateHeader h;
  h.x = static_cast<std::int16_t>(x);
  h.y = static_cast<std::int16_t>(y);
  h.w = 4;
  h.h = 2;
  h.scale = static_cast<std::uint8_t>(zoom);
  h.depth = 16;
  h.runLength = static_cast<std::uint16_t>(runs.size());
  h.pixelLength = static_cast<std::uint16_t>(pixels.size());
  ByteVec out;
  deskUpdateBuild(out, h, pack(runs), pack(pixels), 1234);
  return out;
}

TEST_F(ViewerControlTest, UpdatesAreAcknowledgedAndDrawnOnlyAtTheZoomOnDisplay) {
  control({DESK_KEY_ON, 1});
  control(screenInfo(true));
  const ByteVec half = solidUpdate(10, 10, 2, 0xF800);
  viewerScreen(table, *s, half.data(), half.size());
  EXPECT_EQ(deskViewFrame(s->frames, 2)->at(11, 11), deskRgb565ToRgb(0xF800));
  EXPECT_EQ(deskViewFrame(s->frames, 1)->at(11, 11), 0u);
  EXPECT_EQ(ui.draws, 0) << "zoom 1 is on display";

  // The pointer drawn over a changed area is drawn again.
  s->pointerX = 20;
  s->pointerY = 20;
  s->pointerMoved = false;
  const ByteVec full = solidUpdate(18, 19, 1, 0x001F);
  viewerScreen(table, *s, full.data(), full.size());
  EXPECT_EQ(deskViewFrame(s->frames, 1)->at(19, 19), deskRgb565ToRgb(0x001F));
  EXPECT_EQ(ui.draws, 1);
  EXPECT_TRUE(s->pointerMoved);

  pollFor([&] { return hand.control.size() >= 2; }, [&] { cmTick(hand.cm); });
  int acks = 0;
  for (const auto& m : hand.control) {
    if (m.empty() || m[0] != DESK_UPDATE_ACK) continue;
    ++acks;
    BufReader r = bufReader(m.data() + 1, m.size() - 1);
    const std::uint32_t length = bufGetInt32(r);
    EXPECT_TRUE(length == half.size() || length == full.size());
    EXPECT_EQ(bufGetInt32(r), 1234u) << "the host's send clock comes back";
  }
  EXPECT_EQ(acks, 2);
  EXPECT_FALSE(hand.got(DESK_FRAME_ACK)) << "no pacing was announced";
}

TEST_F(ViewerTest, AReverseSessionListensAndTakesTheHostThatConnectsBack) {
  prefsSetInt(prefs, "defaultportV", test::freePort());  // the direct try fails
  const std::uint16_t reverse = test::freePort();
  prefsSetInt(prefs, "reverseport", reverse);
  prefsSetString(prefs, "passwordV", "pw");
  bool shareStopped = false;
  std::string askedFor;
  std::uint16_t askedPort = 0;
  table.deps.shareStopListening = [&] { shareStopped = true; };
  table.deps.serviceConnectBack = [&](const std::string& who, std::uint16_t port) {
    askedFor = who;
    askedPort = port;
  };
  ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
  viewerWaitDial(table);
  ASSERT_TRUE(viewerListenReverse(table, "bob"));
  ViewerSession* s = session(0);
  EXPECT_TRUE(s->reverseListening);
  EXPECT_TRUE(shareStopped);
  EXPECT_EQ(askedFor, "bob");
  EXPECT_EQ(askedPort, reverse);

  // The host dials back.
  RecordingAlertSink hostAlerts;
  ConnectionManager host(hostAlerts);
  Connection* back =
      cmConnect(host, "communication", "127.0.0.1", reverse, 200000, 200000, CmTransport::Tcp);
  ASSERT_TRUE(back && back->connected);
  pollFor([&] { return s->conn != nullptr && !s->reverseListening; }, [&] { cmTick(host); });
  EXPECT_NE(s->conn, nullptr);
  EXPECT_FALSE(s->reverseListening);
  EXPECT_FALSE(cmListening(*table.cm)) << "one host only";
}

TEST_F(ViewerControlTest, TruncatedControlMessagesChangeNothing) {
  const ByteVec cases[] = {
      {},
      {DESK_KEY_ON},
      {DESK_OPTIONS, 1, 1},
      {DESK_POINTER_POS, 0, 5},
      {DESK_SET_PACING},
      {DESK_CHALLENGE, 'a'},  // no terminating zero
  };
  for (const auto& m : cases) control(m);
  EXPECT_FALSE(s->hostEncrypts);
  EXPECT_FALSE(s->optionsAnswered);
  EXPECT_EQ(s->pointerX, -100);
  EXPECT_TRUE(dialogs.messages().empty());
}

// ---- a host that sends at once ----

// A host may send its challenge the moment the link is up: bytes that are
// already waiting when the viewer takes over the new link reach the session
// and are answered, however the polls fall.
TEST_F(ViewerTest, AChallengeWaitingWhenTheLinkOpensIsAnsweredPromptly) {
  test::BoundSocket listener{SOCK_STREAM};
  ASSERT_EQ(::listen(listener.fd, 1), 0);
  prefsSetInt(prefs, "defaultportV", listener.port);
  ASSERT_EQ(viewerStartDirect(table, "pw"), 1);
  // The connect completes on the dial's worker; the viewer has not polled.
  pollfd ready{listener.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 30000), 1);
  const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // The challenge goes out in one write, before the viewer's hello came:
  // it is in the first bytes the viewer reads from the link.
  FrameSecurity outSec, inSec;
  Md5Ctx outMd5{}, inMd5{};
  ByteVec challenge, wire;
  bufPutByte(challenge, DESK_CHALLENGE);
  bufPutString(challenge, "host challenge 1");
  ASSERT_TRUE(
      frameBuild(outSec, outMd5, kDeskFrameControl, challenge.data(), challenge.size(), wire));
  ASSERT_EQ(::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));

  // The viewer's frames, read as they come while it polls.
  ByteVec in;
  std::string proof;
  bool helloSeen = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (proof.empty() && std::chrono::steady_clock::now() < deadline) {
    viewerPollAll(table);
    std::uint8_t buf[4096];
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1) == 1) {
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(got, 0) << "the viewer closed the link";
      in.insert(in.end(), buf, buf + got);
    }
    while (in.size() >= 4) {
      const std::size_t L =
          std::size_t{in[0]} << 24 | std::size_t{in[1]} << 16 | std::size_t{in[2]} << 8 | in[3];
      if (in.size() < 4 + L) break;
      ByteVec body(in.begin() + 4, in.begin() + 4 + static_cast<std::ptrdiff_t>(L));
      in.erase(in.begin(), in.begin() + 4 + static_cast<std::ptrdiff_t>(L));
      FrameView v;
      ASSERT_TRUE(frameOpen(inSec, inMd5, body.data(), body.size(), v));
      if (v.type == 0) helloSeen = true;
      if (v.type != kDeskFrameControl || v.n == 0 || v.payload[0] != DESK_PROOF) continue;
      BufReader r = bufReader(v.payload + 1, v.n - 1);
      proof = bufGetString(r);
    }
  }
  EXPECT_TRUE(helloSeen);
  EXPECT_EQ(proof, viewerProof("host challenge 1", "ann", "pw"))
      << "the challenge that came with the link's first bytes was never answered";
  EXPECT_TRUE(dialogs.messages().empty());
}

// ---- a hostile host ----

// The viewer's peak resident memory, in kB.
long peakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The real host logs the viewer in; then the test speaks for the host on its
// link, as a host that means harm would. The host's own ticks stop once the
// viewer knows the screen, before any screen frame: what the screen stream
// carries is the test's.
class HostileHostTest : public ViewerHostTest {
 protected:
  // The host's side of a session that knows the host's screen.
  ShareSession* keyedSession() {
    if (viewerStartDirect(table, "secret") != 1) return nullptr;
    s = session(0);
    pollFor([&] { return s->screenKnown && !shareViewerRows(host).empty(); },
            [&] { shareHostTick(host); });
    if (!s->screenKnown || shareViewerRows(host).empty()) return nullptr;
    ShareSession& hs = host.slots[static_cast<std::size_t>(shareViewerRows(host)[0].slot)]->session;
    return hs.conn ? &hs : nullptr;
  }
  // Polls the viewer, the host only moving bytes, until `done` or 30 s.
  void pollLink(const std::function<bool()>& done) {
    pollFor(done, [&] { cmTick(*host.cm); });
  }
  static ByteVec screenInfo(int w, int h) {
    ByteVec m;
    bufPutByte(m, DESK_SCREEN_INFO);
    bufPutInt16(m, static_cast<std::uint16_t>(w));
    bufPutInt16(m, static_cast<std::uint16_t>(h));
    bufPutString(m, "WINDOWS");
    bufPutInt16(m, 1);
    return m;
  }
  std::string ended(const std::string& reason) const {
    return "The session with " + label() + " ended: " + reason + ".";
  }
  ViewerSession* s = nullptr;
};

TEST_F(HostileHostTest, AnAnnouncedScreenLargerThanAViewerShowsEndsTheSessionTakingNoMemory) {
  const struct { int w, h; } cases[] = {{32767, 32767}, {16385, 600}, {600, 16385}, {16384, 8192}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.w) + " x " + std::to_string(c.h);
    SCOPED_TRACE(size);
    if (!host.cm) ASSERT_TRUE(shareStart(host));
    prefsSetInt(prefs, "defaultportV", host.cm->listenPort);
    ShareSession* hs = keyedSession();
    ASSERT_NE(hs, nullptr);
    const long peakBefore = peakKb();
    const auto start = std::chrono::steady_clock::now();
    const ByteVec m = screenInfo(c.w, c.h);
    ASSERT_EQ(cmSend(hs->conn, kDeskFrameControl, m.data(), m.size()), 0);
    pollLink([&] { return session(0) == nullptr; });
    EXPECT_EQ(session(0), nullptr);
    EXPECT_EQ(countAlerts(ended(
                  "the host announced a screen of " + size +
                  " pixels, larger than this viewer can show (at most 16384 pixels a side and "
                  "67,108,864 pixels in all)")),
              1)
        << (alerts.texts().empty() ? "" : alerts.texts().back());
    EXPECT_LT(peakKb() - peakBefore, 64 * 1024) << "no picture is made for it";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    shareStopAll(host);
  }
}

// A screen within bounds is taken; only the picture on display is made, and
// another zoom's when an update for it arrives.
TEST_F(HostileHostTest, AScreenWithinBoundsMakesOnlyThePicturesInUse) {
  ShareSession* hs = keyedSession();
  ASSERT_NE(hs, nullptr);
  const ByteVec m = screenInfo(1920, 1080);
  ASSERT_EQ(cmSend(hs->conn, kDeskFrameControl, m.data(), m.size()), 0);
  pollLink([&] { return s->remoteWidth == 1920; });
  ASSERT_EQ(s->remoteWidth, 1920);
  ASSERT_EQ(s->zoom, 1);
  EXPECT_EQ(s->frames.levels[0].pixels.size(), 1920u * 1080u);
  EXPECT_TRUE(s->frames.levels[1].pixels.empty());
  EXPECT_TRUE(s->frames.levels[2].pixels.empty());

  // An update at zoom 2 (as the host sends it, through its screen stream).
  DeskUpdateHeader h;
  h.x = 10;
  h.y = 10;
  h.w = 2;
  h.h = 1;
  h.scale = 2;
  h.depth = 16;
  ByteVec runs{kBlockStored}, pixels{kBlockStored}, update;
  deskRunPut(runs, 2, true);
  deskRunPut(pixels, 2, true);
  bufPutInt16(pixels, 0x07E0);
  h.runLength = static_cast<std::uint16_t>(runs.size() - 1);
  h.pixelLength = static_cast<std::uint16_t>(pixels.size() - 1);
  ASSERT_TRUE(deskUpdateBuild(update, h, runs, pixels, 0));
  ASSERT_TRUE(hostSendScreen(*hs, update, false));
  pollLink([&] {
    return !s->frames.levels[1].pixels.empty() &&
           s->frames.levels[1].at(11, 10) == deskRgb565ToRgb(0x07E0);
  });
  ASSERT_EQ(s->frames.levels[1].pixels.size(), 960u * 540u);
  EXPECT_EQ(s->frames.levels[1].at(11, 10), deskRgb565ToRgb(0x07E0));
  EXPECT_TRUE(s->frames.levels[2].pixels.empty());
  EXPECT_EQ(session(0), s);
}

// The first thing a host says about its screen is checked too: the log-in
// fails with the reason, and no window opens.
TEST_F(ViewerTest, AHostWhoseScreenIsLargerThanAViewerShowsIsRefusedBeforeTheWindowOpens) {
  test::ShareHostEnv env;
  test::MemoryScreen wide{20000, 8, 2};
  ShareHost host;
  env.wire(host, wide);
  prefsSetInt(env.prefs, "defaultport", test::freePort());
  ASSERT_TRUE(shareStart(host));
  const std::uint16_t port = host.cm->listenPort;
  prefsSetInt(prefs, "defaultportV", port);
  ASSERT_EQ(viewerStartDirect(table, "secret"), 1);
  pollFor([&] { return session(0) == nullptr; },
          [&] {
            shareHostTick(host);
            shareHostPump(host);
          });
  EXPECT_EQ(session(0), nullptr);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0],
            "Could not log in to 127.0.0.1:" + std::to_string(port) +
                ": the host's screen of 20000 x 8 pixels is larger than this viewer can show (at "
                "most 16384 pixels a side and 67,108,864 pixels in all).");
  EXPECT_EQ(ui.opened, 0);
  EXPECT_EQ(ui.failed, 1);
  EXPECT_EQ(countAlerts("The session with"), 0);
  shareStopAll(host);
}

// Pieces of a zstd frame written by hand: the frame's start (window 1 MB,
// no size, no checksum), then blocks of stored bytes or of one byte repeated
// (four bytes on the wire for up to 128 kB). No block is the last: the
// frame goes on, as a host's does.
ByteVec zstdFrameStart() { return {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x50}; }
void zstdRawBlock(ByteVec& out, const ByteVec& bytes) {
  const std::uint32_t h = static_cast<std::uint32_t>(bytes.size()) << 3;
  out.insert(out.end(), {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                         static_cast<std::uint8_t>(h >> 16)});
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void zstdRepeatBlock(ByteVec& out, std::uint8_t byte, std::size_t count) {
  const std::uint32_t h = static_cast<std::uint32_t>(count) << 3 | 1u << 1;
  out.insert(out.end(), {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                         static_cast<std::uint8_t>(h >> 16), byte});
}

// 28 bytes on the wire that expand to a 120 kB screen frame of the layout
// the link agreed on (an update whose streams are 60,000 zero bytes each).
ByteVec floodFrame(bool compact) {
  constexpr std::uint16_t kZeros = 60000;
  ByteVec head, out;
  if (compact) {
    bufPutByte(head, 1);  // an update, at the place of the last one
    for (int v : {0, 0, 164, 164}) bufPutInt16(head, static_cast<std::uint16_t>(v));
    bufPutByte(head, 1);
    bufPutByte(head, 16);
    for (int i = 0; i < 3; ++i) bufPutInt16(head, kZeros);
    zstdRawBlock(out, head);
    zstdRepeatBlock(out, 0, kZeros);
    zstdRepeatBlock(out, 0, kZeros);
    return out;
  }
  DeskUpdateHeader h;
  h.w = h.h = 164;
  h.depth = 16;
  h.runLength = h.pixelLength = h.changedLength = kZeros;
  h.runCompressed = h.pixelCompressed = kZeros + 1;
  deskUpdateHeaderBuild(head, h);
  head.push_back(kBlockStored);
  zstdRawBlock(out, head);
  zstdRepeatBlock(out, 0, kZeros);
  zstdRawBlock(out, ByteVec{kBlockStored});
  zstdRepeatBlock(out, 0, kZeros);
  zstdRawBlock(out, ByteVec(8, 0));  // the clocks
  return out;
}

// A few bytes on the wire standing for a whole screen frame, over and over:
// past what any screen needs the session ends, saying why, instead of a
// core expanding for as long as the host goes on.
TEST_F(HostileHostTest, AScreenStreamThatExpandsFasterThanAViewerDrawsEndsTheSession) {
  // The viewer's clock is the test's: 10 ms pass for every 200 frames (2.4 GB
  // a second expanded), however fast this machine expands them.
  static ManualClock clock;
  table.deps.clock = &clock;
  // The layout our hosts agree on, and the stream alone (what a host that
  // agrees to nothing more gets), whose frames need not even parse.
  for (const bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact layout" : "stream alone");
    if (!host.cm) ASSERT_TRUE(shareStart(host));
    prefsSetInt(prefs, "defaultportV", host.cm->listenPort);
    ShareSession* hs = keyedSession();
    ASSERT_NE(hs, nullptr);
    ASSERT_TRUE(deskCompactScreen(s->upgrades));
    if (!compact) s->upgrades &= static_cast<std::uint8_t>(~kDeskUpgradeCompact);
    const int endedBefore = countAlerts(ended(kEndScreenStreamTooFast));
    const ByteVec frame = floodFrame(compact);
    ByteVec first = zstdFrameStart();
    first.insert(first.end(), frame.begin(), frame.end());
    ASSERT_EQ(cmSend(hs->conn, kDeskFrameScreen, first.data(), first.size()), 0);
    // Bounded: at most 80,000 frames (about 10 GB expanded) within 30 s.
    int sent = 1;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (session(0) && sent < 80000 && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 200 && hs->conn; ++i, ++sent)
        if (cmSend(hs->conn, kDeskFrameScreen, frame.data(), frame.size()) != 0) break;
      clock.advance(10);
      cmTick(*host.cm);
      viewerPollAll(table);
    }
    pollLink([&] { return session(0) == nullptr; });
    EXPECT_EQ(session(0), nullptr) << sent << " frames sent";
    EXPECT_EQ(countAlerts(ended(kEndScreenStreamTooFast)), endedBefore + 1)
        << (alerts.texts().empty() ? "" : alerts.texts().back());
    shareStopAll(host);
  }
}

// zstd passes over a skippable frame by the size it states: one claiming
// 4 GB would swallow every screen frame after it without a word. It is
// refused where a zstd frame may start: the stream's beginning, or after a
// frame that ended, in the same screen frame or the next.
TEST_F(HostileHostTest, ASkippableFrameInTheScreenStreamEndsTheSessionSayingSo) {
  const ByteVec skip{0x50, 0x2A, 0x4D, 0x18, 0xFF, 0xFF, 0xFF, 0xFF};
  enum class Where { StreamStart, BehindAnEndedFrame, AfterAnEndedFrame };
  const struct {
    const char* name;
    Where where;
  } cases[] = {{"at the stream's start", Where::StreamStart},
               {"behind an ended frame, in the same screen frame", Where::BehindAnEndedFrame},
               {"in the screen frame after an ended frame", Where::AfterAnEndedFrame}};
  // Each with the layout our hosts agree on, and with the stream alone (what
  // a host that agrees to nothing more gets).
  for (const auto& [c, compact] :
       {std::pair{cases[0], true}, std::pair{cases[1], true}, std::pair{cases[2], true},
        std::pair{cases[0], false}, std::pair{cases[1], false}, std::pair{cases[2], false}}) {
    SCOPED_TRACE(std::string(c.name) + (compact ? ", compact layout" : ", stream alone"));
    if (!host.cm) ASSERT_TRUE(shareStart(host));
    prefsSetInt(prefs, "defaultportV", host.cm->listenPort);
    ShareSession* hs = keyedSession();
    ASSERT_NE(hs, nullptr);
    ASSERT_TRUE(deskCompactScreen(s->upgrades));
    if (!compact) s->upgrades &= static_cast<std::uint8_t>(~kDeskUpgradeCompact);
    // A DESK_RESET in the layout the link agreed on, and a whole zstd frame
    // (its one block the last) holding it.
    ByteVec reset{0};
    if (!deskCompactScreen(s->upgrades)) deskResetBuild(reset);
    ByteVec whole = zstdFrameStart();
    const std::uint32_t h = static_cast<std::uint32_t>(reset.size()) << 3 | 1u;
    whole.insert(whole.end(), {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                               static_cast<std::uint8_t>(h >> 16)});
    whole.insert(whole.end(), reset.begin(), reset.end());
    std::vector<ByteVec> frames;
    switch (c.where) {
      case Where::StreamStart:
        frames = {skip};
        break;
      case Where::BehindAnEndedFrame:
        frames = {whole};
        frames[0].insert(frames[0].end(), skip.begin(), skip.end());
        break;
      case Where::AfterAnEndedFrame:
        frames = {whole, skip};
        break;
    }
    // Then a sound frame, which the skip would swallow.
    frames.push_back(zstdFrameStart());
    zstdRawBlock(frames.back(), reset);
    const std::string reason = "The session with " + label() +
                               " ended: the screen stream holds a skippable frame (4294967295 "
                               "bytes to pass over), which no host sends.";
    const int endedBefore = countAlerts(reason);
    for (const ByteVec& f : frames)
      ASSERT_EQ(cmSend(hs->conn, kDeskFrameScreen, f.data(), f.size()), 0);
    pollLink([&] { return session(0) == nullptr; });
    EXPECT_EQ(session(0), nullptr);
    EXPECT_EQ(countAlerts(reason), endedBefore + 1)
        << (alerts.texts().empty() ? "" : alerts.texts().back());
    shareStopAll(host);
  }
}

}  // namespace
}  // namespace nuvro
