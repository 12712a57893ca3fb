// A host session and a test viewer on one real loopback link, for the
// handshake and streaming tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "desk/exchange.h"
#include "desk/link.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "share/host_session.h"
#include "tests/support/memory_screen.h"
#include "transport/cm.h"

namespace nuvro::test {

using namespace std::chrono_literals;

// Everything the host needs, plus the session the on-bind callback starts.
struct Host {
  RecordingAlertSink alerts;
  PrefsStore prefs;
  AccountTable accounts;
  MemoryScreen screen{1024, 768, 4};
  HostSessionDeps deps;
  ShareSession session;
  ConnectionManager cm{alerts};

  Host() {
    accounts.loaded = true;
    accounts.accounts = {{"ann", "secret", false, false}, {"bob", "hunter2", true, true}};
    deps.accounts = &accounts;
    deps.prefs = &prefs;
    deps.clock = &realClock();
    deps.alerts = &alerts;
    deps.screen = &screen;
    cm.owner = this;
    cmRegisterProtocol(cm, "communication", 200000, 200000, onBind, 0);
  }
  static void onBind(Connection& c, const std::string&) {
    auto* h = static_cast<Host*>(c.manager->owner);
    hostSessionStart(h->session, c, h->deps);
  }
};

struct ControlMsg {
  std::uint8_t code;
  ByteVec body;  // the bytes after the code
};

// A viewer that records every control message and lets the test answer.
struct Viewer {
  RecordingAlertSink alerts;
  ConnectionManager cm{alerts};
  Connection* conn = nullptr;
  std::deque<ControlMsg> received;
  std::string password;  // becomes the incoming key on DESK_KEY_ON 1
  // With a sealed link agreed: the incoming key on DESK_KEY_ON 1, and
  // whether frames have the compact layout.
  std::optional<SealKey> sealIn;
  bool sealCompact = false;
  std::function<void(const std::uint8_t*, std::size_t)> onScreen;  // screen frames

  static void onScreenFrame(Connection& c, const std::uint8_t* p, std::size_t n) {
    auto* v = static_cast<Viewer*>(c.manager->owner);
    if (v->onScreen) v->onScreen(p, n);
  }

  static void onControl(Connection& c, const std::uint8_t* p, std::size_t n) {
    auto* v = static_cast<Viewer*>(c.manager->owner);
    if (n == 0) return;
    if (p[0] == DESK_KEY_ON && n >= 2) {
      cmSetRecvKey(c, p[1] ? v->password : "");
      // As a viewer does it: before the next frame is read.
      if (p[1] && v->sealIn) cmSealReceiving(c, *v->sealIn, v->sealCompact);
    }
    v->received.push_back({p[0], ByteVec(p + 1, p + n)});
  }

  void connect(std::uint16_t port) {
    cm.owner = this;
    conn = cmConnect(cm, "communication", "127.0.0.1", port, 200000, 200000, CmTransport::Tcp);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(conn->connected);
    cmSetHandler(*conn, kDeskFrameControl, onControl, 0);
    cmSetHandler(*conn, kDeskFrameScreen, onScreenFrame, 0);
  }
  void send(const ByteVec& m) { ASSERT_EQ(cmSend(conn, kDeskFrameControl, m.data(), m.size()), 0); }
};

// A host and a viewer on one loopback link, and the viewer's side of the
// handshake, step by step.
class SessionHarness {
 public:
  void connectViewer() {
    ASSERT_TRUE(cmListenTcp(host.cm, 0));
    viewer.connect(host.cm.listenPort);
  }

  // One tick of both sides; `extra` runs on the host after its session step.
  std::function<void()> extra;
  void tick() {
    cmTick(host.cm);
    hostSessionTick(host.session);
    if (extra) extra();
    cmTick(viewer.cm);
  }

  // Ticks until the viewer has a message with `code`, and takes it (and
  // everything before it) off the queue.
  ControlMsg expect(DeskMessage code) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (!viewer.received.empty()) {
        ControlMsg m = viewer.received.front();
        viewer.received.pop_front();
        if (m.code == code) return m;
      }
      tick();
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no " << deskMessageName(code);
    return {0xFF, {}};
  }

  // Ticks until `done` holds; false when 30 seconds go by first.
  bool tickUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      tick();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  void settle(int ticks = 30) {
    for (int i = 0; i < ticks; ++i) {
      tick();
      std::this_thread::sleep_for(1ms);
    }
  }

  std::string challengeText() {
    ControlMsg m = expect(DESK_CHALLENGE);
    BufReader r = bufReader(m.body.data(), m.body.size());
    return bufGetString(r);
  }

  void sendProof(const std::string& challenge, const std::string& name, const std::string& pw) {
    ByteVec m;
    bufPutByte(m, DESK_PROOF);
    bufPutString(m, proofText(proofCompute(challenge, name, sharedPasswordFrom(pw))));
    viewer.send(m);
  }

  int proofResult() {
    ControlMsg m = expect(DESK_PROOF_RESULT);
    return m.body.empty() ? -1 : m.body[0];
  }

  // Both proofs, as a viewer of `name` with `pw` does it. Offering upgrades
  // (`offer` not 0) to a host that marked its challenge, the protected
  // log-in; otherwise the plain one.
  void login(const std::string& name, const std::string& pw, std::uint8_t offer = 0) {
    hostChallenge = challengeText();
    exchange = DeskExchange{};
    std::optional<std::string> protectedProof;
    if (offer != 0)
      protectedProof =
          deskViewerProof(exchange, hostChallenge, offer, name, sharedPasswordFrom(pw));
    if (protectedProof) {
      ByteVec m;
      bufPutByte(m, DESK_PROOF);
      bufPutString(m, *protectedProof);
      viewer.send(m);
    } else {
      sendProof(hostChallenge, name, pw);
    }
    ASSERT_EQ(proofResult(), 1);
    ByteVec m;
    bufPutByte(m, DESK_CHALLENGE);
    bufPutString(m, "viewer challenge");
    viewer.send(m);
    exchange.viewerChallenge = "viewer challenge";
    ControlMsg proof = expect(DESK_PROOF);
    BufReader r = bufReader(proof.body.data(), proof.body.size());
    exchange.hostProof = bufGetString(r);
    EXPECT_EQ(exchange.hostProof,
              exchange.active
                  ? deskHostProof(exchange, name, sharedPasswordFrom(pw))
                  : proofText(proofCompute("viewer challenge", name, sharedPasswordFrom(pw))))
        << "the host proves itself with the account this viewer proved";
    ByteVec ok;
    bufPutByte(ok, DESK_PROOF_RESULT);
    bufPutByte(ok, 1);
    viewer.send(ok);
  }

  // The viewer's side of steps 4-7 with every option on. After a protected
  // log-in the options carry both offers and a sealed link agreed is sealed
  // both ways; after a plain one neither side offers anything.
  void keyUp(const std::string& pw) {
    viewer.password = pw;
    ControlMsg opts = expect(DESK_OPTIONS);
    ByteVec expected{1, 1, 1, 1, 1};
    if (exchange.active) expected.push_back(exchange.peerOffer);  // the offer its mark made
    EXPECT_EQ(opts.body, expected);
    const ByteVec m = deskOptionsRequest(nullptr, exchange.active ? exchange.ownOffer : 0);
    std::optional<DeskSealKeys> keys;
    if (exchange.active) {
      exchange.hostOptions = ByteVec{DESK_OPTIONS};
      exchange.hostOptions.insert(exchange.hostOptions.end(), opts.body.begin(), opts.body.end());
      exchange.viewerOptions = m;
      const std::uint8_t agreed = exchange.ownOffer & exchange.peerOffer;
      if (agreed & kDeskUpgradeSealedLink) {
        keys = deskExchangeSealKeys(exchange, sharedPasswordFrom(pw));
        viewer.sealIn = keys->hostToViewer;
        viewer.sealCompact = (agreed & kDeskUpgradeCompact) != 0;
      }
    }
    viewer.send(m);
    expect(DESK_PROTECT_ON);
    expect(DESK_KEY_ON);  // the handler switched our incoming key already
    viewer.send(ByteVec{DESK_PROTECT_ON});
    viewer.send(ByteVec{DESK_KEY_ON, 1});
    cmSetSendKey(*viewer.conn, pw);
    if (keys) cmSealSending(*viewer.conn, keys->viewerToHost, viewer.sealCompact);
  }

  DeskExchange exchange;      // the viewer's side of a protected log-in
  std::string hostChallenge;  // the host's, from login

  Host host;
  Viewer viewer;
};

}  // namespace nuvro::test
