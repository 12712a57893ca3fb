// Messages from the service into the client at every stage of the session
// start (the first input byte picks which flags are set): a sequence of
// bodies, each a length byte and that many bytes. Nothing may crash or read
// past a body, and no string the client keeps may be longer than its bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/prefs.h"
#include "city/messages.h"
#include "fuzz/fuzz_check.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "service/service_client.h"

namespace {

using namespace nuvro;

// Answers everything at once, so a prompt never waits.
class Quiet : public ServiceUi {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static PrefsStore prefs;
  static std::ostringstream sink;
  static LoggingDialogs dialogs(sink, kAnswerYes);
  static RecordingAlertSink alerts;
  static ManualClock clock;
  static Quiet ui;
  sink.str({});  // the dialogs log; keep it from growing over a long run
  ServiceClient s;
  s.deps = {&prefs, &alerts, &dialogs, &clock, &ui};
  s.userName = "ann";
  s.password = "secret";
  const std::uint8_t stage = data[0];
  s.link.loginAccepted = stage & 1;
  s.link.creationOnly = stage & 2;
  s.link.clientChallenge = (stage & 4) ? "challenge" : "";
  s.autoReconnect = stage & 8;

  std::size_t pos = 1;
  while (pos < size) {
    const std::size_t n = std::min<std::size_t>(data[pos], size - pos - 1);
    serviceDispatch(s, data + pos + 1, n);
    pos += 1 + n;
  }
  serviceTick(s);  // what the messages left for the tick (notices, prompts)

  check(s.link.serverChallenge.size() <= kServiceChallengeMax);
  check(s.notice.size() <= kCityTextMax);
  check(s.publicAddress.size() <= kCityNameMax);
  check(s.forms.login.userName.size() <= kCityNameMax);

  // The friends list and the conversations keep their bounds.
  const FriendsList& f = s.friends;
  check(f.entries.size() <= kFriendsMax);
  for (const auto& e : f.entries) check(!e.name.empty() && e.name.size() <= kCityNameMax);
  for (const int i : f.shown) check(i >= 0 && static_cast<std::size_t>(i) < f.entries.size());
  check(f.selected >= -1 && f.selected < static_cast<int>(f.shown.size()));
  check(f.banner >= 1 && f.banner <= 4);
  for (int i = 0; i < kImWindowCount; ++i) {
    const ImWindow& w = s.ims.windows[static_cast<std::size_t>(i)];
    if (!w.inUse) continue;
    check(!w.peer.empty() && w.peer.size() <= kCityNameMax);
    check(imFind(s.ims, w.peer) == i);  // one window per peer
    check(imCharacters(w.peerTyping) <= kImInputMax);
    check(w.transcript.size() <= kImTranscriptMax);
  }
  return 0;
}
