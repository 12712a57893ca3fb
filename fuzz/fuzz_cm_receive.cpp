// Feeds arbitrary bytes through the connection manager's receive path on a
// connection without a socket, as the socket reader would: prefix
// reassembly, the unbound and bound length limits, frame checks, dispatch,
// the hello binding, and handlers that reply or close the connection.
//
// Input: byte 0 selects the setting (bit 0: bind by a valid hello first,
// bit 1: protocol "PortTest" (200/200) instead of "communication"
// (200,000/200,000), bit 2: digests not required, bit 3: cipher not
// required, bit 4: autoClose, bit 5: once bound, sealed frames in the compact
// layout are expected); byte 1 is the size of the pieces the rest is
// fed in (0: all at once). The sweeps run afterwards.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "transport/cm.h"
#include "wire/buf.h"

namespace {

using namespace nuvro;

bool closed = false;

void check(bool ok) {
  if (!ok) std::abort();
}

void onClose(Connection&) { closed = true; }

// Reads the payload as handlers do.
void readAll(Connection&, const std::uint8_t* p, std::size_t n) {
  BufReader r = bufReader(p, n);
  while (bufRemaining(r) > 0) bufGetString(r);
}

// Answers with the payload it got; without a socket nothing leaves.
void echo(Connection& c, const std::uint8_t* p, std::size_t n) { cmSend(&c, 2, p, n); }

void closeSelf(Connection& c, const std::uint8_t*, std::size_t) { cmClose(&c); }

void onBind(Connection& c, const std::string& name) {
  check(c.bound && c.protocolName == name);
  if (name == "PortTest") cmSetHandler(c, 10, &readAll, 0);
}

std::vector<std::uint8_t> helloFrame(const std::string& name) {
  ByteVec payload;
  bufPutInt16(payload, 1);
  bufPutString(payload, name);
  FrameSecurity sec;
  Md5Ctx md5;
  std::vector<std::uint8_t> frame;
  frameBuild(sec, md5, 0, payload.data(), payload.size(), frame);
  return frame;
}

// What must hold between two feeds.
void checkState(const Connection& c) {
  check(c.headerCount >= 0 && c.headerCount <= 4);
  check(c.prefixCount >= 0 && c.prefixCount < static_cast<int>(kFrameCompactPrefixMax));
  check(c.frameReceived <= c.frameLength || c.headerCount < 4);
  if (c.headerCount == 4 && !frameHasError(c.sec)) {
    check(c.frameLength <= (c.bound ? c.maxRecv : kCmUnboundMax));
    check(c.frameLength <= c.recvBuffer.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t piece = data[1];
  data += 2;
  size -= 2;

  RecordingAlertSink alerts;
  ManualClock clock;
  ConnectionManager m(alerts, clock);
  m.autoClose = (mode & 16) != 0;
  ProtocolDef& desk = cmRegisterProtocol(m, "communication", 200000, 200000, &onBind, 0);
  cmSetProtocolHandler(desk, 1, &readAll, 0);
  cmSetProtocolHandler(desk, 2, &echo, 0);
  cmSetProtocolHandler(desk, 3, &closeSelf, 0);
  cmSetProtocolHandler(desk, 4, &readAll, 1);
  cmRegisterProtocol(m, "PortTest", 200, 200, &onBind, 0);

  closed = false;
  Connection* c = cmAddAccepted(m, -1, CmTransport::Tcp);
  cmSetOnClose(*c, &onClose);
  c->sec.requireDigestIn = (mode & 4) == 0;
  c->sec.requireCipherIn = (mode & 8) == 0;
  if (mode & 1) {
    const auto hello = helloFrame((mode & 2) ? "PortTest" : "communication");
    check(cmReceiveBytes(*c, hello.data(), hello.size()) == hello.size());
    check(c->bound);
    if (mode & 32) cmSealReceiving(*c, SealKey{}, true);
  }

  std::size_t at = 0;
  while (at < size && !closed) {
    const std::size_t n = piece == 0 ? size - at : std::min(piece, size - at);
    const std::size_t used = cmReceiveBytes(*c, data + at, n);
    check(used <= n);
    if (closed) break;
    checkState(*c);
    if (used < n) {
      // Only an error flag stops early, and then for good.
      check(frameHasError(c->sec));
      check(cmReceiveBytes(*c, data + at + used, n - used) == 0);
      break;
    }
    at += n;
  }

  cmSweepClosed(m);
  cmSweepDisconnected(m);
  clock.advance(kCmInactivityMs + 1);
  cmSweepIdle(m);
  if (!closed) check(!m.autoClose && c->lostNotice);
  return 0;
}
