// Sending: one frame in flight per connection, small messages queued behind
// it, flushing as the socket takes bytes, and the per-type outstanding counts.

#include <cstring>

#include "transport/cm.h"
#include "transport/cm_internal.h"

namespace nuvro {

using namespace cm_detail;

namespace {

// Whole frame size, length field included, under the current settings.
std::size_t frameSize(const Connection& c, std::size_t n) {
  return 4 + kFrameHeaderSize + (c.sec.addDigestOut ? kFrameDigestSize : 0) +
         static_cast<std::size_t>(framePaddedSize(n));
}

// A frame larger than the send buffer is refused: a peer with the same limits
// would reject it as too long anyway.
bool fitsSendBuffer(const Connection& c, std::size_t n) {
  return n <= c.sendCapacity && frameSize(c, n) <= c.sendCapacity;
}

void countSent(Connection& c, int type) {
  if (type < kCmTypeCount) ++c.sentCount[type];
}

bool queueEmpty(const Connection& c) { return c.queueStart >= c.queueEnd; }

// Builds the frame into the send buffer as the pending send.
bool startFrame(Connection& c, int type, const std::uint8_t* bytes, std::size_t n) {
  if (!fitsSendBuffer(c, n)) return false;
  if (!frameBuild(c.sec, c.manager->sendMd5, static_cast<std::uint8_t>(type), bytes, n,
                  c.sendBuffer))
    return false;
  c.pendingBytes = c.sendBuffer.size();
  c.pendingOffset = 0;
  return true;
}

bool enqueue(Connection& c, int type, const std::uint8_t* bytes, std::size_t n) {
  if (n > kCmQueueMaxMessage || c.sendQueue.empty() || !fitsSendBuffer(c, n)) return false;
  const std::size_t entry = kCmQueueEntryHeader + n;
  if (c.queueEnd + entry > c.sendQueue.size()) {
    // Move the unsent part to the front.
    std::memmove(c.sendQueue.data(), c.sendQueue.data() + c.queueStart, c.queueEnd - c.queueStart);
    c.queueEnd -= c.queueStart;
    c.queueStart = 0;
  }
  if (c.queueEnd + entry > c.sendQueue.size()) return false;
  std::uint8_t* p = c.sendQueue.data() + c.queueEnd;
  p[0] = static_cast<std::uint8_t>(type >> 8);
  p[1] = static_cast<std::uint8_t>(type);
  p[2] = static_cast<std::uint8_t>(n >> 24);
  p[3] = static_cast<std::uint8_t>(n >> 16);
  p[4] = static_cast<std::uint8_t>(n >> 8);
  p[5] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(p + kCmQueueEntryHeader, bytes, n);
  c.queueEnd += entry;
  return true;
}

}  // namespace

int cmSend(Connection* c, int type, const std::uint8_t* bytes, std::size_t n) {
  if (c == nullptr || c->closed || !c->connected) return -1;
  if (type < 0 || type > 255 || (n > 0 && bytes == nullptr)) return -1;
  ConnectionManager& m = *c->manager;
  if (c->relayed) {
    // The relay hook maps the frame type onto its own message types.
    if (m.relaySend == nullptr) return -1;
    return m.relaySend(*c, type, bytes, n);
  }
  // A send that arrives while another is inside is refused, not reported as
  // sent: the caller keeps the message.
  BusyGuard guard(m.sendBusy);
  if (!guard.held()) return -1;

  if (c->pendingBytes > 0) {
    if (c->waitWritable) checkReadiness({c});  // writable again clears waitWritable
    flush(*c);
  }
  if (c->pendingBytes > 0 || !queueEmpty(*c)) {
    if (!enqueue(*c, type, bytes, n)) return -1;
    countSent(*c, type);
    return 0;
  }
  if (!startFrame(*c, type, bytes, n)) return -1;
  countSent(*c, type);
  flush(*c);
  return 0;
}

void cm_detail::flush(Connection& c) {
  if (c.waitWritable) return;
  ConnectionManager& m = *c.manager;
  BusyGuard guard(m.flushBusy);
  if (!guard.held()) return;
  while (c.connected && !c.closed && c.pendingBytes > 0) {
    c.waitWritable = true;
    const long sent = sockWrite(c, c.sendBuffer.data() + c.pendingOffset, c.pendingBytes);
    if (sent <= 0) {
      // Would block or failed: try again on the next poll.
      c.waitWritable = false;
      return;
    }
    const auto count = static_cast<std::size_t>(sent);
    c.connBytesSent += count;
    m.bytesSent += count;
    c.lastSend = m.clock.nowMs();
    c.pendingOffset += count;
    c.pendingBytes -= count;
    if (c.pendingBytes > 0) return;  // partial: wait until the socket is writable again
    c.waitWritable = false;
  }
}

void cm_detail::drainQueue(Connection& c) {
  while (c.connected && !c.closed && c.pendingBytes == 0 && !queueEmpty(c)) {
    const std::size_t avail = c.queueEnd - c.queueStart;
    const std::uint8_t* p = c.sendQueue.data() + c.queueStart;
    if (avail < kCmQueueEntryHeader) {
      c.queueStart = c.queueEnd;
      break;
    }
    const int type = (p[0] << 8) | p[1];
    const std::size_t n = (std::size_t{p[2]} << 24) | (std::size_t{p[3]} << 16) |
                          (std::size_t{p[4]} << 8) | std::size_t{p[5]};
    if (n > avail - kCmQueueEntryHeader) {
      c.queueStart = c.queueEnd;
      break;
    }
    c.queueStart += kCmQueueEntryHeader + n;
    // Counted when queued. A message that no longer fits (the digest was
    // switched on meanwhile) is dropped.
    if (startFrame(c, type, p + kCmQueueEntryHeader, n)) flush(c);
  }
  if (queueEmpty(c)) c.queueStart = c.queueEnd = 0;
}

bool cmCanSend(const Connection& c, int type) {
  if (c.closed || !c.connected || !c.bound || type < 0 || type > 255) return false;
  if (c.relayed) {
    const ConnectionManager& m = *c.manager;
    if (m.relayCanSend == nullptr || !m.relayCanSend(const_cast<Connection&>(c))) return false;
  } else if (c.pendingBytes > 0) {
    return false;
  }
  if (type >= kCmTypeCount) return true;
  const std::int32_t limit = c.sendLimits[type];
  return limit <= 0 || c.sentCount[type] < limit;
}

std::int32_t cmAckSent(Connection& c, int type) {
  if (type < 0 || type >= kCmTypeCount) return 0;
  // A peer that acknowledges more than was sent must not open the window
  // beyond its limit.
  if (c.sentCount[type] > 0) --c.sentCount[type];
  return c.sentCount[type];
}

}  // namespace nuvro
