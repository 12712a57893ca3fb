#include "share/host_session.h"

#include <algorithm>
#include <string_view>

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "desk/link.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "transport/cm.h"

namespace nuvro {

namespace {

std::uint32_t now(const ShareSession& s) { return s.deps->clock ? s.deps->clock->nowMs() : 0; }

// Send times kept for acknowledgements; a viewer that never acknowledges
// loses its round trips, not our memory.
constexpr std::size_t kSentClocksMax = 4096;

ShareSession* sessionOf(Connection& c) { return static_cast<ShareSession*>(c.sessionLink); }

void sendControl(ShareSession& s, const ByteVec& msg) {
  if (s.conn) cmSend(s.conn, kDeskFrameControl, msg.data(), msg.size());
}

// The password as a key text: the 16 bytes up to the first zero byte.
std::string sharedKey(const ShareSession& s) {
  const auto& pw = s.auth.sharedPassword;
  auto end = std::find(pw.begin(), pw.end(), std::uint8_t{0});
  return std::string(pw.begin(), end);
}

bool prefOn(const ShareSession& s, const PrefKey& key) {
  return s.deps->prefs && prefsInt(*s.deps->prefs, key) > 0;
}

// The screen is held open only while viewers are sharing; before that it is
// opened just for the reading.
bool describeScreen(ShareSession& s, ScreenFormat& f) {
  ScreenSource* screen = s.deps->screen;
  if (!screen || !screen->open()) return false;
  const bool ok = screen->describe(f);
  screen->close();
  return ok;
}

// The sealing keys of an upgraded link.
DeskSealKeys sealKeys(const ShareSession& s) {
  return deskExchangeSealKeys(s.auth.exchange, s.auth.sharedPassword);
}

std::string filled(const char* format, std::string_view a, std::string_view b = {}) {
  std::string out;
  std::size_t used = 0;
  for (std::string_view f = format; !f.empty();) {
    const std::size_t at = f.find("%s");
    out += f.substr(0, at);
    if (at == std::string_view::npos) break;
    out += used++ == 0 ? a : b;
    f.remove_prefix(at + 2);
  }
  return out;
}

// The link was changed on its way: the viewer is told why before the link
// ends (the host's user hears of it when the record goes, with the address).
void endTampered(ShareSession& s, const char* why) {
  s.tampered = why;
  hostSendText(s, filled(kMsgTamperedToViewerFormat, why));
  hostSessionClose(s);
}

// Forgets what the viewer shows: the next pass starts over with DESK_RESET.
void requestReset(ShareSession& s) { s.resetRequested = true; }

// --- handlers of one control code each ---

void onProof(ShareSession& s, BufReader& r) {
  const std::string proof = bufGetString(r);
  if (!r.ok) return;
  s.lastProof = proof.substr(0, 64);
  const bool accepted = hostCheckProof(s.auth, *s.deps->accounts, *s.deps->prefs, proof);
  if (s.auth.tampered) {
    endTampered(s, s.auth.tampered);
  } else {
    hostSendByte(s, DESK_PROOF_RESULT, accepted ? 1 : 0);
    if (s.auth.closeRequested) hostSessionClose(s);
  }
  if (s.deps->onProofChecked) s.deps->onProofChecked(s, accepted);
}

void onChallenge(ShareSession& s, BufReader& r) {
  // Challenges are a date and a clock: 511 bytes is plenty.
  const std::string challenge = bufGetString(r).substr(0, 511);
  if (!r.ok) return;
  s.viewerChallenge = challenge;
  auto proof = hostProof(s.auth, challenge);
  if (!proof) return;  // the viewer has not proven itself
  s.auth.exchange.viewerChallenge = challenge.substr(0, challenge.find('\0'));
  s.auth.exchange.hostProof = *proof;
  ByteVec m;
  bufPutByte(m, DESK_PROOF);
  bufPutString(m, *proof);
  sendControl(s, m);
}

void onOptions(ShareSession& s, BufReader& r, const std::uint8_t* payload, std::size_t size) {
  // Signed bytes: only a value above zero asks for protection.
  std::int8_t wish[4];
  for (auto& w : wish) w = static_cast<std::int8_t>(bufGetByte(r));
  if (!r.ok) return;
  const bool deferred = bufRemaining(r) > 0;
  // Each direction is protected when either side asks for it.
  NegotiatedOptions& n = s.negotiated;
  n.verifyOut = prefOn(s, pref::kVerifyPacketsOut) || wish[1] > 0;
  n.verifyIn = prefOn(s, pref::kVerifyPacketsIn) || wish[0] > 0;
  n.encryptOut = prefOn(s, pref::kUseEncryptionOut) || wish[3] > 0;
  n.encryptIn = prefOn(s, pref::kUseEncryptionIn) || wish[2] > 0;
  DeskExchange& x = s.auth.exchange;
  if (x.active) {
    // The upgrades byte must be the offer the viewer's proof covered.
    if (!deskOptionsConfirm(x, r)) {
      endTampered(s, kDeskTamperOptions);
      return;
    }
    x.viewerOptions.assign(payload, payload + size);
    s.upgrades = x.ownOffer & x.peerOffer;
  } else {
    s.upgrades = 0;  // an old viewer, or one that did not answer our mark
  }
  s.optionsReceived = true;
  s.optionsDeferred = deferred;
  if (!deferred && s.conn) {
    FrameSecurity& sec = s.conn->sec;
    sec.addDigestOut = n.verifyOut;
    sec.cipherOut = n.encryptOut;
    sec.requireDigestIn = n.verifyIn;
    sec.requireCipherIn = n.encryptIn;
  }
}

void onProtectOn(ShareSession& s) {
  if (!s.conn || !s.optionsReceived) return;
  s.conn->sec.requireDigestIn = s.negotiated.verifyIn;
  s.conn->sec.requireCipherIn = s.negotiated.encryptIn;
}

void onKeyOn(ShareSession& s, BufReader& r) {
  const std::uint8_t on = bufGetByte(r);
  if (!r.ok || !s.conn) return;
  if (on) {
    cmSetRecvKey(*s.conn, sharedKey(s));
    s.keyed = true;
    if ((s.upgrades & kDeskUpgradeSealedLink) && !s.conn->sec.sealIn)
      cmSealReceiving(*s.conn, sealKeys(s).viewerToHost, (s.upgrades & kDeskUpgradeCompact) != 0);
  } else {
    cmSetRecvKey(*s.conn, "");
    s.keyed = false;
  }
}

void onViewStart(ShareSession& s, BufReader& r) {
  if (!s.keyed) {
    // Only a keyed viewer has proven the password on this very link.
    if (s.deps->alerts) s.deps->alerts->alert(kMsgHackerHost, true);
    return;
  }
  const auto maxW = static_cast<std::int16_t>(bufGetInt16(r));
  const auto maxH = static_cast<std::int16_t>(bufGetInt16(r));
  const auto depth = static_cast<std::int16_t>(bufGetInt16(r));
  const auto pacing = static_cast<std::int16_t>(bufGetInt16(r));
  const std::string tag = bufGetString(r);
  if (!r.ok) return;
  int version = 0;
  if (bufRemaining(r) >= 2) version = static_cast<std::int16_t>(bufGetInt16(r));
  int tileOption = 0;
  if (bufRemaining(r) >= 1) tileOption = bufGetByte(r);

  ScreenFormat f;
  if (!describeScreen(s, f)) return;
  s.screenBytesPerPixel = f.bytesPerPixel;
  s.maxWidth = maxW;
  s.maxHeight = maxH;
  s.areaWidth = (maxW > 0 && maxW < f.width) ? maxW : f.width;
  s.areaHeight = (maxH > 0 && maxH < f.height) ? maxH : f.height;
  if (depth == 8 || depth == 16) s.depth = depth;
  s.colourBits = s.depth;
  s.pacing = std::max<int>(pacing, 0);
  s.os = deskOsCode(tag);
  s.version = version;
  s.smallTiles = tileOption == 1;
  if (s.conn) {
    cmSetSendLimit(*s.conn, kDeskFrameScreen, s.pacing);
    if (s.os == kDeskOsPalm) cmSetSendLimit(*s.conn, 5, 0);
  }
  s.sharing = true;
  s.prepareRequested = true;
}

void onSetDepth(ShareSession& s, BufReader& r) {
  const int d = static_cast<std::int16_t>(bufGetInt16(r));
  if (!r.ok || d == s.depth) return;
  if (d != 8 && d != 16) return;  // no other depth is ever served
  if (d == 16 && s.screenBytesPerPixel == 1) {
    hostSendText(s, kMsgEightBitNoHiRes);
    return;
  }
  s.depth = d;
  requestReset(s);
}

void onSetColourMode(ShareSession& s, BufReader& r) {
  const int bits = static_cast<std::int16_t>(bufGetInt16(r));
  const int grey = static_cast<std::int16_t>(bufGetInt16(r));
  if (!r.ok) return;
  if (bits != 24 && bits != 16 && bits != 8 && bits != 6 && bits != 3 && bits != 1) return;
  if (!(bits <= 7 && s.depth == 8) && bits != s.depth) {
    if ((bits == 16 || bits == 24) && s.screenBytesPerPixel == 1) {
      hostSendText(s, kMsgEightBitNoHiOrFullRes);
      return;
    }
    if (bits == 24 && s.screenBytesPerPixel == 2) {
      hostSendText(s, kMsgSixteenBitNoFullRes);
      return;
    }
    if (bits == 24) {  // no update pass serves depth 24: refuse, keep the mode
      hostSendText(s, kMsgNoFullRes);
      return;
    }
    s.depth = std::max(bits, 8);
    requestReset(s);
  }
  s.colourBits = bits;
  s.grey = grey != 0;
}

void onSetScale(ShareSession& s, BufReader& r) {
  const int scale = bufGetByte(r);
  if (!r.ok || scale == s.scale) return;
  if (scale != 1 && scale != 2 && scale != 4 && scale != 8) return;
  s.scale = scale;
  if (s.os != kDeskOsPalm) requestReset(s);
}

void onRefresh(ShareSession& s, BufReader& r) {
  const int x = static_cast<std::int16_t>(bufGetInt16(r));
  const int y = static_cast<std::int16_t>(bufGetInt16(r));
  const int w = static_cast<std::int16_t>(bufGetInt16(r));
  const int h = static_cast<std::int16_t>(bufGetInt16(r));
  if (!r.ok || !s.sharing) return;
  s.refreshRequested = hostRefreshRect(x, y, w, h, s.areaWidth, s.areaHeight);
}

void onUpdateAck(ShareSession& s, BufReader& r) {
  const std::uint32_t length = bufGetInt32(r);
  std::uint32_t clock = bufGetInt32(r);
  if (!r.ok) return;
  if (deskCompactScreen(s.upgrades)) {
    // The clock did not travel; an acknowledgement of nothing sent counts
    // as an instant round trip.
    clock = now(s);
    if (!s.sentClocks.empty()) {
      clock = s.sentClocks.front();
      s.sentClocks.pop_front();
    }
  }
  hostUpdateAcked(s, length, clock, now(s));
}

// --- the connection's frame handlers ---

void controlHandler(Connection& c, const std::uint8_t* payload, std::size_t n) {
  if (ShareSession* s = sessionOf(c)) hostControl(*s, payload, n);
}

// Input from a viewer that has not proven its account is dropped unanswered.
void pointerHandler(Connection& c, const std::uint8_t* payload, std::size_t n) {
  ShareSession* s = sessionOf(c);
  if (!s || !s->auth.authenticated) return;
  DeskPointer p;
  if (!deskPointerParse({payload, n}, p)) return;
  if (s->sharing && s->deps->onPointer) s->deps->onPointer(*s, p);
  ByteVec m;
  bufPutByte(m, DESK_INPUT_ACK);
  bufPutInt16(m, s->relayId);
  sendControl(*s, m);
}

void keyHandler(Connection& c, const std::uint8_t* payload, std::size_t n) {
  ShareSession* s = sessionOf(c);
  if (!s || !s->auth.authenticated) return;
  DeskKey k;
  if (!deskKeyParse({payload, n}, k)) return;
  if (s->sharing && s->deps->onKey) s->deps->onKey(*s, k);
}

// The manager frees the record after this; the session must not keep it.
void connectionClosed(Connection& c) {
  if (ShareSession* s = sessionOf(c)) {
    if (c.sec.sealFailed && !s->tampered) s->tampered = kDeskTamperFrame;
    s->conn = nullptr;
    s->closeRequested = true;
  }
}

}  // namespace

void hostSessionStart(ShareSession& s, Connection& conn, HostSessionDeps& deps) {
  s.conn = &conn;
  s.deps = &deps;
  s.boundAt = now(s);
  conn.sessionLink = &s;
  cmSetHandler(conn, kDeskFrameControl, controlHandler, 0);
  cmSetHandler(conn, kDeskFramePointer, pointerHandler, 0);
  cmSetHandler(conn, kDeskFrameKey, keyHandler, 0);
  cmSetHandler(conn, kDeskFrameScreen, nullptr, 1);
  cmSetOnClose(conn, connectionClosed);
}

void hostSessionTick(ShareSession& s) {
  if (!s.conn || !s.conn->connected || s.closeRequested) return;

  // Our challenge, as soon as the link is bound.
  if (!s.challengeSent && s.conn->bound) {
    const ShareAccount* selected = accountsSelected(*s.deps->accounts);
    // Offering upgrades, the challenge carries the mark of the protected log-in.
    DeskExchange x;
    const std::uint8_t offer = deskUpgradesOffered(s.deps->prefs, s.conn->relayed);
    const std::string mark = offer != 0 ? deskExchangeMark(x, offer) : std::string();
    hostAuthBegin(s.auth, challengeCreateFor(*s.deps->accounts, *s.deps->clock, mark),
                  selected ? selected->password : std::string(), std::move(x));
    ByteVec m;
    bufPutByte(m, DESK_CHALLENGE);
    bufPutString(m, s.auth.challenge);
    sendControl(s, m);
    s.challengeSent = true;
  }

  // Our connection options, once both sides have proven themselves; the
  // upgrades byte only to a viewer that answered our mark.
  if (!s.optionsSent && s.auth.authenticated && s.hostAccepted) {
    DeskExchange& x = s.auth.exchange;
    x.hostOptions = deskOptionsRequest(s.deps->prefs, x.active ? x.ownOffer : 0);
    sendControl(s, x.hostOptions);
    s.optionsSent = true;
  }

  // Protection, then the key: DESK_KEY_ON still travels under the old key.
  if (!s.protectionOn && s.optionsSent && s.optionsReceived) {
    hostSendCode(s, DESK_PROTECT_ON);
    s.conn->sec.addDigestOut = s.negotiated.verifyOut;
    s.conn->sec.cipherOut = s.negotiated.encryptOut;
    s.protectionOn = true;
    hostSendByte(s, DESK_KEY_ON, 1);
    cmSetSendKey(*s.conn, sharedKey(s));
    if (s.upgrades & kDeskUpgradeSealedLink)
      cmSealSending(*s.conn, sealKeys(s).hostToViewer, (s.upgrades & kDeskUpgradeCompact) != 0);
    s.keyOnSent = true;
  }

  // The screen, once both directions are keyed.
  if (!s.screenInfoSent && s.keyOnSent && s.keyed) {
    ScreenFormat f;
    if (!describeScreen(s, f)) return;
    s.screenBytesPerPixel = f.bytesPerPixel;
    ByteVec m;
    bufPutByte(m, DESK_SCREEN_INFO);
    bufPutInt16(m, static_cast<std::uint16_t>(f.width));
    bufPutInt16(m, static_cast<std::uint16_t>(f.height));
    bufPutString(m, kDeskTagMac9);
    bufPutInt16(m, 1);
    sendControl(s, m);
    s.screenInfoSent = true;
  }
}

namespace {

// Before a viewer has proven its account only the log-in itself is heard:
// anything else a stranger sends is dropped unread.
bool heardBeforeLogIn(std::uint8_t code) {
  return code == DESK_PROOF || code == DESK_NOP || code == DESK_CLOSE || code == DESK_FRAME_ACK;
}

}  // namespace

void hostControl(ShareSession& s, const std::uint8_t* payload, std::size_t n) {
  BufReader r = bufReader(payload, n);
  const std::uint8_t code = bufGetByte(r);
  if (!r.ok) return;
  if (!s.auth.authenticated && !heardBeforeLogIn(code)) return;
  switch (code) {
    case DESK_FRAME_ACK: {
      const std::uint8_t type = bufGetByte(r);
      if (r.ok && s.conn) cmAckSent(*s.conn, type);
      break;
    }
    case DESK_TEXT: {
      const std::string text = bufGetString(r).substr(0, kDeskTextMax);
      if (r.ok && s.deps->alerts) s.deps->alerts->alert(text, true);
      break;
    }
    case DESK_CHALLENGE:
      onChallenge(s, r);
      break;
    case DESK_PROOF:
      onProof(s, r);
      break;
    case DESK_PROOF_RESULT: {
      const std::uint8_t ok = bufGetByte(r);
      if (r.ok && ok == 1 && s.auth.authenticated) s.hostAccepted = true;
      break;
    }
    case DESK_KEY_ON:
      onKeyOn(s, r);
      break;
    case DESK_OPTIONS:
      onOptions(s, r, payload, n);
      break;
    case DESK_VIEW_START:
      onViewStart(s, r);
      break;
    case DESK_SET_DEPTH:
      onSetDepth(s, r);
      break;
    case DESK_REFRESH:
      onRefresh(s, r);
      break;
    case DESK_SET_SCALE:
      onSetScale(s, r);
      break;
    case DESK_SET_PACING: {
      const std::uint8_t on = bufGetByte(r);
      if (r.ok && s.conn) cmSetSendLimit(*s.conn, kDeskFrameScreen, on ? 2 : 0);
      break;
    }
    case DESK_CLOSE: {
      // A viewer whose check of our frames failed says so.
      if (bufRemaining(r) > 0 && bufGetString(r) == kDeskTamperFrame && r.ok)
        s.tampered = kDeskTamperFrame;
      hostSessionClose(s);
      break;
    }
    case DESK_SET_COLOUR_MODE:
      onSetColourMode(s, r);
      break;
    case DESK_PROTECT_ON:
      onProtectOn(s);
      break;
    case DESK_POINTER_TRACK: {
      const std::uint8_t on = bufGetByte(r);
      if (r.ok) s.pointerTracking = on != 0;
      break;
    }
    case DESK_UPDATE_ACK:
      onUpdateAck(s, r);
      break;
    default:
      break;  // DESK_NOP and codes not in the table
  }
}

bool hostSendScreen(ShareSession& s, std::span<const std::uint8_t> frame, bool update) {
  if (!s.conn) return false;
  if (s.upgrades & kDeskUpgradeScreenStream) {
    if (!screenStreamEncoderStarted(s.screenStream) &&
        !screenStreamEncoderStart(s.screenStream,
                                  screenStreamWindowLog(s.areaWidth, s.areaHeight))) {
      hostSessionClose(s);
      return false;
    }
    if (deskCompactScreen(s.upgrades)) {
      if (!screenFrameCompact(frame, s.screenPlace, s.screenCompact)) {
        if (s.deps->alerts)
          s.deps->alerts->alert("A screen frame had no compact form; the viewer's session ends.",
                                false);
        hostSessionClose(s);
        return false;
      }
      frame = s.screenCompact;
    }
    if (!screenStreamEncode(s.screenStream, frame, s.screenStreamOut)) {
      // The viewer cannot follow a stream with a gap: the session ends.
      if (s.deps->alerts)
        s.deps->alerts->alert("The screen stream to a viewer failed; its session ends.", false);
      hostSessionClose(s);
      return false;
    }
    frame = s.screenStreamOut;
  }
  if (cmSend(s.conn, kDeskFrameScreen, frame.data(), frame.size()) != 0) return false;
  if (update) {
    hostUpdateSent(s, frame.size());
    if (deskCompactScreen(s.upgrades)) {
      if (s.sentClocks.size() >= kSentClocksMax) s.sentClocks.pop_front();
      s.sentClocks.push_back(now(s));
    }
  }
  return true;
}

const char* hostSessionTampered(const ShareSession& s) {
  if (s.tampered) return s.tampered;
  return s.conn && s.conn->sec.sealFailed ? kDeskTamperFrame : nullptr;
}

void hostSessionClose(ShareSession& s) {
  s.closeRequested = true;
  if (s.conn) cmScheduleClose(*s.conn, 0);
}

void hostSendCode(ShareSession& s, DeskMessage code) {
  ByteVec m;
  bufPutByte(m, code);
  sendControl(s, m);
}

void hostSendByte(ShareSession& s, DeskMessage code, std::uint8_t value) {
  ByteVec m;
  bufPutByte(m, code);
  bufPutByte(m, value);
  sendControl(s, m);
}

void hostSendText(ShareSession& s, const std::string& text) {
  ByteVec m;
  bufPutByte(m, DESK_TEXT);
  bufPutString(m, text);
  bufPutInt32(m, 1);
  sendControl(s, m);
}

void hostSendIdleOnce(ShareSession& s) {
  if (s.idleSent) return;
  hostSendByte(s, DESK_IDLE, 0);
  s.idleSent = true;
}

bool hostWindowOpen(const ShareSession& s) { return s.version < 2 || s.bytesInFlight <= s.window; }

void hostUpdateSent(ShareSession& s, std::size_t length) {
  ++s.updatesInFlight;
  s.bytesInFlight += static_cast<std::int64_t>(length);
}

void hostUpdateAcked(ShareSession& s, std::uint32_t length, std::uint32_t echoedClock,
                     std::uint32_t now) {
  s.updatesInFlight = std::max(s.updatesInFlight - 1, 0);
  s.bytesInFlight = std::max<std::int64_t>(s.bytesInFlight - length, 0);
  const std::uint32_t rtt = msSince(now, echoedClock);
  if (rtt < 250 && s.window < 400000)
    s.window += 2000;
  else if (rtt < 500 && s.window < 100000)
    s.window += 1000;
  else if (rtt > 1000 && s.window > 10000)
    s.window -= 5000;
}

HostRect hostRefreshRect(int x, int y, int w, int h, int areaWidth, int areaHeight) {
  auto roundDown = [](int& pos, int& size) {
    const int rounded = pos >= 0 ? pos / 4 * 4 : -((-pos + 3) / 4 * 4);
    if (rounded != pos) size += 4;
    pos = std::max(rounded, 0);
  };
  roundDown(x, w);
  roundDown(y, h);
  w = std::clamp(w, 0, std::max(areaWidth - x, 0));
  h = std::clamp(h, 0, std::max(areaHeight - y, 0));
  return {x, y, w, h};
}

}  // namespace nuvro
