// What a share host needs around it in tests: preferences with one account
// ("ann", "secret"), alerts, scripted dialogs, and a free port.
#pragma once

#include "base/prefs.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "share/share_host.h"
#include "transport/cm.h"

namespace nuvro::test {

// A port that is free for TCP right now (and so, very likely, for UDT).
inline std::uint16_t freePort() {
  RecordingAlertSink a;
  ConnectionManager probe(a);
  return cmListenTcp(probe, 0) ? probe.listenPort : 0;
}

struct ShareHostEnv {
  PrefsStore prefs;
  AccountTable accounts;
  RecordingAlertSink alerts;
  ScriptedDialogs dialogs;

  ShareHostEnv() {
    accounts.loaded = true;
    accounts.accounts = {{"ann", "secret", false, false}};
  }

  // Points `host` at this environment and at `screen`.
  void wire(ShareHost& host, ScreenSource& screen) {
    host.deps.prefs = &prefs;
    host.deps.accounts = &accounts;
    host.deps.alerts = &alerts;
    host.deps.clock = &realClock();
    host.deps.screen = &screen;
    host.dialogs = &dialogs;
  }
};

}  // namespace nuvro::test
