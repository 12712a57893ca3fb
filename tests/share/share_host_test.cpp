// The host's viewer slots over real loopback links: the waiting record, the
// ninth viewer, listening once, the Connected Viewers rows and disconnects.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/dialogs.h"
#include "share/share_host.h"
#include "tests/support/session_harness.h"
#include "tests/support/share_host_env.h"

namespace nuvro {
namespace {

using namespace std::chrono_literals;

class ShareHostTest : public ::testing::Test, public test::ShareHostEnv {
 protected:
  void SetUp() override {
    wire(host, screen);
    // These viewers hold their slots without logging in: no log-in limit
    // may turn them away (those limits have tests of their own).
    ShareHostLimits roomy;
    roomy.maxLoggingIn = roomy.maxLoggingInPerAddress = kShareSlotCount;
    roomy.proofDeadlineMs = roomy.logInDeadlineMs;
    shareSetLimits(host, roomy);
    host.viewersChanged = [this] { ++viewerRefreshes; };
    prefsSetInt(prefs, "defaultport", test::freePort());
    ASSERT_TRUE(shareStart(host));
  }

  void tickAll(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
      shareHostTick(host);
      for (auto& v : viewers) cmTick(v->cm);
      std::this_thread::sleep_for(1ms);
    }
  }

  test::Viewer& addViewer() {
    viewers.push_back(std::make_unique<test::Viewer>());
    viewers.back()->connect(host.cm->listenPort);
    tickAll();
    return *viewers.back();
  }

  int occupied() const {
    int n = 0;
    for (const auto& r : host.slots) n += (r && r->session.conn) ? 1 : 0;
    return n;
  }

  test::MemoryScreen screen{640, 480, 4};
  int viewerRefreshes = 0;
  std::vector<std::unique_ptr<test::Viewer>> viewers;  // outlive nothing of the host
  ShareHost host;
};

TEST_F(ShareHostTest, EightViewersAndTheNinthIsDroppedWithSlotEightWaitingAgain) {
  EXPECT_EQ(host.pending, 0);
  for (int i = 0; i < 8; ++i) {
    addViewer();
    EXPECT_EQ(host.pending, i + 1) << "after viewer " << i + 1;
  }
  EXPECT_EQ(occupied(), 8);

  // The ninth is told why, gets no challenge, and its link ends.
  test::Viewer& ninth = addViewer();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!(cmLost(*ninth.conn) || ninth.conn->lostNotice) &&
         std::chrono::steady_clock::now() < until)
    tickAll(10);
  EXPECT_EQ(host.pending, 8) << "slot 8 waits again";
  EXPECT_EQ(occupied(), 8);
  EXPECT_TRUE(cmLost(*ninth.conn) || ninth.conn->lostNotice) << "the ninth viewer was dropped";
  ASSERT_EQ(ninth.received.size(), 1u);
  EXPECT_EQ(ninth.received[0].code, DESK_TEXT);
  BufReader r = bufReader(ninth.received[0].body.data(), ninth.received[0].body.size());
  EXPECT_EQ(bufGetString(r), kMsgViewersFull);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(cmLost(*viewers[static_cast<std::size_t>(i)]->conn));
}

TEST_F(ShareHostTest, StartingTwiceMakesNoSecondListenerOrWaitingRecord) {
  ConnectionManager* cm = host.cm.get();
  const int tcp = cm->tcpListenSocket;
  ASSERT_TRUE(shareStart(host));
  EXPECT_EQ(host.cm.get(), cm);
  EXPECT_EQ(host.cm->tcpListenSocket, tcp);
  EXPECT_EQ(host.pending, 0);
  EXPECT_EQ(host.slots[1], nullptr);
  EXPECT_FALSE(host.addressText.empty());
}

TEST_F(ShareHostTest, OnlyProvenViewersAreListedAndDisconnectEndsOnlyThatOne) {
  test::Viewer& stranger = addViewer();
  test::Viewer& ann = addViewer();
  tickAll();
  EXPECT_TRUE(shareViewerRows(host).empty()) << "no account proven yet";

  // ann proves her account; the stranger never does.
  std::string challenge;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       challenge.empty() && std::chrono::steady_clock::now() < until;) {
    for (auto& m : ann.received)
      if (m.code == DESK_CHALLENGE) {
        BufReader r = bufReader(m.body.data(), m.body.size());
        challenge = bufGetString(r);
      }
    tickAll(1);
  }
  ASSERT_FALSE(challenge.empty());
  ByteVec proof;
  bufPutByte(proof, DESK_PROOF);
  bufPutString(proof, proofText(proofCompute(challenge, "ann", sharedPasswordFrom("secret"))));
  ann.send(proof);
  tickAll(30);

  auto rows = shareViewerRows(host);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].peerName, "ann");
  EXPECT_EQ(rows[0].connectionType, "Direct (TCP)");
  EXPECT_EQ(rows[0].slot, 1);
  EXPECT_GT(viewerRefreshes, 0);

  shareDisconnect(host, rows[0].slot);
  tickAll(50);
  EXPECT_TRUE(shareViewerRows(host).empty());
  EXPECT_EQ(host.slots[1], nullptr);
  EXPECT_NE(host.slots[0], nullptr) << "the other viewer stays";
  EXPECT_FALSE(cmLost(*stranger.conn));
  bool told = false;
  for (const auto& t : alerts.texts())
    told |= t.rfind("The remote user has disconnected from you on ", 0) == 0 && t.back() == '.';
  EXPECT_TRUE(told);
}

TEST_F(ShareHostTest, AViewerThatGoesAwayFreesItsSlot) {
  test::Viewer& gone = addViewer();
  addViewer();
  ASSERT_EQ(occupied(), 2);
  cmClose(gone.conn);  // the viewer's process ends: its socket closes
  gone.conn = nullptr;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       occupied() != 1 && std::chrono::steady_clock::now() < until;)
    tickAll(1);
  EXPECT_EQ(occupied(), 1);
  EXPECT_EQ(host.slots[0], nullptr);
  EXPECT_NE(host.slots[1], nullptr);
}

TEST_F(ShareHostTest, NoNewWaitingRecordDropsTheAcceptedViewerAndSaysSo) {
  // The screen becomes unreadable while the first viewer is on its way in:
  // no record can wait after it, so it is turned away rather than left
  // without a successor, and the host says so once.
  screen.f.bytesPerPixel = 5;
  test::Viewer& first = addViewer();
  tickAll(50);
  EXPECT_EQ(occupied(), 0);
  EXPECT_EQ(host.pending, -1);
  EXPECT_TRUE(cmLost(*first.conn) || first.conn->lostNotice);
  const auto& said = dialogs.messages();
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), kMsgReallocFailed);
  EXPECT_EQ(std::count(said.begin(), said.end(), std::string(kMsgReallocFailed)), 1);

  // Later callers are turned away cleanly too, and told why.
  test::Viewer& second = addViewer();
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       !(cmLost(*second.conn) || second.conn->lostNotice) &&
       std::chrono::steady_clock::now() < until;)
    tickAll(10);
  EXPECT_TRUE(cmLost(*second.conn) || second.conn->lostNotice);
  EXPECT_EQ(occupied(), 0);
  ASSERT_EQ(second.received.size(), 1u);
  EXPECT_EQ(second.received[0].code, DESK_TEXT);
  BufReader r = bufReader(second.received[0].body.data(), second.received[0].body.size());
  EXPECT_EQ(bufGetString(r), kMsgCannotTakeViewer);
  EXPECT_EQ(std::count(said.begin(), said.end(), std::string(kMsgReallocFailed)), 1);
}

// The limits that keep strangers from wearing the host down, shortened.
class ShareHostLogIns : public ::testing::Test, public test::ShareHostEnv {
 protected:
  void SetUp() override {
    wire(host, screen);
    ShareHostLimits l;
    l.logInDeadlineMs = 300;
    l.maxLoggingIn = 3;
    l.maxLoggingInPerAddress = 2;
    l.throttle.freeFailures = 2;
    l.throttle.firstBlockMs = 60000;
    shareSetLimits(host, l);
    prefsSetInt(prefs, "defaultport", test::freePort());
    ASSERT_TRUE(shareStart(host));
  }

  void tickAll(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
      shareHostTick(host);
      for (auto& v : viewers) cmTick(v->cm);
      std::this_thread::sleep_for(1ms);
    }
  }

  test::Viewer& addViewer(const std::string& from) {
    viewers.push_back(std::make_unique<test::Viewer>());
    viewers.back()->cm.localAddress = from;
    viewers.back()->connect(host.cm->listenPort);
    tickAll();
    return *viewers.back();
  }

  // The first control message of `code` the viewer got; empty body when none.
  static std::optional<ByteVec> got(const test::Viewer& v, std::uint8_t code) {
    for (const auto& m : v.received)
      if (m.code == code) return m.body;
    return std::nullopt;
  }
  static std::string text(const test::Viewer& v) {
    const auto body = got(v, DESK_TEXT);
    if (!body) return {};
    BufReader r = bufReader(body->data(), body->size());
    return bufGetString(r);
  }

  void prove(test::Viewer& v, const std::string& password) {
    const auto body = got(v, DESK_CHALLENGE);
    ASSERT_TRUE(body);
    BufReader r = bufReader(body->data(), body->size());
    ByteVec proof;
    bufPutByte(proof, DESK_PROOF);
    bufPutString(proof,
                 proofText(proofCompute(bufGetString(r), "ann", sharedPasswordFrom(password))));
    v.send(proof);
    tickAll();
  }

  bool ended(const test::Viewer& v) const { return cmLost(*v.conn) || v.conn->lostNotice; }
  int count(const std::string& start) const {
    int n = 0;
    for (const auto& t : alerts.texts()) n += t.rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }

  // Limits with every deadline out of the way, for tests of one rule.
  static ShareHostLimits patient() {
    ShareHostLimits l;
    l.logInDeadlineMs = l.proofDeadlineMs = 600000;
    return l;
  }

  // A link in the making: ticks until the host challenged the viewer or
  // told it why not (or its link ended); true when challenged.
  bool challenged(test::Viewer& v) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!got(v, DESK_CHALLENGE) && !got(v, DESK_TEXT) && !ended(v) &&
           std::chrono::steady_clock::now() < until)
      tickAll(1);
    return got(v, DESK_CHALLENGE).has_value();
  }

  // Ticks until the viewer has a verdict on its proof: the verdict, or -1.
  int verdict(test::Viewer& v) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!got(v, DESK_PROOF_RESULT) && !ended(v) && std::chrono::steady_clock::now() < until)
      tickAll(1);
    const auto result = got(v, DESK_PROOF_RESULT);
    return result && !result->empty() ? (*result)[0] : -1;
  }

  int connectedCount() const {
    int n = 0;
    for (const auto& r : host.slots) n += r && r->session.conn;
    return n;
  }

  // Links the host holds that have not proven an account.
  int waiting() const {
    int n = 0;
    for (const auto& r : host.slots)
      n += r && r->session.conn && !r->session.auth.authenticated && !r->session.closeRequested;
    return n;
  }

  test::MemoryScreen screen{640, 480, 4};
  std::vector<std::unique_ptr<test::Viewer>> viewers;
  ManualClock manual;  // for the tests that drive the host's clock
  ShareHost host;
};

TEST_F(ShareHostLogIns, LogInsUnderWayAreCappedInAllAndPerAddress) {
  // Three in all (the fixture's limit) and two from one address; a link from
  // an address holding fewer takes the place of the oldest link of the
  // address holding the most.
  const struct {
    const char* from;
    bool challenged;
    bool displaced;  // told "busy" later, when a newcomer took its place
  } cases[] = {{"127.0.0.1", true, true},
               {"127.0.0.1", true, false},
               {"127.0.0.1", false, false},
               {"127.0.0.2", true, false},
               {"127.0.0.3", true, false}};
  for (const auto& c : cases) addViewer(c.from);
  tickAll(50);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const test::Viewer& v = *viewers[i];
    EXPECT_EQ(got(v, DESK_CHALLENGE).has_value(), cases[i].challenged) << i;
    if (!cases[i].challenged || cases[i].displaced) EXPECT_EQ(text(v), kMsgLogInsBusy) << i;
    if (cases[i].challenged && !cases[i].displaced) EXPECT_EQ(text(v), "") << i;
  }
}

// With every place taken the newcomer is let in when its address holds fewer
// links than the address holding the most, whose oldest link makes room.
TEST_F(ShareHostLogIns, AFullHostMakesRoomForAnAddressHoldingFewer) {
  const struct {
    std::vector<std::string> waiting;  // in order of arrival
    std::string newcomer;
    int displaced;  // which waiting link makes room; -1: none, the newcomer is refused
  } cases[] = {
      {{"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"}, "127.0.0.3", 0},
      {{"127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.3"}, "127.0.0.4", 1},
      {{"127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.1"}, "127.0.0.3", 0},
      {{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}, "127.0.0.5", 0},
      {{"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.3"}, "127.0.0.2", 0},
      {{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}, "127.0.0.1", -1},
      {{"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"}, "127.0.0.2", -1},
      {{"127.0.0.1", "127.0.0.1", "127.0.0.2"}, "127.0.0.1", -1},
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(n);
    ShareHostLimits l = patient();
    l.maxLoggingIn = 4;
    shareSetLimits(host, l);
    for (const auto& from : c.waiting) {
      addViewer(from);
      ASSERT_TRUE(challenged(*viewers.back()));
    }
    const std::size_t first = viewers.size() - c.waiting.size();
    test::Viewer& newcomer = addViewer(c.newcomer);
    EXPECT_EQ(challenged(newcomer), c.displaced >= 0);
    if (c.displaced < 0) EXPECT_EQ(text(newcomer), kMsgLogInsBusy);
    for (int i = 0; i < static_cast<int>(c.waiting.size()); ++i) {
      test::Viewer& v = *viewers[first + static_cast<std::size_t>(i)];
      if (i != c.displaced) {
        EXPECT_EQ(text(v), "") << i;
        continue;
      }
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (!ended(v) && std::chrono::steady_clock::now() < until) tickAll(1);
      EXPECT_TRUE(ended(v)) << i;
      EXPECT_EQ(text(v), kMsgLogInsBusy) << i;
    }
    // Every link goes before the next case.
    for (auto& v : viewers) cmClose(v->conn);
    viewers.clear();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (waiting() > 0 && std::chrono::steady_clock::now() < until) tickAll(1);
    ASSERT_EQ(waiting(), 0);
  }
}

// Links that only send keep-alives, re-opened from two addresses the moment
// the host ends them, must not keep a viewer from a third address out.
TEST_F(ShareHostLogIns, IdleLinksReopenedFromTwoAddressesCannotKeepANewcomerOut) {
  shareSetLimits(host, ShareHostLimits{});  // as shipped
  const char* idleFrom[] = {"127.0.0.1", "127.0.0.2"};
  std::vector<std::unique_ptr<test::Viewer>> idle;
  int reopened = 0;
  // Each address keeps three links trying, one more than it may hold.
  const auto keepIdleLinksUp = [&] {
    for (auto& v : idle)
      if (ended(*v) || got(*v, DESK_TEXT)) v.reset();
    std::erase(idle, nullptr);
    for (const char* from : idleFrom)
      while (std::count_if(idle.begin(), idle.end(),
                           [&](const auto& v) { return v->cm.localAddress == from; }) < 3 &&
             reopened < 2000) {
        idle.push_back(std::make_unique<test::Viewer>());
        idle.back()->cm.localAddress = from;
        idle.back()->connect(host.cm->listenPort);
        ++reopened;
      }
  };
  const auto tickWithIdle = [&] {
    keepIdleLinksUp();
    shareHostTick(host);
    for (auto& v : idle) cmTick(v->cm);
    for (auto& v : viewers) cmTick(v->cm);
    std::this_thread::sleep_for(1ms);
  };

  constexpr int kLogIns = 8;
  int loggedIn = 0;
  for (int round = 0; round < kLogIns; ++round) {
    // Every place is taken by an idle link before the newcomer comes.
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         waiting() < 4 && std::chrono::steady_clock::now() < until;)
      tickWithIdle();
    ASSERT_EQ(waiting(), 4) << "round " << round;

    viewers.push_back(std::make_unique<test::Viewer>());
    test::Viewer& v = *viewers.back();
    v.cm.localAddress = "127.0.0.3";
    v.connect(host.cm->listenPort);
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         !got(v, DESK_CHALLENGE) && !got(v, DESK_TEXT) && !ended(v) &&
         std::chrono::steady_clock::now() < until;)
      tickWithIdle();
    if (!got(v, DESK_CHALLENGE)) {
      ADD_FAILURE() << "round " << round << ": " << text(v);
      continue;
    }
    const auto body = got(v, DESK_CHALLENGE);
    BufReader r = bufReader(body->data(), body->size());
    ByteVec proof;
    bufPutByte(proof, DESK_PROOF);
    bufPutString(proof,
                 proofText(proofCompute(bufGetString(r), "ann", sharedPasswordFrom("secret"))));
    v.send(proof);
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         !got(v, DESK_PROOF_RESULT) && !ended(v) && std::chrono::steady_clock::now() < until;)
      tickWithIdle();
    const auto result = got(v, DESK_PROOF_RESULT);
    if (result && (*result)[0] == 1) ++loggedIn;
    // The viewer leaves; its slot must be free for the next round.
    cmClose(v.conn);
    v.conn = nullptr;
    viewers.pop_back();
  }
  EXPECT_EQ(loggedIn, kLogIns) << reopened << " idle links opened";
}

// A link that sends nothing toward its log-in soon after our challenge is
// ended, and logged; one that answered waits for its log-in deadline.
TEST_F(ShareHostLogIns, ALinkSilentAfterTheChallengeIsEndedSoonButOneThatAnsweredWaits) {
  ShareHostLimits l = patient();
  l.proofDeadlineMs = 300;
  shareSetLimits(host, l);
  test::Viewer& answered = addViewer("127.0.0.2");
  ASSERT_TRUE(challenged(answered));
  prove(answered, "wrong");
  ASSERT_EQ(verdict(answered), 0);
  test::Viewer& silent = addViewer("127.0.0.1");
  ASSERT_TRUE(challenged(silent));
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!ended(silent) && std::chrono::steady_clock::now() < until) tickAll(1);
  EXPECT_TRUE(ended(silent));
  EXPECT_EQ(text(silent), kMsgLogInTooSlow);
  EXPECT_EQ(count("A connection from 127.0.0.1 sent nothing toward its log-in within 1 seconds "
                  "and was ended."),
            1);
  EXPECT_FALSE(ended(answered)) << "it answered, earlier than the silent one was challenged";
  EXPECT_EQ(text(answered), "");
  EXPECT_EQ(count("The remote user has disconnected"), 0);
}

// Links arriving in one tick are each let in or told why, as the ninth
// viewer is.
TEST_F(ShareHostLogIns, LinksArrivingTogetherAreEachLetInOrToldWhy) {
  ShareHostLimits roomy = patient();
  roomy.maxLoggingIn = roomy.maxLoggingInPerAddress = kShareSlotCount;
  const struct {
    const char* name;
    ShareHostLimits limits;
    bool spread;  // each link from an address of its own
    int challenged;
  } cases[] = {{"room for all", roomy, false, 8},
               {"one address", patient(), false, 2},
               {"eight addresses", patient(), true, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shareSetLimits(host, c.limits);
    // All eight connect before the host's next tick.
    for (int i = 0; i < 8; ++i) {
      viewers.push_back(std::make_unique<test::Viewer>());
      viewers.back()->cm.localAddress = c.spread ? "127.0.0." + std::to_string(i + 1) : "127.0.0.1";
      viewers.back()->connect(host.cm->listenPort);
    }
    for (auto& v : viewers) challenged(*v);  // each is answered one way or the other
    int loggedIn = 0, told = 0;
    for (auto& v : viewers) {
      // A link challenged may still have made room for a later one.
      if (!got(*v, DESK_TEXT) && got(*v, DESK_CHALLENGE)) {
        prove(*v, "secret");
        if (verdict(*v) == 1) {
          ++loggedIn;
          continue;
        }
      }
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (!ended(*v) && std::chrono::steady_clock::now() < until) tickAll(1);
      EXPECT_EQ(text(*v), kMsgLogInsBusy);
      told += text(*v) == kMsgLogInsBusy;
    }
    EXPECT_EQ(loggedIn, c.challenged);
    EXPECT_EQ(loggedIn + told, 8);
    for (auto& v : viewers) cmClose(v->conn);
    viewers.clear();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (connectedCount() > 0 && std::chrono::steady_clock::now() < until) tickAll(1);
    ASSERT_EQ(connectedCount(), 0);
  }
}

TEST_F(ShareHostLogIns, ALogInThatTakesTooLongEndsAndIsLogged) {
  test::Viewer& slow = addViewer("127.0.0.1");
  ASSERT_TRUE(got(slow, DESK_CHALLENGE));
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!ended(slow) && std::chrono::steady_clock::now() < until) tickAll(10);
  EXPECT_TRUE(ended(slow));
  EXPECT_EQ(text(slow), kMsgLogInTooSlow);
  EXPECT_EQ(count("A log-in from 127.0.0.1 took longer than"), 1) << alerts.texts().size();
  EXPECT_EQ(count("The remote user has disconnected"), 0);

  // A viewer that logs in in time stays, whatever the clock says later.
  test::Viewer& quick = addViewer("127.0.0.1");
  prove(quick, "secret");
  tickAll(400);
  EXPECT_FALSE(ended(quick));
}

TEST_F(ShareHostLogIns, FailedProofsBlockTheirAddressButNotAnother) {
  test::Viewer& guesser = addViewer("127.0.0.1");
  prove(guesser, "wrong1");
  EXPECT_EQ(count("Failed log-in from 127.0.0.1: no account matches"), 1);
  test::Viewer& again = addViewer("127.0.0.1");
  prove(again, "wrong2");  // the second failure starts a block
  tickAll(50);
  EXPECT_EQ(count("Failed log-in from 127.0.0.1: no account matches"), 2);
  EXPECT_EQ(count("Log-ins from 127.0.0.1 are refused for 60 seconds after 2 failed"), 1);
  EXPECT_EQ(text(again), "Too many failed log-ins from your address.  Try again in 60 seconds.");
  EXPECT_EQ(text(guesser), text(again)) << "every log-in from there ends";

  test::Viewer& later = addViewer("127.0.0.1");
  EXPECT_FALSE(got(later, DESK_CHALLENGE)) << "a blocked address gets no challenge";
  EXPECT_EQ(text(later).rfind("Too many failed log-ins from your address.", 0), 0u);

  test::Viewer& owner = addViewer("127.0.0.2");
  prove(owner, "secret");
  const auto result = got(owner, DESK_PROOF_RESULT);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)[0], 1) << "the owner logs in from another address";
  EXPECT_EQ(count("The remote user has disconnected"), 0);
}

TEST_F(ShareHostLogIns, AFailedLogInOnADisabledAccountNamesIt) {
  accounts.accounts.push_back({"bob", "hunter2", false, true});
  test::Viewer& v = addViewer("127.0.0.1");
  const auto body = got(v, DESK_CHALLENGE);
  ASSERT_TRUE(body);
  BufReader r = bufReader(body->data(), body->size());
  ByteVec proof;
  bufPutByte(proof, DESK_PROOF);
  bufPutString(proof,
               proofText(proofCompute(bufGetString(r), "bob", sharedPasswordFrom("hunter2"))));
  v.send(proof);
  tickAll();
  const auto result = got(v, DESK_PROOF_RESULT);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)[0], 0) << "a disabled account never logs in";
  EXPECT_EQ(count("Failed log-in from 127.0.0.1: the account \"bob\" is disabled (1 of 2 before "
                  "a wait)."),
            1);
  EXPECT_EQ(count("The remote user has disconnected"), 0);
}

// Guessing spread over many addresses, on a clock the test drives: the
// per-address throttle is out of the way, so only the pace over all
// addresses holds the guesses back.
class ShareHostGuessing : public ShareHostLogIns {
 protected:
  void SetUp() override {
    wire(host, screen);
    host.deps.clock = &manual;
    ShareHostLimits l = patient();
    l.maxLoggingIn = 16;
    l.throttle.freeFailures = 1000;
    // 4 free failures, one leaking away every 6 s; then 1 s apart, doubling
    // up to 8 s.
    l.guessPacing = {4, 24000, 1000, 8000};
    shareSetLimits(host, l);
    prefsSetInt(prefs, "defaultport", test::freePort());
    ASSERT_TRUE(shareStart(host));
  }
  int judgedFailures() const { return count("Failed log-in from 127.0.0."); }
};

TEST_F(ShareHostGuessing, ManyAddressesGuessingArePacedWhileTheOwnerGetsInAtOnce) {
  // Eight addresses, each sending four wrong proofs at once (a link's
  // allowance) on a link of its own.
  constexpr int kAddresses = 8, kGuesses = 4;
  for (int i = 0; i < kAddresses; ++i) {
    test::Viewer& v = addViewer("127.0.0." + std::to_string(i + 1));
    ASSERT_TRUE(challenged(v));
    const auto body = got(v, DESK_CHALLENGE);
    BufReader r = bufReader(body->data(), body->size());
    const std::string challenge = bufGetString(r);
    for (int g = 0; g < kGuesses; ++g) {
      ByteVec proof;
      bufPutByte(proof, DESK_PROOF);
      bufPutString(proof, proofText(proofCompute(challenge, "ann",
                                                 sharedPasswordFrom("guess" + std::to_string(g)))));
      v.send(proof);
    }
  }
  for (auto& v : viewers) EXPECT_EQ(verdict(*v), 0) << "a first guess is judged at once";

  // The owner, from an address with no failures, while the clock stands still.
  test::Viewer& owner = addViewer("127.0.0.100");
  ASSERT_TRUE(challenged(owner));
  prove(owner, "secret");
  EXPECT_EQ(verdict(owner), 1);

  // Each address's first guess, and those made before the free failures
  // were used up; the rest wait.
  const int burst = judgedFailures();
  EXPECT_GE(burst, kAddresses);
  EXPECT_LE(burst, kAddresses + 4) << "of " << kAddresses * kGuesses;

  // 24 s more: the spacing grows to 8 s while failures leak away one every
  // 6 s, so a few more are judged, not the 24 that wait.
  for (int step = 0; step < 96; ++step) {
    manual.advance(250);
    tickAll(2);
  }
  const int paced = judgedFailures() - burst;
  EXPECT_GE(paced, 1) << "paced, not stopped";
  EXPECT_LE(paced, 24 / 6 + 1);
  EXPECT_EQ(count("The remote user has disconnected"), 0);
}

TEST(SharePrepare, UnsupportedScreenFormatIsRefusedWithItsMessage) {
  test::ShareHostEnv env;
  test::MemoryScreen screen{64, 64, 4};
  screen.f.bytesPerPixel = 5;
  ShareHost host;
  env.wire(host, screen);
  EXPECT_EQ(sharePrepare(host), -1);
  ASSERT_EQ(env.dialogs.messages().size(), 1u);
  EXPECT_EQ(env.dialogs.messages()[0], kMsgScreenFormatUnsupported);
}

}  // namespace
}  // namespace nuvro

namespace nuvro {
namespace {

// A viewer that waits for the host to dial it, as one introduced by the
// service does.
struct DialedViewer {
  RecordingAlertSink alerts;
  ConnectionManager cm{alerts};
  Connection* bound = nullptr;
  std::vector<ByteVec> control;
  static void onBind(Connection& c, const std::string&) {
    static_cast<DialedViewer*>(c.manager->owner)->bound = &c;
    cmSetHandler(c, kDeskFrameControl, onControl, 0);
  }
  static void onControl(Connection& c, const std::uint8_t* p, std::size_t n) {
    static_cast<DialedViewer*>(c.manager->owner)->control.emplace_back(p, p + n);
  }
  DialedViewer() {
    cm.owner = this;
    EXPECT_TRUE(cmListenTcp(cm, 0));
    cmRegisterProtocol(cm, "communication", 200000, 200000, onBind, 0);
  }
};

TEST_F(ShareHostTest, IntroducedViewerGetsAOneTimeAccountAndIsDialed) {
  prefsSetInt(prefs, "reverseport", prefsIntOr(prefs, "defaultport", 0));
  auto offer = shareRelayedBegin(host, "carol", 42);
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->peerName, "carol");
  EXPECT_FALSE(offer->password.empty());
  ASSERT_EQ(accounts.accounts.size(), 1u);
  EXPECT_EQ(accounts.accounts[0].name, "carol") << "the one-time account stands in";
  EXPECT_EQ(accounts.accounts[0].password, offer->password);

  DialedViewer viewer;
  EXPECT_FALSE(shareRelayedDial(host, "127.0.0.1", viewer.cm.listenPort, CmTransport::Tcp));
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !viewer.bound && std::chrono::steady_clock::now() < until;) {
    cmTick(viewer.cm);
    shareHostTick(host);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_NE(viewer.bound, nullptr) << "the host dialled the viewer";
  EXPECT_EQ(host.slots[0]->session.relayId, 42);

  // When the viewer goes, the account table is as it was.
  shareDisconnect(host, 0);
  tickAll(20);
  ASSERT_EQ(accounts.accounts.size(), 1u);
  EXPECT_EQ(accounts.accounts[0].name, "ann");
  EXPECT_EQ(accounts.accounts[0].password, "secret");
}

TEST_F(ShareHostTest, AFailedLogInOfAnIntroducedViewerIsLoggedWithItsName) {
  prefsSetInt(prefs, "reverseport", prefsIntOr(prefs, "defaultport", 0));
  ASSERT_TRUE(shareRelayedBegin(host, "carol", 42).has_value());
  DialedViewer viewer;
  EXPECT_FALSE(shareRelayedDial(host, "127.0.0.1", viewer.cm.listenPort, CmTransport::Tcp));
  const auto challenged = [&] {
    return std::any_of(viewer.control.begin(), viewer.control.end(),
                       [](const ByteVec& m) { return !m.empty() && m[0] == DESK_CHALLENGE; });
  };
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !challenged() && std::chrono::steady_clock::now() < until;) {
    cmTick(viewer.cm);
    shareHostTick(host);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(challenged());
  ByteVec proof;
  bufPutByte(proof, DESK_PROOF);
  bufPutString(proof, "not the one-time password");
  cmSend(viewer.bound, kDeskFrameControl, proof.data(), proof.size());
  const std::string logged =
      "Failed log-in by carol through the service: the one-time password did not match.";
  const auto seen = [&] {
    const auto t = alerts.texts();
    return std::count(t.begin(), t.end(), logged);
  };
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       seen() == 0 && std::chrono::steady_clock::now() < until;) {
    cmTick(viewer.cm);
    shareHostTick(host);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(seen(), 1);
}

TEST_F(ShareHostTest, FailedDialRestoresTheAccountsAndOffersAFreshPassword) {
  auto offer = shareRelayedBegin(host, "carol", 7);
  ASSERT_TRUE(offer.has_value());
  const int unused = test::freePort();  // nobody listens there
  auto fresh =
      shareRelayedDial(host, "127.0.0.1", static_cast<std::uint16_t>(unused), CmTransport::Tcp);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->empty());
  ASSERT_EQ(accounts.accounts.size(), 1u);
  EXPECT_EQ(accounts.accounts[0].name, "ann");
  EXPECT_EQ(host.relayedSlot, -1);
}

TEST_F(ShareHostTest, NoRoomForAnIntroducedViewerSaysSo) {
  for (int slot = 0; slot < kShareSlotLimit; ++slot)
    if (!host.slots[static_cast<std::size_t>(slot)])
      host.slots[static_cast<std::size_t>(slot)] = std::make_unique<ShareRecord>();
  host.pending = -1;
  EXPECT_FALSE(shareRelayedBegin(host, "carol", 1).has_value());
  ASSERT_FALSE(dialogs.messages().empty());
  EXPECT_EQ(dialogs.messages().back(), kMsgNoRoomForRelayed);
  EXPECT_EQ(accounts.accounts[0].name, "ann") << "the table is untouched";
}

}  // namespace
}  // namespace nuvro

namespace nuvro {
namespace {

TEST(ShareStart, PortInUseCannotShareAndSaysSo) {
  RecordingAlertSink otherAlerts;
  ConnectionManager other(otherAlerts);
  ASSERT_TRUE(cmListenTcp(other, 0));  // someone else has the port

  test::ShareHostEnv env;
  prefsSetInt(env.prefs, "defaultport", other.listenPort);
  test::MemoryScreen screen{64, 64, 4};
  ShareHost host;
  env.wire(host, screen);
  EXPECT_FALSE(shareStart(host));
  EXPECT_FALSE(shareListening(host));
  ASSERT_FALSE(env.dialogs.messages().empty());
  EXPECT_EQ(env.dialogs.messages().back(), kMsgCouldNotShare);
}

// The kernel's socket tables that list local port `port` for a socket this
// process holds, e.g. {"tcp"} for a listener left open.
std::vector<std::string> socketsOfThisProcessOnPort(std::uint16_t port) {
  std::set<std::string> ours;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      char link[64] = {};
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
      if (n > 9 && std::string_view(link, n).starts_with("socket:["))
        ours.insert(std::string(link + 8, n - 9));
    }
    ::closedir(d);
  }
  std::vector<std::string> found;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::ifstream in(std::string("/proc/self/net/") + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && ours.count(inode))
        found.push_back(table);
    }
  }
  return found;
}

// A start that fails on a port in use says which port and why, the same way
// on every try, and leaves nothing of this process bound on the port.
TEST(ShareStart, APortInUseIsNamedWithTheReasonAndAFailedStartReleasesEverything) {
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::uint16_t port = ntohs(a.sin_port);

  test::ShareHostEnv env;
  prefsSetInt(env.prefs, "defaultport", port);
  test::MemoryScreen screen{64, 64, 4};
  ShareHost host;
  env.wire(host, screen);
  EXPECT_FALSE(shareStart(host));  // the Share button, twice
  EXPECT_FALSE(shareStart(host));
  const std::string portError =
      "An error occured trying to use this port - TCP.  It may already be in use or too small.  "
      "Make sure you choose a port larger than 6000.  Change the port number and choose \"Share\" "
      "again.\nPort " +
      std::to_string(port) + ": " + std::strerror(EADDRINUSE) + ".";
  EXPECT_EQ(env.dialogs.messages(),
            (std::vector<std::string>{portError, kMsgCouldNotShare, portError, kMsgCouldNotShare}));
  for (const auto& t : env.alerts.texts())
    EXPECT_EQ(t.find("- UDT"), std::string::npos) << "no UDT listener was tried: " << t;
  EXPECT_FALSE(shareListening(host));

  // Nothing of this process stays bound on the port, TCP or UDP. Binding the
  // port again to check would race other programs (a parallel test's outgoing
  // link may take the freed ephemeral port), so look at our own sockets;
  // the blocker shows that the look finds one.
  ASSERT_EQ(socketsOfThisProcessOnPort(port), std::vector<std::string>{"tcp"});
  ::close(blocker);
  EXPECT_EQ(socketsOfThisProcessOnPort(port), std::vector<std::string>{});
}

}  // namespace
}  // namespace nuvro
