// A test viewer that answers the whole handshake by itself, starts the
// stream and decodes and acknowledges every update: a stand-in for the real
// viewer where many viewers must run at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desk/desk_protocol.h"
#include "platform/alert_sink.h"
#include "share/accounts.h"
#include "transport/cm.h"
#include "view/decode.h"

namespace nuvro::test {

// Handlers find this viewer through the manager's owner pointer, which connect sets, so the viewer
// must outlive its connection and stay at the address it had when connect ran.
struct AutoViewer {
  std::string name, password;
  RecordingAlertSink alerts;
  ConnectionManager cm{alerts};
  Connection* conn = nullptr;
  DeskDecoder decoder;
  DeskViewFrames frames;
  // Counts only the updates the decoder reports as applied, not every screen frame received.
  int updates = 0;
  bool sharing = false;
  std::vector<std::string> texts;  // what the host said in DESK_TEXT

  AutoViewer(std::string n, std::string pw) : name(std::move(n)), password(std::move(pw)) {}

  // Both handlers are registered only after the link comes up; a null or unconnected result
  // returns false with no handlers set.
  bool connect(std::uint16_t port) {
    cm.owner = this;
    conn = cmConnect(cm, "communication", "127.0.0.1", port, 200000, 200000, CmTransport::Tcp);
    if (!conn || !conn->connected) return false;
    cmSetHandler(*conn, kDeskFrameControl, onControl, 0);
    cmSetHandler(*conn, kDeskFrameScreen, onScreen, 0);
    return true;
  }

  void send(const ByteVec& m) { cmSend(conn, kDeskFrameControl, m.data(), m.size()); }

  // Reads one code byte, then that code's fields; unknown codes are ignored.
  static void onControl(Connection& c, const std::uint8_t* p, std::size_t n) {
    auto* v = static_cast<AutoViewer*>(c.manager->owner);
    BufReader r = bufReader(p, n);
    const std::uint8_t code = bufGetByte(r);
    ByteVec m;
    switch (code) {
      case DESK_CHALLENGE: {  // prove the password, then ask the host to
        const std::string challenge = bufGetString(r);
        bufPutByte(m, DESK_PROOF);
        bufPutString(m,
                     proofText(proofCompute(challenge, v->name, sharedPasswordFrom(v->password))));
        v->send(m);
        break;
      }
      case DESK_PROOF_RESULT:
        if (bufGetByte(r) == 1) {
          bufPutByte(m, DESK_CHALLENGE);
          bufPutString(m, "viewer");
          v->send(m);
        }
        break;
      // Whatever proof the host sends, the reply always reports success (1).
      case DESK_PROOF:
        v->send(ByteVec{DESK_PROOF_RESULT, 1});
        break;
      case DESK_OPTIONS:
        v->send(ByteVec{DESK_OPTIONS, 1, 1, 1, 1, 1});
        break;
      case DESK_KEY_ON:
        // A zero flag byte sets the receive key to an empty string instead of the password.
        cmSetRecvKey(c, bufGetByte(r) ? v->password : "");
        v->send(ByteVec{DESK_PROTECT_ON});
        // Both replies are sent before the send key switches, so the reply announcing the switch
        // goes out ahead of it.
        v->send(ByteVec{DESK_KEY_ON, 1});
        cmSetSendKey(c, v->password);
        break;
      case DESK_TEXT:
        v->texts.push_back(bufGetString(r));
        break;
      case DESK_SCREEN_INFO: {
        const int w = static_cast<std::int16_t>(bufGetInt16(r));
        const int h = static_cast<std::int16_t>(bufGetInt16(r));
        // The frames are sized before VIEW_START goes out, so screen updates that follow it have
        // buffers to decode into.
        deskViewFramesCreate(v->frames, w, h);
        bufPutByte(m, DESK_VIEW_START);
        bufPutInt16(m, 0);
        bufPutInt16(m, 0);
        bufPutInt16(m, 16);
        bufPutInt16(m, 2);  // paced: every screen frame is acknowledged
        bufPutString(m, "WINDOWS");
        bufPutInt16(m, 2);
        v->send(m);
        v->sharing = true;
        break;
      }
      default:
        break;
    }
  }

  // An update ack goes out only when the decoder asks for one; it carries this frame's byte count
  // n and the decoder's clock fields. The frame ack is sent for every screen frame, applied or
  // not.
  static void onScreen(Connection& c, const std::uint8_t* p, std::size_t n) {
    auto* v = static_cast<AutoViewer*>(c.manager->owner);
    const DeskDecodeResult r = deskDecodeUpdate(v->decoder, v->frames, {p, n});
    if (r.status == DeskDecodeStatus::kApplied) ++v->updates;
    if (r.ack) {
      ByteVec ack;
      bufPutByte(ack, DESK_UPDATE_ACK);
      bufPutInt32(ack, static_cast<std::uint32_t>(n));
      bufPutInt32(ack, r.sendClock);
      bufPutInt32(ack, r.reserved);
      v->send(ack);
    }
    v->send(ByteVec{DESK_FRAME_ACK, kDeskFrameScreen});
  }
};

}  // namespace nuvro::test
