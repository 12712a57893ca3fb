// One client link as the daemon keeps it: the hello, the frame size bounds,
// the deadlines, keep-alives and inactivity, frame types it ignores, and
// messages and frames that are malformed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "city/messages.h"
#include "city/session.h"
#include "tests/server/daemon_fixture.h"

namespace nuvro::test {
namespace {

using Login = CityTestClient::Login;
using namespace std::chrono_literals;

// Fixture for single-link tests: each test may change options() first and then calls start(), so
// the daemon is launched with those settings and already knows the user ann.
class LinkTest : public DaemonTest {
 protected:
  void start() {
    startDaemon();
    daemon().addUser("ann", "ann pw");
  }
  // A failed connect is reported with EXPECT, not ASSERT, so the test goes on with an unconnected
  // client and fails at its next step instead.
  std::unique_ptr<CityTestClient> connected() {
    auto c = std::make_unique<CityTestClient>();
    EXPECT_TRUE(c->connect(port()));
    return c;
  }
  // Whether the link still answers: a password check once logged in, the
  // version message (302) before.
  static bool answers(CityTestClient& c, bool loggedIn) {
    // Picks the probe by stage: before the login, a 302 naming version 50 must bring back the
    // server challenge; after it, a password check must bring back its answer within 2000 ms.
    const bool sent = loggedIn ? c.send(CityCheckPassword{"ann pw"}) : c.send(CityHello{50, 2});
    return sent && c.expect(loggedIn ? kCityPasswordChecked : kCityServerChallenge, 2000);
  }
};

// A hello frame whose length field says `length` (at least its own 47
// bytes): the rest is zeros after the padding, which the frame ignores.
std::vector<std::uint8_t> paddedHello(CityTestClient& c, std::uint32_t length) {
  // Builds the real hello payload (the value 1 and the protocol name) as a type 0 frame. It then
  // zero-fills to 4 + length bytes and rewrites the big-endian length field, which counts the
  // bytes after itself. Example: length 201 gives 205 bytes whose first four are 00 00 00 C9.
  ByteVec p;
  bufPutInt16(p, 1);
  bufPutString(p, kCityProtocolName);
  std::vector<std::uint8_t> f = c.frame(0, p);
  // A length below the frame's own size would cut its real bytes off, so callers pass at least 47.
  f.resize(4 + length, 0);
  f[0] = static_cast<std::uint8_t>(length >> 24);
  f[1] = static_cast<std::uint8_t>(length >> 16);
  f[2] = static_cast<std::uint8_t>(length >> 8);
  f[3] = static_cast<std::uint8_t>(length);
  return f;
}

// Each case uses a new link. An accepted first frame must be followed by a working 302; any other
// must make the daemon close the link. The 200 and 201 byte cases fix the largest hello the daemon
// takes.
TEST_F(LinkTest, TheFirstFrameMustBeTheHello) {
  start();
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>(CityTestClient&)> frame;
    bool accepted;
  } cases[] = {
      {"the hello", [](CityTestClient& c) { return paddedHello(c, 47); }, true},
      {"a hello of 200 bytes", [](CityTestClient& c) { return paddedHello(c, 200); }, true},
      {"a hello of 201 bytes", [](CityTestClient& c) { return paddedHello(c, 201); }, false},
      {"a service message",
       [](CityTestClient& c) {
         return c.frame(1, cityEncode(CityHello{50, 2}));
       },
       false},
      {"a hello of value 2",
       [](CityTestClient& c) {
         ByteVec p;
         bufPutInt16(p, 2);
         bufPutString(p, kCityProtocolName);
         return c.frame(0, p);
       },
       false},
      {"another protocol's hello",
       [](CityTestClient& c) {
         ByteVec p;
         bufPutInt16(p, 1);
         bufPutString(p, "communication");
         return c.frame(0, p);
       },
       false},
      {"a keep-alive", [](CityTestClient& c) { return c.frame(0, ByteVec{0}); }, false},
      {"a hello without a digest",
       [](CityTestClient& c) {
         // The digest is turned off only while this one frame is built, then turned back on.
         c.sec.addDigestOut = false;
         ByteVec p;
         bufPutInt16(p, 1);
         bufPutString(p, kCityProtocolName);
         auto f = c.frame(0, p);
         c.sec.addDigestOut = true;
         return f;
       },
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = connected();
    // The case's builder runs against this client, so frames use the keys its own connection set
    // up.
    ASSERT_TRUE(c->sendRaw(k.frame(*c)));
    if (k.accepted)
      EXPECT_TRUE(answers(*c, false));
    else
      EXPECT_TRUE(c->closedByPeer(2000));
  }
}

// A keep-alive whose length field claims `length`: zeros follow its padding.
std::vector<std::uint8_t> paddedKeepAlive(CityTestClient& c, std::uint32_t length) {
  std::vector<std::uint8_t> f = c.frame(0, ByteVec{0});
  f.resize(4 + length, 0);
  f[0] = static_cast<std::uint8_t>(length >> 24);
  f[1] = static_cast<std::uint8_t>(length >> 16);
  f[2] = static_cast<std::uint8_t>(length >> 8);
  f[3] = static_cast<std::uint8_t>(length);
  return f;
}

// Before its login a link needs no frame longer than the longest account
// creation (148) the service reads, 8,031 bytes; once the password is proven
// frames may be as long as the client's buffer. Longer ones close the link.
TEST_F(LinkTest, FramesAreBoundedByWhatTheLinksStageNeeds) {
  // The cases sit on each side of the two bounds: 8031 bytes before the login, 200025 once logged
  // in. The 200025 case before the login shows the larger bound does not yet apply.
  start();
  const struct Case {
    bool loggedIn;
    std::uint32_t length;
    bool accepted;
  } cases[] = {
      {false, 8031, true},  {false, 8032, false},  {false, 200025, false},
      {true, 200025, true}, {true, 200026, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.length) + (k.loggedIn ? " logged in" : " before the login"));
    auto c = connected();
    ASSERT_TRUE(c->start());
    if (k.loggedIn) {
      ASSERT_EQ(c->login("ann", "ann pw"), Login::kOnline);
    }
    c->sendRaw(paddedKeepAlive(*c, k.length));  // the daemon may close before it has all
    // An accepted padded keep-alive before the login is shown by the link still completing a
    // login.
    if (!k.accepted)
      EXPECT_TRUE(c->closedByPeer(2000));
    else if (k.loggedIn)
      EXPECT_TRUE(answers(*c, true));
    else
      EXPECT_EQ(c->login("ann", "ann pw"), Login::kOnline);
  }
  // The log line gives both the claimed length and the limit for the stage.
  EXPECT_TRUE(daemon().waitForLog("frame of 8032 bytes (at most 8031)"));
  EXPECT_TRUE(daemon().waitForLog("frame of 200026 bytes (at most 200025)"));

  // The longest 148 the service reads fits, and is answered with the reason.
  auto c = connected();
  ASSERT_TRUE(c->start());
  // A 4000-byte name and 4000-byte password give a 148 under the 8031 bound, so the daemon reads
  // it and refuses it on the name's length rather than closing the link.
  ASSERT_TRUE(c->send(CityCreateUser{std::string(4000, 'n'), std::string(4000, 'p'), 0}));
  const auto made = c->expectAs<CityUserCreated>();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->created, 0);
  EXPECT_EQ(c->notices, std::vector<std::string>{"A user name can be at most 99 characters long."});
}

// The frame arrives one byte at a time, 1 ms apart, so the daemon must keep partial bytes across
// reads until the frame is whole.
TEST_F(LinkTest, AFrameThatComesInPiecesIsPutTogether) {
  start();
  auto c = connected();
  ASSERT_TRUE(c->hello());
  const auto f = c->frame(1, cityEncode(CityHello{50, 2}));
  for (const std::uint8_t byte : f) {
    ASSERT_TRUE(c->sendRaw({byte}));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(c->expect(kCityServerChallenge));
}

TEST_F(LinkTest, LinksThatDoNotGetOnAreClosedAtTheirDeadlines) {
  // Stage deadlines rise in order: 150 ms for the hello, 300 ms for the 302, 500 ms for the login.
  options().times.helloMs = 150;
  options().times.versionMs = 300;
  options().times.loginMs = 500;
  start();
  auto silent = connected();
  auto noVersion = connected();
  ASSERT_TRUE(noVersion->hello());
  auto noLogin = connected();
  ASSERT_TRUE(noLogin->start());
  auto loggedIn = connected();
  ASSERT_TRUE(loggedIn->start());
  ASSERT_EQ(loggedIn->login("ann", "ann pw"), Login::kOnline);
  // Keep-alives do not stand in for the step each one owes: they go on for
  // at least 1.5 s, and until the three that owe one are closed (a busy
  // machine may run the service's timers late).
  CityTestClient* const owing[] = {silent.get(), noVersion.get(), noLogin.get()};
  // Closes are latched, so a link seen closed once stays counted whatever later polls return.
  bool closed[3] = {};
  const auto start = std::chrono::steady_clock::now();
  const auto allClosed = [&] { return closed[0] && closed[1] && closed[2]; };
  // Runs well past the longest deadline (500 ms), with a 30 s cap in case the daemon never closes
  // them.
  while ((std::chrono::steady_clock::now() < start + 1500ms || !allClosed()) &&
         std::chrono::steady_clock::now() < start + 30s) {
    // silent gets no keep-alives at all; the other two do, yet must still be closed, showing a
    // keep-alive does not reset a stage deadline.
    noVersion->sendFrame(0, ByteVec{0});
    noLogin->sendFrame(0, ByteVec{0});
    loggedIn->sendFrame(0, ByteVec{0});
    for (int i = 0; i < 3; ++i) closed[i] = closed[i] || owing[i]->closedByPeer(10);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(closed[0]) << "silent";
  EXPECT_TRUE(closed[1]) << "no version";
  EXPECT_TRUE(closed[2]) << "no login";
  // A logged-in link owes no further step, so the same keep-alives keep it open.
  EXPECT_FALSE(loggedIn->closedByPeer(100));
  for (const char* why :
       {"no hello in time", "no version message (302) in time", "not logged in in time"})
    EXPECT_TRUE(daemon().waitForLog(why)) << why;
}

// A client sends its login (19) or its new account (148) right after the
// challenge: a link that sends neither, keep-alives aside, is closed within
// seconds. After a refusal the user may take a while to type again: that
// link keeps the login deadline.
TEST_F(LinkTest, ALinkThatStartsNoLoginSoonAfterTheChallengeIsClosed) {
  // Only the short deadline for starting a login is shortened; the login deadline keeps its
  // default, which lies beyond this test.
  options().times.loginStartMs = 300;
  start();
  auto idle = connected();
  ASSERT_TRUE(idle->start());
  auto malformed = connected();
  ASSERT_TRUE(malformed->start());
  // Just the code of a 19 with no fields, which the daemon does not take as a login start.
  ASSERT_TRUE(malformed->send(cityBody(kCityClientProof)));  // a 19 without its fields
  auto refused = connected();
  ASSERT_TRUE(refused->start());
  ASSERT_EQ(refused->login("ann", "guess"), Login::kRefused);
  auto notCreated = connected();
  ASSERT_TRUE(notCreated->start());
  // A name with a space gets a 148 answer without an account being created; the link that sent it
  // is left to the login deadline.
  ASSERT_TRUE(notCreated->send(CityCreateUser{"two words", "pw", 0}));
  ASSERT_TRUE(notCreated->expect(kCityUserCreated));
  // Keep-alives for at least 1.5 s, and until the two that owe a login are
  // closed.
  bool idleClosed = false, malformedClosed = false;
  const auto start = std::chrono::steady_clock::now();
  // The loop ends once both idle and malformed are closed, and lasts at least 1.5 s, five times
  // the 300 ms limit.
  while ((std::chrono::steady_clock::now() < start + 1500ms || !idleClosed || !malformedClosed) &&
         std::chrono::steady_clock::now() < start + 30s) {
    for (CityTestClient* c : {idle.get(), malformed.get(), refused.get(), notCreated.get()})
      c->sendFrame(0, ByteVec{0});
    idleClosed = idleClosed || idle->closedByPeer(10);
    malformedClosed = malformedClosed || malformed->closedByPeer(10);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(idleClosed);
  EXPECT_TRUE(malformedClosed) << "a malformed 19 starts no login";
  EXPECT_TRUE(daemon().waitForLog("closed: no login started in time"));
  EXPECT_FALSE(refused->closedByPeer(100));
  EXPECT_FALSE(notCreated->closedByPeer(100));
  // After the long wait, the refused link can still log in.
  EXPECT_EQ(refused->login("ann", "ann pw"), Login::kOnline) << "the retyped password";
}

// A login answered "logged in elsewhere" (26) waits for the client's choice
// (27) no longer than any login may take.
TEST_F(LinkTest, ALoginLeftAtLoggedInElsewhereIsClosedAtTheLoginDeadline) {
  // Both links send keep-alives, so only the unanswered 26 can close second.
  options().times.loginMs = 1500;
  start();
  auto first = connected();
  ASSERT_TRUE(first->start());
  ASSERT_EQ(first->login("ann", "ann pw"), Login::kOnline);
  auto second = connected();
  ASSERT_TRUE(second->start());
  ASSERT_EQ(second->login("ann", "ann pw"), Login::kElsewhere);
  bool closed = false;
  const auto start = std::chrono::steady_clock::now();
  while (!closed && std::chrono::steady_clock::now() < start + 15s) {
    first->sendFrame(0, ByteVec{0});
    second->sendFrame(0, ByteVec{0});
    closed = second->closedByPeer(50);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(daemon().waitForLog("closed: no answer to logged in elsewhere (26) in time"));
  // Closing the waiting link leaves the first session online.
  EXPECT_TRUE(answers(*first, true)) << "the session it asked about goes on";
}

TEST_F(LinkTest, AnIdleLinkGetsKeepAlivesAndASilentOneIsClosed) {
  // Keep-alives every 100 ms and a close after 1500 ms of silence, so a quiet link must be gone
  // within the 2.5 s loop or soon after.
  options().times.keepAliveMs = 100;
  options().times.idleMs = 1500;
  start();
  auto talker = connected();
  ASSERT_TRUE(talker->start());
  ASSERT_EQ(talker->login("ann", "ann pw"), Login::kOnline);
  auto quiet = connected();
  ASSERT_TRUE(quiet->start());

  // The talker answers keep-alives with its own; the quiet one says nothing.
  // For at least 2.5 s, and until the quiet one is closed (a busy machine
  // may run the service's timers late).
  int keepAlives = 0;
  bool quietClosed = false;
  const auto start = std::chrono::steady_clock::now();
  while ((std::chrono::steady_clock::now() < start + 2500ms || !quietClosed) &&
         std::chrono::steady_clock::now() < start + 30s) {
    int type = -1;
    ByteVec payload;
    // The talker sends nothing but keep-alives, so every frame the daemon sends it within the 50
    // ms wait must be a keep-alive.
    if (talker->readFrame(type, payload, 50)) {
      ASSERT_EQ(type, 0);
      EXPECT_EQ(payload, ByteVec{0}) << "a keep-alive is one zero byte";
      ++keepAlives;
    }
    // Answering every round keeps the talker heard from, so only quiet reaches the idle limit.
    talker->sendFrame(0, ByteVec{0});
    quietClosed = quietClosed || quiet->closedByPeer(10);
  }
  // About 25 keep-alives would fit in 2.5 s at 100 ms; five leaves room for a slow machine.
  EXPECT_GE(keepAlives, 5);
  EXPECT_TRUE(quietClosed);
  EXPECT_FALSE(talker->closedByPeer(100));
  EXPECT_TRUE(answers(*talker, true));
}

TEST_F(LinkTest, TheInactivityCloseLogsTheUserOut) {
  // No keep-alives are sent here, so a 300 ms idle limit should close the link well within the
  // 3000 ms wait.
  options().times.idleMs = 300;
  start();
  auto c = connected();
  ASSERT_TRUE(c->start());
  ASSERT_EQ(c->login("ann", "ann pw"), Login::kOnline);
  EXPECT_TRUE(c->closedByPeer(3000));
  EXPECT_TRUE(daemon().waitForLog("logout ann from 127.0.0.1: nothing heard for"));
  // Both counts must reach zero: the inactivity close removes the online user as well as the link.
  EXPECT_TRUE(daemon().waitFor([](const auto& n) { return n.online == 0 && n.links == 0; }));
}

TEST_F(LinkTest, FrameTypesWithoutAMeaningAreIgnored) {
  start();
  auto c = connected();
  ASSERT_TRUE(c->start());
  ASSERT_EQ(c->login("ann", "ann pw"), Login::kOnline);
  // Type 0 is included with a three-byte payload, which is not a keep-alive's single zero byte,
  // and is ignored as well.
  for (const int type : {0, 2, 7, 249, 250, 255}) ASSERT_TRUE(c->sendFrame(type, ByteVec{1, 2, 3}));
  EXPECT_TRUE(answers(*c, true));
}

TEST_F(LinkTest, MalformedMessagesAreDroppedAndTheLinkGoesOn) {
  start();
  auto text = [](std::size_t n) { return std::string(n, 'a'); };
  // Writes the code, then each string with bufPutString. When terminateLast is false the last
  // string goes in as raw bytes, giving a field with no terminating zero.
  auto body = [](std::uint16_t code, std::initializer_list<std::string> strings,
                 bool terminateLast = true) {
    ByteVec b = cityBody(code);
    std::size_t i = 0;
    for (const std::string& s : strings) {
      // The pre-increment makes i equal the list size exactly at the last string.
      if (++i == strings.size() && !terminateLast)
        bufPutBytes(b, s.data(), s.size());
      else
        bufPutString(b, s);
    }
    return b;
  };
  struct Case {
    const char* what;
    bool loggedIn;
    ByteVec body;
  } cases[] = {
      {"empty body", false, {}},
      {"half a code", false, {0x01}},
      {"302 without its byte", false, ByteVec{0x01, 0x2e, 0x00}},
      {"19 name without its zero", false, body(kCityClientProof, {"ann"}, false)},
      {"19 without its proof", false, body(kCityClientProof, {"ann"})},
      {"19 proof without its zero", false, body(kCityClientProof, {"ann", "xyz"}, false)},
      {"19 name of 100 bytes", false, body(kCityClientProof, {text(100), "xyz"})},
      {"19 proof of 1001 bytes", false, body(kCityClientProof, {"ann", text(1001)})},
      {"19 name running through a long frame", false, body(kCityClientProof, {text(7900)}, false)},
      {"148 without its byte", false, body(kCityCreateUser, {"zed", "pw"})},
      {"unknown code", false, ByteVec{0xff, 0xff, 1, 2, 3}},
      {"empty body", true, {}},
      {"28 without its zero", true, body(kCityCheckPassword, {"ann pw"}, false)},
      {"28 of 1001 bytes", true, body(kCityCheckPassword, {text(1001)})},
      {"25 of 1001 bytes", true, body(kCitySetPassword, {text(1001)})},
      {"25 empty", true, body(kCitySetPassword, {""})},
      {"18 without its challenge", true, body(kCityClientChallenge, {"ann"})},
      {"21 without its byte", true, cityBody(kCityClientKeySwitch)},
      {"21 with 0", true, ByteVec{0, 21, 0}},
      {"27 while not asked", true, body(kCityLogOthersOff, {"ann"})},
      {"19 after the login", true, body(kCityClientProof, {"ann", "xyz"})},
      {"302 after the login", true, ByteVec{0x01, 0x2e, 0x00, 50, 2}},
      {"unknown code", true, ByteVec{0x27, 0x10}},
      {"a client-only code sent back", true, body(kCityImReceived, {"bob", "hi"})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.what) + (k.loggedIn ? " (logged in)" : ""));
    auto c = connected();
    ASSERT_TRUE(c->start());
    if (k.loggedIn) {
      ASSERT_EQ(c->login("ann", "ann pw"), Login::kOnline);
    }
    ASSERT_TRUE(c->send(k.body));
    EXPECT_FALSE(c->read(50)) << "nothing answers it";
    if (k.loggedIn)
      EXPECT_TRUE(answers(*c, true));
    else
      EXPECT_EQ(c->login("ann", "ann pw"), Login::kOnline);
  }
  const auto counts = daemon().counts();
  // The cases are split between the malformed and dropped counters, so the test checks lower
  // bounds on each rather than exact counts.
  EXPECT_GE(counts.stats.malformed, 12u);
  EXPECT_GE(counts.stats.dropped, 6u);
  EXPECT_EQ(counts.stats.refusedLogins, 0u) << "a malformed 19 is not a login attempt";
}

// Each broken frame goes on its own new link, and the daemon closes it. The bystander must still
// answer and its login must still stand: a newcomer logging in as ann is told logged in elsewhere.
TEST_F(LinkTest, ABrokenFrameEndsItsLinkOnly) {
  start();
  auto bystander = connected();
  ASSERT_TRUE(bystander->start());
  ASSERT_EQ(bystander->login("ann", "ann pw"), Login::kOnline);
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>(CityTestClient&)> frame;
  } cases[] = {
      {"wrong key",
       [](CityTestClient& c) {
         // Switches this client's send key, so the frame cannot be read with the key the daemon
         // holds.
         frameSetKey(c.sec.sendKey, "not mirth");
         return c.frame(1, ByteVec{0, 30});
       }},
      {"no digest",
       [](CityTestClient& c) {
         c.sec.addDigestOut = false;
         return c.frame(1, ByteVec{0, 30});
       }},
      {"not enciphered",
       [](CityTestClient& c) {
         c.sec.cipherOut = false;
         return c.frame(1, ByteVec{0, 30});
       }},
      {"digest flag 2",
       [](CityTestClient& c) {
         auto f = c.frame(1, ByteVec{0, 30});
         f[5] = 2;
         return f;
       }},
      {"length 2", [](CityTestClient&) { return std::vector<std::uint8_t>{0, 0, 0, 2, 1, 1}; }},
      {"payload length past the end",
       [](CityTestClient& c) {
         auto f = c.frame(1, ByteVec{0, 30});
         f[4 + 3 + 16] = 0x7f;
         return f;
       }},
      {"one bit flipped",
       [](CityTestClient& c) {
         auto f = c.frame(1, ByteVec{0, 30});
         // Flipping the lowest bit of the last byte changes one bit of the frame after it was
         // built.
         f.back() ^= 1;
         return f;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = connected();
    ASSERT_TRUE(c->start());
    ASSERT_TRUE(c->sendRaw(k.frame(*c)));
    EXPECT_TRUE(c->closedByPeer(2000));
  }
  EXPECT_TRUE(answers(*bystander, true));
  auto newcomer = connected();
  ASSERT_TRUE(newcomer->start());
  // kElsewhere shows ann's session from the bystander outlived every broken link.
  EXPECT_EQ(newcomer->login("ann", "ann pw"), Login::kElsewhere);
}

TEST_F(LinkTest, AStatisticsLineIsLoggedAtItsInterval) {
  // A 100 ms interval lets the next stats line show the one logged-in link: one link, none
  // waiting, one user online.
  options().times.statsMs = 100;
  start();
  auto c = connected();
  ASSERT_TRUE(c->start());
  ASSERT_EQ(c->login("ann", "ann pw"), Login::kOnline);
  EXPECT_TRUE(daemon().waitForLog("stats: 1 links (0 not logged in), 1 users online; messages in"));
}

}  // namespace
}  // namespace nuvro::test
