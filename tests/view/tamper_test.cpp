// A real viewer and a real host with an attacker between them on loopback:
// stripped or changed offers, a cut mark and changed sealed frames end the
// session at once, named on both ends, never in a quietly weaker protocol.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/prefs.h"
#include "desk/desk_protocol.h"
#include "desk/exchange.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "share/host_session.h"
#include "share/share_host.h"
#include "tests/support/interceptor.h"
#include "tests/support/memory_screen.h"
#include "tests/support/share_host_env.h"
#include "view/viewer.h"

namespace nuvro {
namespace {

using namespace std::chrono_literals;

class TamperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewerOptionsDefaults(prefs);
    prefsSetString(prefs, "defaultdesktop", "127.0.0.1");
    prefsSetString(prefs, "desktopusernameV", "ann");
    table.deps.prefs = &prefs;
    table.deps.dialogs = &dialogs;
    table.deps.alerts = &alerts;
    table.deps.clock = &realClock();
    table.udtEnabled = false;  // the attacker sits on a TCP link
    env.wire(host, screen);
    prefsSetInt(env.prefs, "defaultport", test::freePort());
    ASSERT_TRUE(shareStart(host));
  }

  // Connects through an attacker doing `edit` and `editRaw`, and runs both
  // ends until the session started or ended (or 30 s went by).
  void runThrough(test::Interceptor::Edit edit, test::Interceptor::EditRaw editRaw = {}) {
    proxy = std::make_unique<test::Interceptor>(host.cm->listenPort, std::move(edit),
                                                std::move(editRaw));
    prefsSetInt(prefs, "defaultportV", proxy->port());
    ASSERT_EQ(viewerStartDirect(table, "secret"), 1);
    pollUntil([&] {
      const ViewerSession* s = table.slots[0].get();
      return s == nullptr || s->started;
    });
  }

  void pollUntil(const std::function<bool()>& done) {
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         !done() && std::chrono::steady_clock::now() < until;) {
      viewerPollAll(table);
      shareHostTick(host);
      shareHostPump(host);
      std::this_thread::sleep_for(1ms);
    }
  }

  // Until the host has let go of every viewer, so its alerts are all in.
  void settleHost() {
    pollUntil([&] {
      for (const auto& r : host.slots)
        if (r && r->session.conn && r->slot != host.pending) return false;
      return true;
    });
  }

  bool viewerWasTold(const std::string& part) const {
    for (const auto& t : dialogs.messages())
      if (t.find(part) != std::string::npos) return true;
    for (const auto& t : alerts.texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  bool hostLogged(const std::string& part) const {
    for (const auto& t : env.alerts.texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  std::string everything() const {
    std::string all = "viewer:";
    for (const auto& t : dialogs.messages()) all += "\n  " + t;
    for (const auto& t : alerts.texts()) all += "\n  " + t;
    all += "\nhost:";
    for (const auto& t : env.alerts.texts()) all += "\n  " + t;
    return all;
  }

  PrefsStore prefs;
  ScriptedDialogs dialogs;
  RecordingAlertSink alerts;
  ViewerTable table;
  test::ShareHostEnv env;
  test::MemoryScreen screen{64, 48, 2};
  ShareHost host;
  std::unique_ptr<test::Interceptor> proxy;
};

// An attacker that passes everything leaves an upgraded, sealed session.
TEST_F(TamperTest, AnAttackerWhoChangesNothingSeesOnlyTheProtectedLogIn) {
  runThrough([](bool, ByteVec&) { return true; });
  const ViewerSession* s = table.slots[0].get();
  ASSERT_NE(s, nullptr) << everything();
  EXPECT_TRUE(s->started);
  EXPECT_EQ(s->upgrades, kDeskUpgradesBuilt);
  EXPECT_TRUE(s->conn->sec.sealIn && s->conn->sec.sealOut);
  // What a recording holds of the proofs: the protected forms only. Even
  // the right password, tried as a plain proof over the recorded challenge,
  // does not match: a recording gives nothing to test guesses against.
  std::string challenge;
  for (const ByteVec& m : proxy->seen(false))
    if (m[0] == DESK_CHALLENGE) challenge.assign(m.begin() + 1, m.end() - 1);
  ASSERT_FALSE(challenge.empty());
  int proofs = 0;
  for (const bool toHost : {true, false})
    for (const ByteVec& m : proxy->seen(toHost))
      if (m[0] == DESK_PROOF) {
        ++proofs;
        const std::string text(m.begin() + 1, m.end() - 1);
        EXPECT_EQ(text.size(), toHost ? 122u : 32u) << "a protected proof, not an MD5";
        EXPECT_FALSE(
            proofMatches(proofCompute(challenge, "ann", sharedPasswordFrom("secret")), text));
      }
  EXPECT_EQ(proofs, 2);
}

// The downgrade: the upgrades byte cut from both sides' options, digests
// recomputed. The session must not run plain; both ends name the tampering.
TEST_F(TamperTest, OffersStrippedFromTheOptionsEndTheSessionOnBothEnds) {
  runThrough([](bool, ByteVec& m) {
    if (m[0] == DESK_OPTIONS && m.size() > 6) m.resize(6);
    return true;
  });
  settleHost();
  const ViewerSession* s = table.slots[0].get();
  EXPECT_TRUE(s == nullptr || !s->started) << "the session ran without its upgrades";
  EXPECT_TRUE(viewerWasTold(kDeskTamperOptions)) << everything();
  EXPECT_TRUE(hostLogged(std::string("changed on its way (") + kDeskTamperOptions)) << everything();
}

// The mark cut from the host's challenge makes the viewer answer as an old
// viewer over a text the host never sent: the host sees that and says so.
TEST_F(TamperTest, TheMarkCutFromTheChallengeEndsTheLogInSayingSo) {
  runThrough([](bool toHost, ByteVec& m) {
    if (!toHost && m[0] == DESK_CHALLENGE) {
      std::string text(m.begin() + 1, m.end() - 1);
      text = std::string(deskMarkCut(text));
      m.assign(1, DESK_CHALLENGE);
      m.insert(m.end(), text.begin(), text.end());
      m.push_back(0);
    }
    return true;
  });
  settleHost();
  EXPECT_EQ(table.slots[0], nullptr) << everything();
  EXPECT_TRUE(viewerWasTold(kDeskTamperMarkCut)) << everything();
  EXPECT_TRUE(hostLogged(std::string("changed on its way (") + kDeskTamperMarkCut)) << everything();
  EXPECT_FALSE(viewerWasTold(kMsgBadLogin)) << "not taken for a wrong password";
}

// A changed offer in the mark: the viewer's proof covers the text it got,
// so the host sees the change before any password is judged.
TEST_F(TamperTest, AChangedOfferInTheMarkEndsTheLogInSayingSo) {
  runThrough([](bool toHost, ByteVec& m) {
    if (!toHost && m[0] == DESK_CHALLENGE) {
      const std::size_t offer = m.size() - 1 - 64 - 1 - 2;  // before ":" and the key
      m[offer] = '0';
      m[offer + 1] = '1';
    }
    return true;
  });
  settleHost();
  EXPECT_EQ(table.slots[0], nullptr) << everything();
  EXPECT_TRUE(viewerWasTold(kDeskTamperChallenge)) << everything();
  EXPECT_TRUE(hostLogged(std::string("changed on its way (") + kDeskTamperChallenge))
      << everything();
}

// A changed sealed frame either way is named on both ends, and the link
// goes at once (no dead link left open behind a box).
class SealedFrameTamperTest : public TamperTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SealedFrameTamperTest, AChangedSealedFrameIsNamedOnBothEnds) {
  const bool toHost = GetParam();
  // The first sealed bytes the side sends: a tag that no longer fits.
  runThrough([](bool, ByteVec&) { return true; },
             [toHost](bool up, std::size_t offset, ByteVec& bytes) {
               if (up == toHost && offset == 0) bytes.back() ^= 0x01;
             });
  const auto started = std::chrono::steady_clock::now();
  pollUntil([&] { return table.slots[0] == nullptr; });
  settleHost();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "ended at once";
  EXPECT_EQ(table.slots[0], nullptr) << everything();
  EXPECT_TRUE(viewerWasTold("failed") && viewerWasTold("check")) << everything();
  EXPECT_TRUE(hostLogged(std::string("changed on its way (") + kDeskTamperFrame)) << everything();
  EXPECT_FALSE(hostLogged("has disconnected")) << everything();
}

INSTANTIATE_TEST_SUITE_P(BothWays, SealedFrameTamperTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "ViewerToHost" : "HostToViewer");
});

}  // namespace
}  // namespace nuvro
