// One viewer's screen stream: carries out what the session asked of the
// update pipeline (start, reset, refresh, colour and scale), and runs the
// update passes over the session's connection.
#pragma once

#include "share/capture.h"
#include "share/host_session.h"

namespace nuvro {

struct HostStream {
  ShareSession* session = nullptr;
  CaptureState capture;
  bool started = false;
};

// One update pass for this viewer: first the session's pending requests,
// then the pass itself (run from every share pump run and host tick).
PassResult hostStreamPass(HostStream& st, ScreenSource& screen, PassCounters& counters,
                          Clock& clock);
// Ends the stream: frees the records and lets go of the screen.
void hostStreamStop(HostStream& st, ScreenSource& screen);

}  // namespace nuvro
