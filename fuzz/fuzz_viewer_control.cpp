// Control messages from a host into a viewer session that has a picture
// (remote 320 x 200): a sequence of messages, each a length byte and that
// many bytes. Whatever a host sends, the session keeps a consistent state:
// the picture stays the size the last accepted screen information gave,
// zoom stays 1, 2 or 4, the unanswered mouse count never goes negative, and
// a closing host's reason stays one bounded line.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "base/prefs.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "view/viewer.h"

namespace {

using namespace nuvro;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static PrefsStore prefs;
  static std::ostringstream sink;
  static LoggingDialogs dialogs(sink);
  static RecordingAlertSink alerts;
  ViewerTable table;
  table.deps.prefs = &prefs;
  table.deps.dialogs = &dialogs;
  table.deps.alerts = &alerts;
  table.deps.clock = &realClock();
  ViewerSession s;
  s.remoteWidth = 320;
  s.remoteHeight = 200;
  deskViewFramesCreate(s.frames, 320, 200);
  viewSelectZoom(s.geo, 320, 200, 1);
  s.viewOpen = true;
  s.unackedMouse = 1;

  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t n = data[pos++];
    const std::size_t take = n < size - pos ? n : size - pos;
    viewerControl(table, s, data + pos, take);
    pos += take;
    check(s.unackedMouse >= 0);
    check(s.zoom == 1 || s.zoom == 2 || s.zoom == 4);
    const DeskFrameBuffer* fb = deskViewFrame(s.frames, 1);
    check(fb && fb->width == s.remoteWidth && fb->height == s.remoteHeight);
    check(fb->pixels.size() == static_cast<std::size_t>(fb->width) * fb->height);
    // A host's reason for closing is shown in one line of bounded length.
    check(s.hostCloseReason.size() <= kViewCloseReasonMax);
    for (const char ch : s.hostCloseReason) check(static_cast<unsigned char>(ch) >= 0x20);
  }
  sink.str("");
  return 0;
}
