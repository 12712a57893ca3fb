/*
 * Keeps one viewer's capture pipeline in step with its session. Each pass first acts on the
 * session's pending requests in a fixed order: prepare (restart capture at the session's size and
 * tile height), mode sync, reset, then refresh. It then hands captureUpdatePass a SessionLink that
 * routes sends, polls and close checks back onto the session's connection. The `started` flag
 * records whether captureStart succeeded; passes do nothing until it is true, and hostStreamStop
 * clears it so a later prepare starts afresh.
 */
#include "share/host_stream.h"

#include "desk/link.h"
#include "transport/cm.h"

namespace nuvro {

namespace {

// The update pass's view of a viewer connection.
class SessionLink : public UpdateLink {
 public:
  explicit SessionLink(ShareSession& s) : s_(s) {}

  // A missing connection counts as no room on the screen lane, so the pass stops sending.
  bool canSendScreen() override { return s_.conn && cmCanSend(*s_.conn, kDeskFrameScreen); }
  bool windowExceeded() override { return !hostWindowOpen(s_); }
  void poll() override {
    if (s_.conn) cmPoll(*s_.conn->manager);
  }
  bool closing() override { return !s_.conn || s_.closeRequested || s_.conn->closeRequested; }

  // Sends DESK_POINTER_POS only when tracking is on, the control lane has room and the position
  // differs from the last one sent. The stored position changes only when cmSend returns 0, so a
  // failed send is tried again on the next poll.
  void pollPointer() override {
    if (!s_.pointerTracking || !s_.conn || !s_.deps->pointerPosition) return;
    if (!cmCanSend(*s_.conn, kDeskFrameControl)) return;
    int x = 0, y = 0;
    if (!s_.deps->pointerPosition(x, y) || (x == s_.lastPointerX && y == s_.lastPointerY)) return;
    ByteVec m;
    bufPutByte(m, DESK_POINTER_POS);
    bufPutInt16(m, static_cast<std::uint16_t>(x));
    bufPutInt16(m, static_cast<std::uint16_t>(y));
    if (cmSend(s_.conn, kDeskFrameControl, m.data(), m.size()) == 0) {
      s_.lastPointerX = x;
      s_.lastPointerY = y;
    }
  }

  void sendUpdate(std::span<const std::uint8_t> payload) override {
    hostSendScreen(s_, payload, true);
  }
  void sendIdle() override { hostSendIdleOnce(s_); }
  void sendMonitorChangedAndClose() override {
    hostSendCode(s_, DESK_MONITOR_CHANGED);
    hostSessionClose(s_);
  }
  bool hostForeground() override { return false; }
  // With no slot count offered by the session, one occupied slot is assumed.
  int occupiedSlots() override { return s_.deps->occupiedSlots ? s_.deps->occupiedSlots() : 1; }

 private:
  ShareSession& s_;
};

// Colour, depth and scale as the session negotiated them.
void syncMode(HostStream& st) {
  const ShareSession& s = *st.session;
  st.capture.depth = s.depth;
  captureSetScale(st.capture, s.scale);
  st.capture.mode.bits = s.colourBits;
  st.capture.mode.grey = s.grey;
  st.capture.storedStreams = (s.upgrades & kDeskUpgradeScreenStream) != 0;
}

}  // namespace

PassResult hostStreamPass(HostStream& st, ScreenSource& screen, PassCounters& counters,
                          Clock& clock) {
  ShareSession& s = *st.session;
  if (!s.conn || s.closeRequested) return {};

  if (s.prepareRequested) {
    s.prepareRequested = false;
    // A repeated prepare request stops the running capture before starting it again with the
    // session's current size and tile height.
    if (st.started) captureStop(st.capture, screen);
    st.capture.palm = s.os == kDeskOsPalm;
    st.started = captureStart(st.capture, screen, s.maxWidth, s.maxHeight,
                              s.smallTiles ? kHandheldTileHeight : kTileSize);
    if (!st.started) {
      hostSessionClose(s);  // no screen to share
      return {};
    }
  }
  if (!st.started) return {};
  // Runs on every pass, so a depth, scale or colour change the session made takes effect on the
  // next update.
  syncMode(st);

  // A cleared record must reach the viewer as DESK_RESET before any update
  // drawn on the cleared picture; it counts against the screen lane's limit.
  if (s.resetRequested) {
    // Returns blocked with resetRequested still set, so the reset is tried again on a later pass
    // before any update is drawn.
    if (!cmCanSend(*s.conn, kDeskFrameScreen)) return {PassEnd::kBlocked, 0};
    captureClearRecord(st.capture);
    ByteVec reset;
    deskResetBuild(reset);
    hostSendScreen(s, reset, false);
    s.resetRequested = false;
  }
  if (s.refreshRequested) {
    const HostRect r = *s.refreshRequested;
    // The request is taken off the session before it is applied, so each refresh is handled once.
    s.refreshRequested.reset();
    captureRefresh(st.capture, r.x, r.y, r.w, r.h);
  }

  SessionLink link(s);
  return captureUpdatePass(st.capture, screen, link, counters, clock);
}

void hostStreamStop(HostStream& st, ScreenSource& screen) {
  if (st.started) captureStop(st.capture, screen);
  st.started = false;
}

}  // namespace nuvro
