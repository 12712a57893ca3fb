#include "view/viewer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "desk/auth.h"
#include "desk/desk_protocol.h"
#include "desk/link.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "transport/cm.h"
#include "view/input.h"

namespace nuvro {

namespace {

ViewerTable* tableOf(const Connection& c) {
  return c.manager ? static_cast<ViewerTable*>(c.manager->owner) : nullptr;
}

void sendControl(ViewerSession& s, const ByteVec& m) {
  if (s.conn) cmSend(s.conn, kDeskFrameControl, m.data(), m.size());
}

void sendCode(ViewerSession& s, DeskMessage code) { sendControl(s, ByteVec{code}); }

void sendByte(ViewerSession& s, DeskMessage code, std::uint8_t b) {
  sendControl(s, ByteVec{code, b});
}

void tell(ViewerTable& t, const std::string& text) {
  if (t.deps.dialogs) t.deps.dialogs->messageBox(text);
}

// The format with its "%s" places filled in order.
std::string withLabel(std::string_view format, const std::string& label,
                      const std::string& more = {}) {
  std::string out;
  const std::string* fills[] = {&label, &more};
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.substr(i, 2) == "%s" && next < 2) {
      out += *fills[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// A host's text goes into a one-line report: bounded, no control characters.
std::string reasonText(std::string text) {
  if (text.size() > kViewCloseReasonMax) text.resize(kViewCloseReasonMax);
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  return text;
}

// What a session that ends without the user asking says, unless a message
// did already: before its window opened as a failed connect (a box; the
// dialog keeps the password), afterwards in Alert Messages.
struct EndNotice {
  std::string text;
  bool box = false;  // a failed connect
};

EndNotice endNotice(const ViewerSession& s) {
  if (s.userEnded || s.endSaid) return {};
  const std::string& label = s.hostLabel.empty() ? s.peerName : s.hostLabel;
  if (!s.viewOpen) {
    if (!s.endProblem.empty()) return {withLabel(kMsgLogInFailedFormat, label, s.endProblem), true};
    const char* format = s.endBadBytes               ? kMsgNotDesktopFormat
                         : s.endLost || s.hostClosed ? kMsgClosedBeforeLogInFormat
                                                     : kMsgNoAnswerBeforeLogInFormat;
    return {withLabel(format, label), true};
  }
  std::string why = !s.endProblem.empty() ? s.endProblem
                    : s.hostClosed        ? kEndHostEnded
                    : s.endLost           ? kEndConnectionClosed
                                          : kEndHostSilent;
  if (s.hostClosed && !s.hostCloseReason.empty()) why += " (" + s.hostCloseReason + ")";
  return {withLabel(kMsgSessionEndedFormat, label, why), false};
}

void showEnd(ViewerTable& t, const EndNotice& e) {
  if (e.text.empty()) return;
  if (e.box) {
    tell(t, e.text);
  } else if (t.deps.alerts) {
    t.deps.alerts->alert(e.text, true);
  }
}

std::string userName(const ViewerTable& t) {
  return t.deps.prefs ? prefsText(*t.deps.prefs, pref::kDesktopUserNameV) : std::string();
}

bool prefOn(const ViewerTable& t, const PrefKey& key) {
  return t.deps.prefs && prefsInt(*t.deps.prefs, key) > 0;
}

void onControlFrame(Connection& c, const std::uint8_t* p, std::size_t n) {
  ViewerTable* t = tableOf(c);
  ViewerSession* s = viewerSessionOf(c);
  if (t && s) viewerControl(*t, *s, p, n);
}

void onScreenFrame(Connection& c, const std::uint8_t* p, std::size_t n) {
  ViewerTable* t = tableOf(c);
  ViewerSession* s = viewerSessionOf(c);
  if (t && s) viewerScreen(*t, *s, p, n);
}

// What the link tells about its end, kept before the record goes: bytes
// that never made a frame of this protocol mean something else answered.
void noteLinkEnd(ViewerSession& s, const Connection& c) {
  const bool badFrame = frameHasError(c.sec);
  if (!s.heardHost && (badFrame || c.connBytesReceived > 0)) s.endBadBytes = true;
  if (c.sec.lost || badFrame) s.endLost = true;
  if (c.sec.sealFailed && s.endProblem.empty()) s.endProblem = kEndSealBroken;
}

// A link that goes (lost, or closed by either side) leaves its session for
// the next poll to free; nothing may touch the record after this.
void onLinkClosed(Connection& c) {
  if (ViewerSession* s = viewerSessionOf(c)) {
    noteLinkEnd(*s, c);
    s->conn = nullptr;
    s->linkEnded = true;
  }
}

void attach(ViewerSession& s, Connection& c) {
  s.conn = &c;
  cmSetHandler(c, kDeskFrameControl, onControlFrame, 0);
  cmSetHandler(c, kDeskFrameScreen, onScreenFrame, 1);
  cmSetOnClose(c, onLinkClosed);
}

void ensureManager(ViewerTable& t) {
  if (t.cm) return;
  t.cm = std::make_unique<ConnectionManager>(
      *t.deps.alerts, t.deps.clock ? *t.deps.clock : realClock(), t.deps.dialogs);
  t.cm->owner = &t;
}

void onReverseBind(Connection& c, const std::string&) {
  ViewerTable* t = tableOf(c);
  ViewerSession* waiting = nullptr;
  if (t)
    for (auto& s : t->slots)
      if (s && s->reverseListening && !s->conn) waiting = s.get();
  if (!waiting) {
    cmScheduleClose(c, 0);
    return;
  }
  attach(*waiting, c);
}

// What this viewer offers a host that marked its challenge.
std::uint8_t offer(const ViewerTable& t, const ViewerSession& s) {
  return deskUpgradesOffered(t.deps.prefs, s.conn && s.conn->relayed);
}

DeskSealKeys sealKeys(const ViewerSession& s) {
  return deskExchangeSealKeys(s.exchange, sharedPasswordFrom(s.password));
}

// We end the link over what arrived: said once the link is closed.
void endOver(ViewerSession& s, std::string why) {
  if (s.endProblem.empty()) s.endProblem = std::move(why);
  if (s.conn) cmScheduleClose(*s.conn, 0);
}

// ---- control messages ----

void onProof(ViewerTable& t, ViewerSession& s, BufReader& r) {
  const std::string received = bufGetString(r);
  if (!r.ok) return;
  const std::string expected =
      s.exchange.active ? deskHostProof(s.exchange, userName(t), sharedPasswordFrom(s.password))
                        : viewerProof(s.ownNonce, userName(t), s.password);
  if (!s.ownNonce.empty() && secretsEqual(received, expected)) {
    s.exchange.hostProof = received;
    sendByte(s, DESK_PROOF_RESULT, 1);
    s.hostVerified = true;
  } else {
    tell(t, kMsgIntercepted);
    s.hostVerified = false;
  }
}

void onOptions(ViewerTable& t, ViewerSession& s, BufReader& r, const std::uint8_t* payload,
               std::size_t n) {
  s.verifyOut = prefOn(t, pref::kVerifyPacketsOut);
  s.verifyIn = prefOn(t, pref::kVerifyPacketsIn);
  s.encryptOut = prefOn(t, pref::kUseEncryptionOut);
  s.encryptIn = prefOn(t, pref::kUseEncryptionIn);
  std::int8_t wish[4];
  for (auto& w : wish) w = static_cast<std::int8_t>(bufGetByte(r));
  if (!r.ok) return;
  // The host's outgoing options are our incoming ones.
  if (wish[0] > 0) s.verifyIn = true;
  if (wish[1] > 0) s.verifyOut = true;
  if (wish[2] > 0) s.encryptIn = true;
  if (wish[3] > 0) s.encryptOut = true;
  if (s.exchange.active) {
    // The upgrades byte must be the offer the host's mark made.
    if (!deskOptionsConfirm(s.exchange, r)) {
      char why[256];
      std::snprintf(why, sizeof why, kEndTamperedFormat, kDeskTamperOptions);
      endOver(s, why);
      return;
    }
    s.exchange.hostOptions.assign(payload, payload + n);
    s.upgrades = s.exchange.ownOffer & s.exchange.peerOffer;
  } else {
    s.upgrades = 0;  // an old host: the plain protocol
  }
  if (bufRemaining(r) == 0 && s.conn) {
    // An older host switches everything at once.
    FrameSecurity& sec = s.conn->sec;
    sec.addDigestOut = s.verifyOut;
    sec.cipherOut = s.encryptOut;
    sec.requireDigestIn = s.verifyIn;
    sec.requireCipherIn = s.encryptIn;
  }
  s.optionsAnswered = true;
}

void onScreenInfo(ViewerTable& t, ViewerSession& s, BufReader& r) {
  if (!s.hostEncrypts) {
    tell(t, kMsgTakenOver);
    return;
  }
  const int w = static_cast<std::int16_t>(bufGetInt16(r));
  const int h = static_cast<std::int16_t>(bufGetInt16(r));
  const std::string system = bufGetString(r);
  if (!r.ok) return;
  const int version = bufRemaining(r) >= 2 ? static_cast<std::int16_t>(bufGetInt16(r)) : 0;
  if (version < 1) {
    tell(t, kMsgUpgradeHost);
    s.endSaid = true;
    if (s.conn) cmScheduleClose(*s.conn, 0);
    return;
  }
  // A size no screen has would only make empty or huge pictures.
  if (w <= 0 || h <= 0) return;
  if (!deskScreenSizeAllowed(w, h)) {
    // Its pictures could take gigabytes: the session ends, saying why.
    const std::string size = std::to_string(w) + " x " + std::to_string(h);
    if (s.viewOpen) {
      s.endProblem = withLabel(kEndScreenTooLargeFormat, size);
    } else {
      tell(t, withLabel(kMsgScreenTooLargeFormat, s.hostLabel.empty() ? s.peerName : s.hostLabel,
                        size));
      s.endSaid = true;
      if (t.deps.ui) t.deps.ui->connectFailed(s);
    }
    if (s.conn) cmScheduleClose(*s.conn, 0);
    return;
  }
  s.remoteWidth = w;
  s.remoteHeight = h;
  if (const DeskOs os = deskOsCode(system); os != kDeskOsUnknown) s.remoteSystem = os;
  if (t.deps.ui) t.deps.ui->connectionStatusHide();
  deskViewFramesCreate(s.frames, w, h);
  if (!viewSelectZoom(s.geo, w, h, s.zoom)) {
    s.zoom = 1;
    viewSelectZoom(s.geo, w, h, 1);
  }
  deskViewFrame(s.frames, s.zoom);  // the picture on display; the others when needed
  const bool first = !s.viewOpen;
  s.viewOpen = true;
  s.screenKnown = true;
  if (t.deps.ui) {
    if (first) {
      t.deps.ui->viewOpen(s);
    } else {
      t.deps.ui->viewRelayout(s);
      t.deps.ui->viewRedrawAll(s);
    }
  }
}

void onInputAck(ViewerTable& t, ViewerSession& s, BufReader& r) {
  const int slot = static_cast<std::int16_t>(bufGetInt16(r));
  ViewerSession* target = &s;
  if (r.ok && s.conn && s.conn->relayed && slot >= 0 && slot < kViewSlotCount &&
      t.slots[static_cast<std::size_t>(slot)])
    target = t.slots[static_cast<std::size_t>(slot)].get();
  viewInputAcked(*target);
}

// ---- the handshake steps of the poll ----

void handshake(ViewerTable& t, ViewerSession& s) {
  if (!s.conn || !s.conn->connected) return;
  if (s.hostVerified && s.loginAccepted && !s.optionsSent) {
    // The upgrades byte only to a host whose log-in offered them too.
    DeskExchange& x = s.exchange;
    x.viewerOptions = deskOptionsRequest(t.deps.prefs, x.active ? x.ownOffer : 0);
    sendControl(s, x.viewerOptions);
    s.optionsSent = true;
  }
  if (s.optionsSent && s.optionsAnswered && !s.optionsApplied) {
    // DESK_KEY_ON still travels under the old key.
    sendCode(s, DESK_PROTECT_ON);
    s.conn->sec.addDigestOut = s.verifyOut;
    s.conn->sec.cipherOut = s.encryptOut;
    sendByte(s, DESK_KEY_ON, 1);
    cmSetSendKey(*s.conn, s.password);
    if (s.upgrades & kDeskUpgradeSealedLink)
      cmSealSending(*s.conn, sealKeys(s).viewerToHost, (s.upgrades & kDeskUpgradeCompact) != 0);
    s.optionsApplied = true;
  }
  if (s.optionsApplied && s.hostEncrypts && s.screenKnown && !s.started) {
    const int slow = t.deps.prefs ? prefsInt(*t.deps.prefs, pref::kSlowOptimization) : 0;
    const int pacing = slow * 2;
    ByteVec m;
    bufPutByte(m, DESK_VIEW_START);
    bufPutInt16(m, 0);
    bufPutInt16(m, 0);
    bufPutInt16(m, 16);
    bufPutInt16(m, static_cast<std::uint16_t>(pacing));
    bufPutString(m, kDeskTagWindows);
    bufPutInt16(m, 2);
    sendControl(s, m);
    s.pacingAnnounced = pacing > 0;
    s.started = true;
    m.clear();
    bufPutByte(m, DESK_SET_COLOUR_MODE);
    bufPutInt16(m, static_cast<std::uint16_t>(s.colourBits));
    bufPutInt16(m, static_cast<std::uint16_t>(s.grey));
    sendControl(s, m);
    s.pointerAllowed = true;
    sendByte(s, DESK_POINTER_TRACK, 1);
  }
}

// Stops the connect in progress; what it made is closed (cmClose cancels a
// dial that is still running).
void dropDial(ViewerTable& t) {
  if (t.dial.conn) cmClose(t.dial.conn);
  t.dial = ViewerDial{};
}

void startDial(ViewerTable& t, CmTransport transport) {
  t.dial.conn = cmDialStart(*t.cm, "communication", t.dial.host, t.dial.port, kViewBufferSize,
                            kViewBufferSize, transport);
}

// A finished connect: its link goes to the session, or the next transport is
// tried; once none is left the application hears of the end.
void dialStep(ViewerTable& t) {
  ViewerDial& d = t.dial;
  if (!d.session || (d.conn && cmDialing(*d.conn))) return;
  Connection* c = std::exchange(d.conn, nullptr);
  if (c && c->connected) {
    attach(*d.session, *c);
  } else {
    if (c) cmClose(c);  // nothing to keep: the session waits without a link
    if (d.tcpNext) {
      d.tcpNext = false;
      startDial(t, CmTransport::Tcp);
      return;
    }
  }
  ViewerSession& s = *d.session;
  d = ViewerDial{};
  if (t.deps.directConnectEnded) t.deps.directConnectEnded(s);
}

void freeSession(ViewerTable& t, int slot) {
  auto& holder = t.slots[static_cast<std::size_t>(slot)];
  if (!holder) return;
  ViewerSession& s = *holder;
  if (t.dial.session == &s) dropDial(t);
  if (s.viewOpen && t.deps.ui) t.deps.ui->viewClose(s);
  if (Connection* c = s.conn) {
    s.conn = nullptr;  // the close callback must not find the session
    cmClose(c);
  }
  if (t.pending == &s) t.pending = nullptr;
  holder.reset();
  if (t.deps.ui) t.deps.ui->desktopsChanged();
}

}  // namespace

ViewerTable::ViewerTable() = default;

ViewerTable::~ViewerTable() {
  for (auto& s : slots)
    if (s) s->conn = nullptr;  // the manager closes the links, unseen
  dial = ViewerDial{};         // and the connect in progress
  cm.reset();
}

void viewerOptionsDefaults(PrefsStore& prefs) {
  static constexpr const PrefKey* kKeys[] = {
      &pref::kSlowOptimization,  &pref::kVerifyPacketsOut,     &pref::kVerifyPacketsIn,
      &pref::kUseEncryptionOut,  &pref::kUseEncryptionIn,      &pref::kPauseDisplay,
      &pref::kShowRemotePointer, &pref::kRedrawFullScreenOnly,
  };
  for (const PrefKey* key : kKeys)
    if (!prefsHas(prefs, *key)) prefsPutInt(prefs, *key, prefKeyIntDefault(*key));
}

std::string viewerProof(std::string_view text, std::string_view user, std::string_view password) {
  return proofText(proofCompute(text, user, sharedPasswordFrom(password)));
}

std::string viewerOwnNonce() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[64] = {};
  asctime_r(&local, when);
  const long ms = static_cast<long>(std::clock() / (CLOCKS_PER_SEC / 1000));
  char count[32];
  std::snprintf(count, sizeof count, "%ld", ms);
  return std::string(when) + count;
}

ViewerSession* viewerSessionOf(const Connection& c) {
  ViewerTable* t = tableOf(c);
  if (!t) return nullptr;
  for (auto& s : t->slots)
    if (s && s->conn == &c) return s.get();
  return nullptr;
}

int viewerSessionCount(const ViewerTable& t) {
  return static_cast<int>(
      std::count_if(t.slots.begin(), t.slots.end(), [](const auto& s) { return s != nullptr; }));
}

int viewerStartDirect(ViewerTable& t, const std::string& password) {
  if (t.pending) freeSession(t, t.pending->slot);
  int slot = 0;
  while (slot < kViewSlotCount && t.slots[static_cast<std::size_t>(slot)]) ++slot;
  if (slot >= kViewSlotCount) return -1;

  auto s = std::make_unique<ViewerSession>();
  s->slot = slot;
  s->password = password.substr(0, kViewPasswordMax);
  ensureManager(t);

  const std::string host = prefsText(*t.deps.prefs, pref::kDefaultDesktop);
  const std::int32_t port = prefsIntOr(*t.deps.prefs, prefKeyName(pref::kDefaultPortV), 0);
  s->hostLabel = (host.empty() ? std::string("localhost") : host) + ":" + std::to_string(port);
  ViewerSession& ref = *s;
  t.slots[static_cast<std::size_t>(slot)] = std::move(s);
  t.pending = &ref;
  // UDT first when enabled, then TCP; the polls carry the connect on.
  if (port > 0 && port <= 65535 && (t.udtEnabled || t.tcpEnabled)) {
    t.dial = ViewerDial{&ref, nullptr, host, static_cast<std::uint16_t>(port), false};
    if (t.udtEnabled) {
      t.dial.tcpNext = t.tcpEnabled;
      startDial(t, CmTransport::Udt);
    } else {
      startDial(t, CmTransport::Tcp);
    }
  }
  if (t.deps.ui) t.deps.ui->desktopsChanged();
  return 1;
}

bool viewerDialing(const ViewerTable& t) { return t.dial.session != nullptr; }

bool viewerCancelDial(ViewerTable& t) {
  ViewerSession* s = t.dial.session;
  if (!s) return false;
  dropDial(t);
  s->userEnded = true;
  freeSession(t, s->slot);
  return true;
}

void viewerWaitDial(ViewerTable& t) {
  while (viewerDialing(t)) {
    viewerPollAll(t);
    if (viewerDialing(t)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool viewerListenReverse(ViewerTable& t, const std::string& hostServiceName) {
  ViewerSession* s = t.pending;
  if (!s || (s->conn && s->conn->connected)) {
    if (t.deps.ui) t.deps.ui->connectionStatusHide();
    return false;
  }
  if (t.deps.shareStopListening) t.deps.shareStopListening();
  if (t.dial.session == s) dropDial(t);
  if (Connection* c = s->conn) {
    s->conn = nullptr;
    cmClose(c);
  }
  ensureManager(t);
  const std::int32_t port = prefsInt(*t.deps.prefs, pref::kReversePort);
  if (port <= 0 || port > 65535) return false;
  cmStopListening(*t.cm);
  const auto p16 = static_cast<std::uint16_t>(port);
  const bool tcp = cmListenTcp(*t.cm, p16);
  ProtocolDef& proto = cmRegisterProtocol(*t.cm, "communication", kViewBufferSize, kViewBufferSize,
                                          onReverseBind, 0);
  cmSetProtocolHandler(proto, kDeskFrameControl, onControlFrame, 0);
  cmSetProtocolHandler(proto, kDeskFrameScreen, onScreenFrame, 1);
  const bool udt = cmListenUdt(*t.cm, p16);
  s->password = prefsText(*t.deps.prefs, pref::kPasswordV).substr(0, kViewPasswordMax);
  s->reverseListening = true;
  if (t.deps.serviceConnectBack) t.deps.serviceConnectBack(hostServiceName, p16);
  return tcp || udt;
}

void viewerControl(ViewerTable& t, ViewerSession& s, const std::uint8_t* p, std::size_t n) {
  s.heardHost = true;  // a frame that passed the checks: the peer speaks this protocol
  BufReader r = bufReader(p, n);
  const std::uint8_t code = bufGetByte(r);
  if (!r.ok) return;
  switch (code) {
    case DESK_FRAME_ACK: {
      const std::uint8_t type = bufGetByte(r);
      if (r.ok && s.conn && type < kCmTypeCount) cmAckSent(*s.conn, type);
      break;
    }
    case DESK_TEXT: {
      const std::string text = bufGetString(r).substr(0, kDeskTextMax);
      if (!r.ok) break;
      tell(t, text);
      // Before the window opens the host's text is the answer to the connect
      // (a host that turns us away says why).
      if (!s.viewOpen) s.endSaid = true;
      break;
    }
    case DESK_CHALLENGE: {
      s.challenge = bufGetString(r).substr(0, 511);
      if (!r.ok) return;
      // A marked challenge gets the protected proof when we offer upgrades
      // too; otherwise, or when no key could be made, the plain one.
      std::optional<std::string> proof;
      if (const std::uint8_t ours = offer(t, s); ours != 0)
        proof = deskViewerProof(s.exchange, s.challenge, ours, userName(t),
                                sharedPasswordFrom(s.password));
      if (!proof) {
        s.exchange = DeskExchange{};
        proof = viewerProof(s.challenge, userName(t), s.password);
      }
      ByteVec m;
      bufPutByte(m, DESK_PROOF);
      bufPutString(m, *proof);
      sendControl(s, m);
      break;
    }
    case DESK_PROOF:
      onProof(t, s, r);
      break;
    case DESK_PROOF_RESULT: {
      const std::uint8_t ok = bufGetByte(r);
      if (!r.ok) return;
      if (ok) {
        s.loginAccepted = true;
        s.ownNonce = viewerOwnNonce();
        // A plain proof travels up to its first zero byte: a host's proof
        // that would be empty or nearly so is too easy to forge, so the
        // clock part counts on until ours is long (as the host does).
        for (int k = 0; k < 256 && !s.exchange.active &&
                        viewerProof(s.ownNonce, userName(t), s.password).size() < 4;
             ++k)
          s.ownNonce = viewerOwnNonce() + std::to_string(k);
        s.exchange.viewerChallenge = s.ownNonce;
        ByteVec m;
        bufPutByte(m, DESK_CHALLENGE);
        bufPutString(m, s.ownNonce);
        sendControl(s, m);
      } else {
        s.badLogin = true;
      }
      break;
    }
    case DESK_KEY_ON: {
      const std::uint8_t on = bufGetByte(r);
      if (!r.ok || !s.conn) return;
      cmSetRecvKey(*s.conn, on ? s.password : std::string());
      s.hostEncrypts = on != 0;
      if (on && (s.upgrades & kDeskUpgradeSealedLink) && !s.conn->sec.sealIn)
        cmSealReceiving(*s.conn, sealKeys(s).hostToViewer, (s.upgrades & kDeskUpgradeCompact) != 0);
      break;
    }
    case DESK_OPTIONS:
      onOptions(t, s, r, p, n);
      break;
    case DESK_PROTECT_ON:
      if (s.conn) {
        s.conn->sec.requireDigestIn = s.verifyIn;
        s.conn->sec.requireCipherIn = s.encryptIn;
      }
      break;
    case DESK_SCREEN_INFO:
      onScreenInfo(t, s, r);
      break;
    case DESK_CLOSE:
      s.hostClosed = true;
      // A host may say why after the code; older ones send the code alone.
      if (bufRemaining(r) > 0) {
        const std::string why = bufGetString(r);
        if (r.ok) s.hostCloseReason = reasonText(why);
      }
      if (s.conn) cmScheduleClose(*s.conn, 0);
      break;
    case DESK_SET_PACING: {
      const std::uint8_t on = bufGetByte(r);
      if (!r.ok) return;
      s.updateWindow = on ? 2 : 0;
      if (s.conn) cmSetSendLimit(*s.conn, kDeskFrameScreen, s.updateWindow);
      break;
    }
    case DESK_POINTER_POS: {
      const int x = static_cast<std::int16_t>(bufGetInt16(r));
      const int y = static_cast<std::int16_t>(bufGetInt16(r));
      if (!r.ok) return;
      s.pointerX = x;
      s.pointerY = y;
      s.pointerMoved = true;
      break;
    }
    case DESK_MONITOR_CHANGED:
      if (t.deps.alerts) t.deps.alerts->alert(kMsgMonitorChanged, true);
      s.endSaid = true;
      break;
    case DESK_IDLE:
      if (t.deps.serviceIdle) t.deps.serviceIdle();
      break;
    case DESK_INPUT_ACK:
      onInputAck(t, s, r);
      break;
    default:
      break;  // DESK_NOP and codes a viewer does not act on
  }
}

void viewerScreen(ViewerTable& t, ViewerSession& s, const std::uint8_t* p, std::size_t n) {
  s.heardHost = true;
  // Ended over what the host sent: the frames still in this read are not
  // worth the work.
  if (!s.endProblem.empty()) return;
  std::span<const std::uint8_t> payload(p, n);
  if (s.upgrades & kDeskUpgradeScreenStream) {
    if (!screenStreamDecode(s.screenStream, payload, kViewBufferSize, s.screenFrame)) {
      // Nothing after a damaged frame can be expanded: the session ends.
      s.endProblem = s.screenStream.error;
      if (s.conn) cmScheduleClose(*s.conn, 0);
      return;
    }
    const std::uint32_t nowMs = t.deps.clock ? t.deps.clock->nowMs() : realClock().nowMs();
    if (!screenStreamBudgetTake(s.screenBudget, n, s.screenFrame.size(), nowMs)) {
      s.endProblem = kEndScreenStreamTooFast;
      if (s.conn) cmScheduleClose(*s.conn, 0);
      return;
    }
    payload = s.screenFrame;
    if (deskCompactScreen(s.upgrades)) {
      if (!screenFrameExpand(payload, s.screenPlace, s.screenExpanded)) {
        // The host is one of ours: a frame it cannot have sent means the
        // two ends no longer agree on the stream.
        s.endProblem = "a screen frame from the host is malformed";
        if (s.conn) cmScheduleClose(*s.conn, 0);
        return;
      }
      payload = s.screenExpanded;
    }
  }
  DeskUpdate update;
  const DeskScreenKind kind = deskScreenFrameParse(payload, update);
  // A paced host counts every screen frame, resets too, against its limit.
  if (s.pacingAnnounced && kind != DeskScreenKind::kMalformed)
    sendByte(s, DESK_FRAME_ACK, kDeskFrameScreen);
  if (kind == DeskScreenKind::kMalformed) return;
  if (kind == DeskScreenKind::kReset) {
    for (auto& fb : s.frames.levels) deskFrameBufferClear(fb);
    if (s.viewOpen && t.deps.ui) t.deps.ui->viewRedrawAll(s);
    return;
  }
  // Acknowledge before decoding: the host times the round trip.
  ByteVec ack;
  bufPutByte(ack, DESK_UPDATE_ACK);
  bufPutInt32(ack, static_cast<std::uint32_t>(n));
  bufPutInt32(ack, update.sendClock);
  bufPutInt32(ack, update.reserved);
  if (s.conn && s.conn->relayed) {
    if (t.deps.serviceUpdateAck) t.deps.serviceUpdateAck(s, ack.data(), ack.size());
  } else {
    sendControl(s, ack);
  }

  DeskFrameBuffer* fb = deskViewFrame(s.frames, update.header.scale);
  if (!fb || update.header.pixelLength == 0) return;
  const DeskDecodeResult res = deskDecodeInto(s.decoder, *fb, update);
  const int zoom = update.header.scale;
  if (zoom != s.zoom || res.changed.empty()) return;
  if (s.viewOpen && t.deps.ui) t.deps.ui->viewDraw(s, res.changed);
  // The pointer is drawn over the picture: draw it again if it was hit.
  const DeskRect& c = res.changed;
  const int px = s.pointerX / zoom, py = s.pointerY / zoom, pz = 20 / zoom;
  if (px < c.x + c.w && c.x < px + pz && py < c.y + c.h && c.y < py + pz) s.pointerMoved = true;
}

void viewerPoll(ViewerTable& t, ViewerSession& s) {
  if (t.pollBusy) return;
  t.pollBusy = true;
  if (s.reverseListening && s.conn) {
    if (t.cm) cmStopListening(*t.cm);
    s.reverseListening = false;
  }
  if (s.pointerMoved && s.pointerAllowed && s.viewOpen) {
    if (t.deps.ui) t.deps.ui->viewPointer(s);
    s.pointerMoved = false;
  }
  handshake(t, s);
  if (s.badLogin) {
    s.badLogin = false;
    s.endSaid = true;
    // The link closes before the box waits for the user.
    if (Connection* c = s.conn) cmClose(c);
    tell(t, kMsgBadLogin);
    if (t.deps.ui) t.deps.ui->loginRejected();
  }
  t.pollBusy = false;
}

void viewerPollAll(ViewerTable& t) {
  if (t.cm) cmTick(*t.cm);
  dialStep(t);
  const bool loggedIn = t.deps.serviceLoggedIn && t.deps.serviceLoggedIn();
  for (int i = 0; i < kViewSlotCount; ++i) {
    ViewerSession* s = t.slots[static_cast<std::size_t>(i)].get();
    if (!s) continue;
    if (s->conn && s->conn->relayed && !loggedIn) {
      s->endLost = true;  // the service that carried it is gone
      cmScheduleClose(*s->conn, 0);
    }
    viewerPoll(t, *s);
    // A vanished or silent host is only flagged by the manager; a frame that
    // failed its checks stops all receiving, so that link is over too.
    if (s->linkEnded || (s->conn && (s->conn->closeRequested || s->conn->lostNotice ||
                                     frameHasError(s->conn->sec)))) {
      if (s->conn) {
        noteLinkEnd(*s, *s->conn);
        // Our sealed link still works the other way: the host hears why.
        if (s->conn->sec.sealFailed) {
          ByteVec m;
          bufPutByte(m, DESK_CLOSE);
          bufPutString(m, kDeskTamperFrame);
          sendControl(*s, m);
        }
      }
      const EndNotice notice = endNotice(*s);
      if (notice.box && t.deps.ui) t.deps.ui->connectFailed(*s);
      // The link closes before a box waits for the user.
      freeSession(t, i);
      showEnd(t, notice);
    }
  }
  if (t.pending && t.pending->conn && t.pending->conn->connected) {
    t.pending->displayName = userName(t);
    t.pending = nullptr;
    if (t.deps.ui) t.deps.ui->desktopsChanged();
  }
}

void viewerClose(ViewerTable& t, int slot) {
  if (slot >= 0 && slot < kViewSlotCount) freeSession(t, slot);
}

void viewerDisconnect(ViewerTable& t, ViewerSession& s) {
  s.userEnded = true;
  if (!s.conn) return;
  if (s.conn->relayed && t.deps.serviceLoggedIn && t.deps.serviceLoggedIn() &&
      t.deps.serviceEndRelay)
    t.deps.serviceEndRelay(s);
  cmScheduleClose(*s.conn, 0);
}

}  // namespace nuvro
