// Control, pointer and key frames from a viewer, at every stage of the
// handshake, into the host session. Nothing may crash, read past a payload,
// leave the session in an impossible state, or let a viewer that has not
// logged in reach the user.
#include <cstddef>
#include <cstdint>

#include "base/prefs.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "share/host_session.h"
#include "tests/support/memory_screen.h"
#include "transport/cm.h"

using namespace nuvro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  RecordingAlertSink alerts;
  ManualClock clock;
  PrefsStore prefs;
  AccountTable accounts;
  accounts.loaded = true;
  accounts.accounts = {{"ann", "secret", false, false}};
  // Screens of 1 to 4 bytes per pixel: the colour messages depend on it.
  // Built once: its picture is never read here, and making it costs more than a run.
  static test::MemoryScreen screen(1024, 768, 4);
  screen.f.bytesPerPixel = 1 + data[0] % 4;
  HostSessionDeps deps;
  deps.accounts = &accounts;
  deps.prefs = &prefs;
  deps.clock = &clock;
  deps.alerts = &alerts;
  deps.screen = &screen;

  ShareSession s;  // outlives the manager, whose close callbacks reach it
  ConnectionManager cm(alerts, clock);
  Connection* conn = cmAddAccepted(cm, -1, CmTransport::Tcp);
  hostSessionStart(s, *conn, deps);
  // The first byte picks how far the handshake got.
  const std::uint8_t stage = data[1];
  s.auth.authenticated = stage & 1;
  s.keyed = stage & 2;
  s.sharing = stage & 4;
  s.version = (stage & 8) ? 2 : 0;
  if (stage & 16) {
    // Our challenge offered the protected log-in: its proofs are read too.
    DeskExchange x;
    const std::string mark = deskExchangeMark(x, kDeskUpgradesBuilt);
    hostAuthBegin(s.auth, "Sun Dec 13 22:34:35 2026\n1" + mark, "secret", std::move(x));
    s.auth.authenticated = stage & 1;
  }

  // The rest: frames of [lane byte][length byte][payload].
  std::size_t pos = 2;
  while (pos + 2 <= size) {
    const std::uint8_t lane = data[pos] % 4;
    const std::size_t n = std::min<std::size_t>(data[pos + 1], size - pos - 2);
    const std::uint8_t* payload = data + pos + 2;
    if (lane == 0 || lane == 1)
      hostControl(s, payload, n);
    else if (conn->handlers[lane])
      conn->handlers[lane](*conn, payload, n);
    pos += 2 + n;
  }

  // No pass serves any other depth, so none may be set.
  if (s.depth != 8 && s.depth != 16) __builtin_trap();
  // A stranger reaches nothing the user reads, and no text is longer than
  // a peer may make it.
  if (!s.auth.authenticated && !(stage & 1) && !alerts.entries().empty()) __builtin_trap();
  for (const auto& e : alerts.entries())
    if (e.text.size() > kDeskTextMax && e.text != kMsgHackerHost) __builtin_trap();
  if (s.bytesInFlight < 0 || s.updatesInFlight < 0) __builtin_trap();
  if (s.refreshRequested) {
    const HostRect& r = *s.refreshRequested;
    if (r.x < 0 || r.y < 0 || r.w < 0 || r.h < 0) __builtin_trap();
  }
  return 0;
}
