#include "service/service_client.h"

#include <ctime>

#include "base/text_util.h"
#include "city/session.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "service/login.h"
#include "transport/cm.h"

namespace nuvro {

namespace {

ServiceClient& clientOf(Connection& c) { return *static_cast<ServiceClient*>(c.manager->owner); }

Clock& clockOf(ServiceClient& s) { return s.deps.clock ? *s.deps.clock : realClock(); }

void alert(ServiceClient& s, const std::string& text, bool show) {
  if (s.deps.alerts) s.deps.alerts->alert(text, show);
}

// The text with its "%s" replaced by the local time.
std::string stamped(std::string_view format) {
  std::string text(format);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, serviceTimeText());
  return text;
}

bool current(const ServiceClient& s, const Connection& c) { return s.link.conn == &c; }

// --- the session start ---

void onServerChallenge(ServiceClient& s, const CityServerChallenge& m) {
  // Kept on a creation link too: a login on it later answers it at once. A
  // new challenge replaces one already answered (the service asks again
  // when the proof would be too short to judge by).
  s.link.serverChallenge = m.challenge.substr(0, kServiceChallengeMax);
  s.link.proofSent = false;
  if (s.link.creationOnly) return;
  serviceAnswerChallenge(s);
}

void onLoginResult(ServiceClient& s, const CityLoginResult& m) {
  s.link.proofSent = false;
  s.loggingIn = false;
  if (m.accepted == 0) {
    s.link.loginRefused = true;
    return;
  }
  s.link.loginAccepted = true;
  // The service proves itself in turn, over a challenge it cannot have seen.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // One whose proof would be too short to judge by is not used (its random
  // part makes each try another).
  for (int tries = 0; tries < 16; ++tries) {
    s.link.clientChallenge =
        cityChallenge(local, clockOf(s).nowMs()).substr(0, kServiceChallengeMax);
    if (cityProof(s.link.clientChallenge, s.userName, s.password).size() >= kCityProofMin) break;
  }
  serviceSend(s, CityClientChallenge{s.userName, s.link.clientChallenge});
}

void onServerProof(ServiceClient& s, const CityServerProof& m) {
  const std::string expected = cityProof(s.link.clientChallenge, s.userName, s.password);
  if (!s.link.clientChallenge.empty() && expected.size() >= kCityProofMin &&
      cityProofMatches(expected, m.proof)) {
    serviceSend(s, CityServerProven{1});
    s.link.serverProven = true;
    return;
  }
  s.link.serverProven = false;
  if (s.deps.dialogs) s.deps.dialogs->messageBox(kMsgServiceHacker);
}

void onKeySwitch(ServiceClient& s, const CityServerKeySwitch& m) {
  if (!s.link.conn) return;
  cmSetRecvKey(*s.link.conn, m.on ? cityKeyText(s.password) : std::string());
  s.link.receiveKeySwitched = m.on != 0;
}

void onNotice(ServiceClient& s, const CityNotice& m) {
  s.notice = m.text;
  s.noticePending = true;
}

// The session start's own messages.
ServiceModule sessionModule() {
  ServiceModule m;
  m.feature = CityFeature::kSession;
  m.handlers = {serviceOn(onNotice), serviceOn(onServerChallenge), serviceOn(onServerProof),
                serviceOn(onLoginResult), serviceOn(onKeySwitch)};
  return m;
}

// The message-type-1 handler of the service connection.
void dispatchHandler(Connection& c, const std::uint8_t* body, std::size_t n) {
  ServiceClient& s = clientOf(c);
  if (!current(s, c)) return;
  serviceDispatch(s, body, n);
}

// Any close of the service connection.
void terminated(Connection& c) {
  ServiceClient& s = clientOf(c);
  // Alert Messages hears of a session lost, not of one the user ended nor of
  // a link that never logged in (a creation, a refused login: their own
  // messages said what happened).
  bool report = false;
  std::string reason;
  if (current(s, c)) {
    report = s.link.loginAccepted && !s.quietEnd;
    LoginForm& f = s.forms.login;
    reason = s.endReason;
    f.status = !reason.empty()              ? reason
               : s.loggingIn && !s.quietEnd ? std::string(kMsgLoginCut)
                                            : std::string();
    f.busy = false;
    s.forms.changePassword.busy = false;
    s.loggingIn = false;
    s.quietEnd = false;
    s.endReason.clear();
    s.link = ServiceLink{};
  }
  // With auto-reconnect on, the first attempt is made on the next tick.
  s.lastReconnect = clockOf(s).nowMs() - 60000;
  for (ServiceModule& m : s.modules)
    if (m.end) m.end(s);
  // A lost login that reconnects by itself keeps its friends list, greyed,
  // instead of falling back to the login window.
  const bool reconnecting = s.friends.reconnecting;
  if (s.deps.ui && !reconnecting) s.deps.ui->serviceEnded();
  serviceEvent(s, {"ended", s.userName, reason, false});
  if (report) alert(s, stamped(kMsgTerminatedFormat), false);
  if (s.deps.ui && !reconnecting) s.deps.ui->showLogin();
}

// A login the user started that the service leaves unanswered is given up.
void loginDeadline(ServiceClient& s) {
  if (!s.loggingIn || !s.link.conn) return;
  if (msSince(clockOf(s).nowMs(), s.loginStarted) <= kServiceLoginAnswerMs) return;
  s.loggingIn = false;
  s.endReason = kMsgLoginNoAnswer;
  serviceClose(s);
}

// For the current connection: the key switch after an accepted login, and
// the report of a refused one.
void loginWatcher(ServiceClient& s) {
  ServiceLink& l = s.link;
  if (!l.conn) return;
  if (l.loginAccepted && !l.sendKeySwitched) {
    l.sendKeySwitched = true;
    serviceSend(s, CityClientKeySwitch{1});
    cmSetSendKey(*l.conn, cityKeyText(s.password));
    if (!cmLost(*l.conn)) s.autoReconnect = true;
  }
  if (l.loginRefused) {
    l.loginRefused = false;
    loginRefused(s);
  }
}

void showPendingNotice(ServiceClient& s) {
  if (!s.noticePending) return;
  s.noticePending = false;
  serviceEvent(s, {"notice", {}, s.notice, false});
  if (s.unattendedControl) {
    alert(s, s.notice, false);
  } else if (s.deps.dialogs) {
    s.deps.dialogs->messageBox(s.notice);
  }
}

void reconnect(ServiceClient& s) {
  if (!s.autoReconnect || s.link.conn) return;
  const std::uint32_t now = clockOf(s).nowMs();
  if (s.lastReconnect == 0) s.lastReconnect = now;
  if (msSince(now, s.lastReconnect) <= kServiceReconnectMs) return;
  if (serviceConnect(s)) alert(s, stamped(kMsgReconnectedFormat), false);
  s.lastReconnect = clockOf(s).nowMs();
}

}  // namespace

ServiceClient::ServiceClient() {
  serviceAddModule(*this, sessionModule());
  serviceAddModule(*this, loginModule());
  serviceAddModule(*this, friendsModule());
  serviceAddModule(*this, imModule());
  serviceAddModule(*this, tarotModule());
}

void serviceAddModule(ServiceClient& s, ServiceModule m) { s.modules.push_back(std::move(m)); }

ServiceClient::~ServiceClient() {
  // The manager's close callbacks reach this record: they run first.
  if (cm) {
    for (auto& c : cm->connections) c->onClose = nullptr;
    cm.reset();
  }
}

Connection* serviceConnection(const ServiceClient& s) { return s.link.conn; }

void serviceEvent(ServiceClient& s, ServiceEvent e) {
  if (s.onEvent) s.onEvent(e);
}
bool serviceConnected(const ServiceClient& s) { return s.link.conn != nullptr; }
bool serviceLoggedIn(const ServiceClient& s) { return s.link.conn && s.link.loginAccepted; }

std::string serviceTimeText() { return localTimeText(); }

Connection* serviceConnect(ServiceClient& s) {
  if (!s.cm) {
    static NullAlertSink quiet;
    s.cm = std::make_unique<ConnectionManager>(s.deps.alerts ? *s.deps.alerts : quiet, clockOf(s),
                                               s.deps.dialogs);
    s.cm->owner = &s;
    s.cm->autoClose = true;  // the service's manager closes lost and silent links itself
  }
  const std::uint16_t ports[2] = {s.port ? s.port : kServicePortFirst,
                                  s.port ? std::uint16_t{0} : kServicePortSecond};
  Connection* c = nullptr;
  for (const std::uint16_t port : ports) {
    if (port == 0) break;
    c = cmConnect(*s.cm, kCityProtocolName, s.host, port, kCityBufferSize, kCityBufferSize,
                  CmTransport::Tcp);
    if (c && c->connected) break;
    if (c) cmClose(c);
    c = nullptr;
  }
  if (!c) return nullptr;
  cmSetHandler(*c, 1, dispatchHandler, 0);
  cmSetOnClose(*c, terminated);
  s.link = ServiceLink{};
  s.link.conn = c;
  s.quietEnd = false;
  s.endReason.clear();
  serviceSend(s, CityHello{kCityClientVersion, 2});
  return c;
}

bool serviceSend(ServiceClient& s, const ByteVec& body) {
  Connection* c = s.link.conn;
  if (!c || !c->connected) return false;
  return cmSend(c, 1, body.data(), body.size()) == 0;
}

void serviceClose(ServiceClient& s, bool keepReconnect) {
  if (!keepReconnect) s.autoReconnect = false;
  if (s.link.conn) s.link.conn->sec.lost = true;
}

bool serviceAnswerChallenge(ServiceClient& s) {
  ServiceLink& l = s.link;
  if (!l.conn || l.serverChallenge.empty() || l.proofSent || l.loginAccepted) return false;
  l.proofSent = serviceSend(
      s, CityClientProof{s.userName, cityProof(l.serverChallenge, s.userName, s.password)});
  return l.proofSent;
}

void serviceLogout(ServiceClient& s) {
  s.autoReconnect = false;
  s.quietEnd = true;
  if (Connection* c = s.link.conn) cmClose(c);  // the termination clears the link
  s.link = ServiceLink{};
}

void serviceDispatch(ServiceClient& s, const std::uint8_t* body, std::size_t n) {
  BufReader r = bufReader(body, n);
  const std::uint16_t code = bufGetInt16(r);
  if (!r.ok) return;
  // A code the table does not give the service, or that no module takes,
  // is ignored.
  const CityMessageDef* def = cityMessage(code, CityDir::kS);
  if (!def) return;
  for (ServiceModule& m : s.modules) {
    if (m.feature != def->feature) continue;
    for (auto& [handled, handler] : m.handlers)
      if (handled == code) {
        handler(s, r);
        return;
      }
  }
}

void serviceTick(ServiceClient& s) {
  for (ServiceModule& m : s.modules)
    if (m.tick) m.tick(s);
  showPendingNotice(s);
  if (s.cm) cmTick(*s.cm);
  if (s.firstLoginPending) {
    s.firstLoginPending = false;
    loginFirstPrompt(s);
  }
  loginWatcher(s);
  loginDeadline(s);
  reconnect(s);
}

}  // namespace nuvro
