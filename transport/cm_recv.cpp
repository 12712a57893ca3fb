// Receiving: length-prefix reassembly, frame checks, dispatch by type, the
// hello that binds an accepted connection to a protocol, and the poll steps.

#include <algorithm>
#include <cstring>

#include "transport/cm.h"
#include "transport/cm_internal.h"
#include "wire/buf.h"

namespace nuvro {

using namespace cm_detail;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Every message of an unbound connection comes here. A payload of the 16-bit
// value 1 and the name of a registered protocol binds the connection to it;
// anything else is ignored and the connection stays unbound.
void helloHandler(Connection& c, const std::uint8_t* payload, std::size_t n) {
  ConnectionManager& m = *c.manager;
  BusyGuard guard(m.helloBusy);
  if (!guard.held()) return;
  BufReader r = bufReader(payload, n);
  const std::uint16_t value = bufGetInt16(r);
  const std::string name = bufGetString(r);
  if (!r.ok || value != 1) return;
  const auto it = std::find_if(m.protocols.begin(), m.protocols.end(),
                               [&](const auto& p) { return p->name == name; });
  if (it == m.protocols.end()) return;
  const ProtocolDef& p = **it;

  c.protocolName = name;
  c.handlers = p.handlers;
  c.sendLimits = p.sendLimits;
  c.maxSend = p.maxSend;
  c.maxRecv = p.maxRecv;
  // A frame still in flight keeps its bytes; only the limit grows.
  c.sendCapacity = std::size_t{p.maxSend} + 4;
  c.recvBuffer.assign(std::size_t{p.maxRecv} + 4, 0);  // `payload` is not used after this
  c.sendQueue.assign(kCmQueueSize, 0);
  c.queueStart = c.queueEnd = 0;
  c.lastReceive = c.lastSend = m.clock.nowMs();
  c.bound = true;
  if (p.onBind != nullptr) p.onBind(c, name);
}

void dispatch(Connection& c, const FrameView& v) {
  if (v.type >= kCmTypeCount) return;  // 250-255: accepted and ignored
  if (!c.bound) {
    helloHandler(c, v.payload, v.n);
  } else if (CmHandler h = c.handlers[v.type]) {
    h(c, v.payload, v.n);
  }
}

bool receiving(const Connection& c) { return !c.closed && !frameHasError(c.sec); }

}  // namespace

std::size_t cmReceiveBytes(Connection& c, const std::uint8_t* data, std::size_t n) {
  ConnectionManager& m = *c.manager;
  StepScope scope(m);
  std::size_t used = 0;
  while (used < n && receiving(c)) {
    if (c.headerCount < 4) {
      if (c.sec.sealIn && c.sec.sealCompactIn) {
        // The compact prefix: a byte at a time until its last.
        if (c.prefixCount == 0) c.frameLength = 0;
        const int more = frameCompactPrefixStep(c.frameLength, c.prefixCount, data[used++]);
        if (more < 0) {
          c.prefixCount = 0;
          c.sec.frameMalformed = true;
          c.sec.lost = true;
          break;
        }
        if (more > 0) continue;
        c.prefixCount = 0;
        c.headerCount = 4;
      } else {
        const std::size_t take = std::min<std::size_t>(4 - c.headerCount, n - used);
        std::memcpy(c.header.data() + c.headerCount, data + used, take);
        used += take;
        c.headerCount += static_cast<int>(take);
        if (c.headerCount < 4) break;
        c.frameLength = (std::uint32_t{c.header[0]} << 24) | (std::uint32_t{c.header[1]} << 16) |
                        (std::uint32_t{c.header[2]} << 8) | std::uint32_t{c.header[3]};
      }
      c.frameReceived = 0;
      if (!c.bound && c.frameLength > kCmUnboundMax) {
        c.sec.frameTooLong = true;
        cmScheduleClose(c, 0);
        break;
      }
      if (c.bound && c.frameLength > c.maxRecv) {
        c.sec.frameTooLong = true;
        c.sec.lost = true;
        break;
      }
      if (c.recvBuffer.size() < c.frameLength) c.recvBuffer.resize(c.frameLength);
    }
    const std::size_t take = std::min<std::size_t>(c.frameLength - c.frameReceived, n - used);
    if (take > 0) std::memcpy(c.recvBuffer.data() + c.frameReceived, data + used, take);
    used += take;
    c.frameReceived += static_cast<std::uint32_t>(take);
    if (c.frameReceived < c.frameLength) break;

    const std::uint32_t length = c.frameLength;
    c.headerCount = 0;
    c.frameReceived = 0;
    FrameView v;
    if (!frameOpen(c.sec, m.recvMd5, c.recvBuffer.data(), length, v)) break;
    dispatch(c, v);
  }
  return used;
}

void cm_detail::receiveFromSocket(Connection& c) {
  ConnectionManager& m = *c.manager;
  if (m.readScratch.size() < kReadChunk) m.readScratch.resize(kReadChunk);
  for (int reads = 0; reads < kCmReadsPerCall; ++reads) {
    const long got = sockRead(c, m.readScratch.data(), m.readScratch.size());
    if (got <= 0) return;  // would block, or the peer closed (`lost` is set)
    const auto count = static_cast<std::size_t>(got);
    c.connBytesReceived += count;
    m.bytesReceived += count;
    c.lastReceive = m.clock.nowMs();
    cmReceiveBytes(c, m.readScratch.data(), count);
    if (!receiving(c)) return;
  }
  c.readable = true;  // stopped at the read limit: read on at the next poll
}

namespace {

// The receive step over the connections of one kind (bound or not).
void receiveStep(ConnectionManager& m, bool bound) {
  BusyGuard guard(m.receiveBusy);
  if (!guard.held()) return;
  for (Connection* c : snapshot(m)) {
    if (c->bound != bound || !c->readable || !receiving(*c) || !c->connected || c->sec.lost)
      continue;
    c->readable = false;
    receiveFromSocket(*c);
  }
}

}  // namespace

void cmPoll(ConnectionManager& m) {
  BusyGuard guard(m.pollBusy);
  if (!guard.held()) return;
  StepScope scope(m);
  const std::vector<Connection*> all = snapshot(m);
  checkReadiness(all);
  for (Connection* c : all) {
    if (!c->closed) flush(*c);
  }
  {
    BusyGuard drain(m.drainBusy);
    if (drain.held()) {
      for (Connection* c : all) {
        if (!c->closed) drainQueue(*c);
      }
    }
  }
  receiveStep(m, true);
  // Last: the owner learns that a dial ended (cmDialing) only after this
  // poll and installs its handlers then. Read in the same poll, a frame the
  // peer sent at once (a host's challenge) would find none and be lost.
  cmDialStep(m);
}

void cmReceiveUnbound(ConnectionManager& m) {
  StepScope scope(m);
  std::vector<Connection*> unbound;
  for (Connection* c : snapshot(m)) {
    if (!c->bound) unbound.push_back(c);
  }
  if (unbound.empty()) return;
  checkReadiness(unbound);
  receiveStep(m, false);
}

}  // namespace nuvro
