// A scripted service on a loopback link for the service client's tests:
// it accepts the client, records what comes and sends what the test says,
// and plays the session start up to the switched keys.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/prefs.h"
#include "city/session.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "service/login.h"
#include "service/service_client.h"
#include "tests/support/city_fields.h"
#include "transport/cm.h"

namespace nuvro::test {

using namespace std::chrono_literals;

// One message from the client.
struct Msg {
  std::uint16_t code = 0;
  ByteVec body;    // the whole body, code included
  ByteVec fields;  // after the code
  // The n-th text field as the table lays out this code from the client.
  std::string str(std::size_t n = 0) const { return cityTextField(body, CityDir::kC, n); }
  // The message as M; a failure (and an empty M) when it does not read as M.
  template <class M>
  M as() const {
    M m;
    EXPECT_TRUE(cityParse(body, m)) << "message " << code << " does not read as " << M::kCode;
    return m;
  }
};

// The service's end of the link: it accepts the client, records what comes
// and sends what the test says, with its own keys.
struct ScriptedService {
  RecordingAlertSink alerts;
  ConnectionManager cm{alerts};
  Connection* link = nullptr;
  std::deque<Msg> got;

  ScriptedService() {
    cm.owner = this;
    ProtocolDef& p =
        cmRegisterProtocol(cm, kCityProtocolName, kCityBufferSize, kCityBufferSize, onBind, 0);
    cmSetProtocolHandler(p, 1, onMessage, 0);
    cm.autoClose = true;
  }
  bool listen() { return cmListenTcp(cm, 0); }
  static void onBind(Connection& c, const std::string&) {
    static_cast<ScriptedService*>(c.manager->owner)->link = &c;
  }
  static void onMessage(Connection& c, const std::uint8_t* p, std::size_t n) {
    BufReader r = bufReader(p, n);
    Msg m;
    m.code = bufGetInt16(r);
    m.body.assign(p, p + n);
    m.fields.assign(p + (n - bufRemaining(r)), p + n);
    static_cast<ScriptedService*>(c.manager->owner)->got.push_back(std::move(m));
  }
  // A message of the table, e.g. send(CityImReceived{"bob", "hi"}).
  template <class M>
  requires requires { M::kCode; }
  void send(const M& m) { sendBody(cityEncode(m)); }
  // A body as it is, for what the table would not let a sender write.
  void sendBody(const ByteVec& b) {
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(cmSend(link, 1, b.data(), b.size()), 0);
  }
};

class UiRecorder : public ServiceUi {
 public:
  std::vector<std::string> events;
  void showLogin() override { events.push_back("showLogin"); }
  void showCreateUser(bool) override { events.push_back("showCreateUser"); }
  void hideCreateUser() override { events.push_back("hideCreateUser"); }
  void hideChangePassword() override { events.push_back("hideChangePassword"); }
  void serviceEnded() override { events.push_back("ended"); }
  void loggedIn(const std::vector<ServiceFriend>& f) override {
    events.push_back("loggedIn:" + std::to_string(f.size()));
  }
  void userCreated(const std::string& n) override { events.push_back("created:" + n); }
  void userRefused(const std::string& n) override { events.push_back("refused:" + n); }
  void openDownloadPage() override { events.push_back("download"); }
};

// A client and the scripted service on one link: ticks both ends, waits for
// what the client sends, and plays the session start.
struct ScriptedLink {
  ScriptedService& service;
  ServiceClient& s;

  // Ticks both ends until `done` or `limit` of real time.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      serviceTick(s);
      cmTick(service.cm);
      std::this_thread::sleep_for(200us);
    }
    return true;
  }
  // Lets whatever is on its way arrive.
  void settle() {
    pump([] { return false; }, 200ms);
  }
  bool waitFor(std::uint16_t code) {
    return pump([&] {
      for (const auto& m : service.got)
        if (m.code == code) return true;
      return false;
    });
  }
  Msg take(std::uint16_t code) {
    EXPECT_TRUE(waitFor(code)) << code;
    for (auto it = service.got.begin(); it != service.got.end(); ++it)
      if (it->code == code) {
        Msg m = *it;
        service.got.erase(it);
        return m;
      }
    return {};
  }
  // The first message of M's code, read as M.
  template <class M>
  M take() {
    return take(M::kCode).template as<M>();
  }

  // The login button with a name and password, up to the client's 19.
  void startLogin(const std::string& name, const std::string& password) {
    s.forms.login.userName = name;
    maskedSetStored(s.forms.login.password, password, kLoginPasswordMax);
    ASSERT_TRUE(loginButton(s));
    ASSERT_TRUE(pump([&] { return service.link != nullptr; }));
    take(kCityHello);
    service.send(CityServerChallenge{"server challenge"});
  }

  // The whole session start as the service plays it, for `password`.
  void logIn(const std::string& name = "ann", const std::string& password = "secret") {
    startLogin(name, password);
    acceptLogin(name, password);
  }

  // A connection the client made by itself (a reconnect): the service's
  // side of the session start from its hello on.
  void logInAgain(const std::string& name = "ann", const std::string& password = "secret") {
    ASSERT_TRUE(pump([&] { return service.link != nullptr; }));
    take(kCityHello);
    service.send(CityServerChallenge{"server challenge"});
    acceptLogin(name, password);
  }

  // From the client's proof to the switched keys.
  void acceptLogin(const std::string& name, const std::string& password) {
    const auto proof = take<CityClientProof>();
    ASSERT_EQ(proof.user, name);
    ASSERT_EQ(proof.proof, cityProof("server challenge", name, password));
    service.send(CityLoginResult{1});
    const auto challenge = take<CityClientChallenge>();
    // The client switches right after the acceptance: 21 is the last
    // message under the default key.
    take(kCityClientKeySwitch);
    cmSetRecvKey(*service.link, cityKeyText(password));
    service.send(CityServerProof{cityProof(challenge.challenge, name, password)});
    take(kCityServerProven);
    service.send(CityServerKeySwitch{1});
    cmSetSendKey(*service.link, cityKeyText(password));
  }
};

class ServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.listen());
    s.deps = {&prefs, &alerts, &dialogs, &clock, &ui};
    s.host = "127.0.0.1";
    s.port = service.cm.listenPort;
  }

  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return wire.pump(done, limit);
  }
  void settle() { wire.settle(); }
  bool waitFor(std::uint16_t code) { return wire.waitFor(code); }
  Msg take(std::uint16_t code) { return wire.take(code); }
  template <class M>
  M take() {
    return wire.take<M>();
  }
  void startLogin(const std::string& name, const std::string& password) {
    wire.startLogin(name, password);
  }
  void logIn(const std::string& name = "ann", const std::string& password = "secret") {
    wire.logIn(name, password);
  }

  PrefsStore prefs;
  RecordingAlertSink alerts;
  ScriptedDialogs dialogs;
  ManualClock clock{100000};
  UiRecorder ui;
  ScriptedService service;
  ServiceClient s;
  ScriptedLink wire{service, s};
};

}  // namespace nuvro::test
