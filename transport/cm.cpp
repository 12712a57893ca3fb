// The connection manager's records and their lifecycle: the manager, the
// protocol table, per-connection settings, closing and the three sweeps.
// Sockets are in cm_socket.cpp, sending in cm_send.cpp, receiving and the
// poll steps in cm_recv.cpp.

#include "transport/cm.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ostream>

#include "transport/cm_internal.h"
#include "transport/udt_support.h"

namespace nuvro {

using namespace cm_detail;

// ---------------------------------------------------------------- internals

StepScope::~StepScope() {
  if (--m_.stepDepth == 0) m_.closedRecords.clear();
}

std::vector<Connection*> cm_detail::snapshot(ConnectionManager& m) {
  std::vector<Connection*> out;
  out.reserve(m.connections.size());
  for (const auto& c : m.connections) out.push_back(c.get());
  return out;
}

std::string cm_detail::formatText(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// ---------------------------------------------------------------- the manager

ConnectionManager::ConnectionManager(AlertSink& alertSink, Clock& clk, Dialogs* dlg)
    : alerts(alertSink), clock(clk), dialogs(dlg) {
  // The socket libraries: POSIX sockets need no start-up; UDT once per process.
  udtStartup();
}

ConnectionManager::~ConnectionManager() {
  cmCloseAll(*this);
  dialJoinAll(*this);
}

ProtocolDef& cmRegisterProtocol(ConnectionManager& m, const std::string& name,
                                std::uint32_t maxSend, std::uint32_t maxRecv, CmOnBind onBind,
                                std::uint32_t userValue) {
  const std::string key = name.substr(0, std::min(kCmProtocolNameMax, name.find('\0')));
  auto it = std::find_if(m.protocols.begin(), m.protocols.end(),
                         [&](const auto& p) { return p->name == key; });
  // Registering a name again updates it: a second record of the same name
  // could never be found by a hello.
  if (it == m.protocols.end()) {
    m.protocols.push_back(std::make_unique<ProtocolDef>());
    it = std::prev(m.protocols.end());
  }
  ProtocolDef& p = **it;
  p.name = key;
  p.maxSend = cmRoundMax(maxSend);
  p.maxRecv = cmRoundMax(maxRecv);
  p.onBind = onBind;
  p.userValue = userValue;
  return p;
}

void cmSetProtocolHandler(ProtocolDef& p, int type, CmHandler handler, std::int32_t limit) {
  if (type < 0 || type >= kCmTypeCount) return;
  p.handlers[type] = handler;
  p.sendLimits[type] = limit;
}

void cmSetHandler(Connection& c, int type, CmHandler handler, std::int32_t limit) {
  if (type < 0 || type >= kCmTypeCount) return;
  c.handlers[type] = handler;
  c.sendLimits[type] = limit;
}

void cmSetSendLimit(Connection& c, int type, std::int32_t limit) {
  if (type < 0 || type >= kCmTypeCount) return;
  c.sendLimits[type] = limit;
}

void cmSetOnClose(Connection& c, CmOnClose onClose) { c.onClose = onClose; }

void cmSetSendKey(Connection& c, const std::string& key) { frameSetKey(c.sec.sendKey, key); }

void cmSetRecvKey(Connection& c, const std::string& key) { frameSetKey(c.sec.recvKey, key); }

void cmSealSending(Connection& c, const SealKey& key, bool compact) {
  c.sec.sealSendKey = key;
  c.sec.sealOut = true;
  c.sec.sealCompactOut = compact;
}

void cmSealReceiving(Connection& c, const SealKey& key, bool compact) {
  c.sec.sealRecvKey = key;
  c.sec.sealIn = true;
  c.sec.sealCompactIn = compact;
}

// ---------------------------------------------------------------- closing

void cmScheduleClose(Connection& c, std::uint32_t delaySeconds) {
  c.closeRequested = true;
  c.closeDue = c.manager->clock.nowMs() + delaySeconds * 1000;
}

void cmClose(Connection* c) {
  if (c == nullptr || c->closed) return;
  ConnectionManager& m = *c->manager;
  c->closed = true;
  c->connected = false;
  if (m.lastCreated == c) m.lastCreated = nullptr;
  // A dial still running stops; its worker is joined by a later poll.
  if (c->dial) {
    dialCancel(*c->dial);
    c->dial.reset();
  }

  auto& list = c->relayed ? m.relayedConnections : m.connections;
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == c; });
  std::unique_ptr<Connection> record;
  if (it != list.end()) {
    record = std::move(*it);
    list.erase(it);
  }
  if (!c->relayed) closeSocket(*c);
  if (c->onClose != nullptr) c->onClose(*c);
  // Inside a step the record may still be on a walk's list or under a
  // handler: free it when the step ends.
  if (record && m.stepDepth > 0) m.closedRecords.push_back(std::move(record));
}

void cmCloseAll(ConnectionManager& m) {
  StepScope scope(m);
  closeListeners(m);
  for (Connection* c : snapshot(m)) cmClose(c);
  std::vector<Connection*> relayed;
  for (const auto& c : m.relayedConnections) relayed.push_back(c.get());
  for (Connection* c : relayed) cmClose(c);
  m.lastCreated = nullptr;
}

// ---------------------------------------------------------------- sweeps

namespace {

// A lost or silent link: the manager closes it itself when autoClose is on,
// otherwise it leaves a notice for the owner. A link that never said its
// hello has no owner to notice: it is always closed here.
void dropLink(Connection& c, const char* reason) {
  ConnectionManager& m = *c.manager;
  if (!m.autoClose && c.bound) {
    c.lostNotice = true;
    return;
  }
  if (m.debugLog != nullptr) {
    *m.debugLog << c.peerUserName;
    if (!c.peerComputerName.empty()) *m.debugLog << "'s Computer - " << c.peerComputerName;
    *m.debugLog << reason;
  }
  cmClose(&c);
}

bool reached(std::uint32_t now, std::uint32_t due) {
  return static_cast<std::int32_t>(now - due) >= 0;
}

}  // namespace

void cmSweepClosed(ConnectionManager& m) {
  StepScope scope(m);
  const std::uint32_t now = m.clock.nowMs();
  for (Connection* c : snapshot(m)) {
    if (!c->closed && c->closeRequested && (c->closeDue == 0 || reached(now, c->closeDue)))
      cmClose(c);
  }
}

void cmSweepDisconnected(ConnectionManager& m) {
  StepScope scope(m);
  const std::uint32_t now = m.clock.nowMs();
  for (Connection* c : snapshot(m)) {
    if (c->closed) continue;
    if (c->sec.lost) {
      dropLink(*c, " disconnected.\n");
    } else if (!c->bound &&
               (frameHasError(c->sec) || msSince(now, c->acceptedAt) > kCmHelloWaitMs)) {
      // A bad frame before the hello, or no hello in time.
      cmClose(c);
    }
  }
}

void cmSweepIdle(ConnectionManager& m) {
  StepScope scope(m);
  for (Connection* c : snapshot(m)) {
    if (c->closed) continue;
    const std::uint32_t now = m.clock.nowMs();
    // Bytes still waiting to go out will tell the peer we are alive; a
    // keep-alive queued behind them would only pile up while the peer stalls.
    if (msSince(now, c->lastSend) > kCmKeepAliveMs && c->pendingBytes == 0 &&
        c->queueStart >= c->queueEnd) {
      const std::uint8_t zero = 0;
      cmSend(c, 0, &zero, 1);
    }
    if (!c->closed && msSince(now, c->lastReceive) > kCmInactivityMs)
      dropLink(*c, " disconnected because of inactivity.\n");
  }
}

void cmTick(ConnectionManager& m) {
  cmAccept(m);
  cmReceiveUnbound(m);
  cmSweepClosed(m);
  cmSweepDisconnected(m);
  cmSweepIdle(m);
  cmPoll(m);
}

}  // namespace nuvro
