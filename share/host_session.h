// The host side of one desktop session: the log-in and protection handshake,
// the control dispatcher, and the per-viewer state that the update passes
// read (depth, colour mode, scale, byte window, refresh requests).
//
// The session never touches the screen pipeline directly: what it wants from
// the update passes it leaves as requests on the record (prepareRequested,
// resetRequested, refreshRequested), which the pass consumes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "desk/desk_protocol.h"
#include "desk/link.h"
#include "desk/screen_stream.h"
#include "share/accounts.h"

namespace nuvro {

class AlertSink;
class Clock;
class ScreenSource;
struct Connection;
struct PrefsStore;

inline constexpr std::int32_t kByteWindowStart = 50000;

inline constexpr const char* kMsgHackerHost =
    "It appears the connection to this computer has been taken over by a hacker.\n \t\t\t\t"
    "Please quit NuvroShare and try launching it again.";
inline constexpr const char* kMsgEightBitNoHiRes =
    "This remote display is set to 8-bit color.  Therefor viewing it in Hi-Res doesn't make "
    "sense.  You are still viewing in Medium-Resolution.";
inline constexpr const char* kMsgEightBitNoHiOrFullRes =
    "This remote display is set to 8-bit color.  Therefor viewing it in Hi-Res or Full-Res "
    "doesn't make sense.  You are still viewing in Medium-Resolution.";
inline constexpr const char* kMsgSixteenBitNoFullRes =
    "This remote display is set to 16-bit color.  Therefor viewing it in Full-Res doesn't make "
    "sense.  Your resolution will remain unchanged.";
// This host serves depths 8 and 16 only; a viewer that asks for 24 keeps
// what it has rather than a picture that never comes.
// A log-in or a frame changed on its way (desk/exchange.h); %s is why.
inline constexpr const char* kMsgTamperedToViewerFormat =
    "The host ended the connection: it was changed on its way (%s).  Someone between the two "
    "computers may be tampering with it.";
inline constexpr const char* kMsgTamperedFormat =
    "The connection from %s was changed on its way (%s) and was ended.  Someone between the two "
    "computers may be tampering with it.";
// The reason of the DESK_CLOSE a viewer gets when one of its sealed frames
// did not open here.
inline constexpr const char* kMsgCloseFrameFailed =
    "a frame from this viewer failed the host's check: the link may have been tampered with";
inline constexpr const char* kMsgNoFullRes =
    "This computer does not send Full-Res (24-bit) color.  Your resolution will remain "
    "unchanged.";

// What a session uses of the application; all must outlive the session.
struct ShareSession;

struct HostSessionDeps {
  AccountTable* accounts = nullptr;
  PrefsStore* prefs = nullptr;
  Clock* clock = nullptr;
  AlertSink* alerts = nullptr;
  ScreenSource* screen = nullptr;
  // Input frames of a sharing viewer (remote input injection); optional.
  std::function<void(ShareSession&, const DeskPointer&)> onPointer;
  std::function<void(ShareSession&, const DeskKey&)> onKey;
  // Where the host's pointer is, for pointer tracking; optional.
  std::function<bool(int& x, int& y)> pointerPosition;
  // Viewers connected to this host (the update pass's foreground rule).
  std::function<int()> occupiedSlots;
  // Each checked DESK_PROOF, after the verdict was sent: the host throttles
  // and logs failures per source address. Optional.
  std::function<void(ShareSession&, bool accepted)> onProofChecked;
};

struct HostRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const HostRect&) const = default;
};

struct NegotiatedOptions {
  bool verifyOut = false, verifyIn = false, encryptOut = false, encryptIn = false;
};

struct ShareSession {
  void* owner = nullptr;  // the record that holds this session
  Connection* conn = nullptr;
  HostSessionDeps* deps = nullptr;
  HostAuth auth;

  std::uint32_t boundAt = 0;  // when the link was given to this session (the log-in deadline)

  // Progress flags of the handshake, each step taken once.
  bool challengeSent = false;
  bool hostAccepted = false;  // the viewer accepted our proof
  bool optionsSent = false;
  bool optionsReceived = false;
  bool optionsDeferred = false;  // the received DESK_OPTIONS had the fifth byte
  bool protectionOn = false;     // we sent DESK_PROTECT_ON and switched our outgoing flags
  bool keyOnSent = false;
  bool keyed = false;  // the viewer's DESK_KEY_ON 1 arrived: incoming key is the password
  bool screenInfoSent = false;
  bool sharing = false;  // DESK_VIEW_START accepted
  NegotiatedOptions negotiated;
  std::uint8_t upgrades = 0;    // kDeskUpgrade… bits both sides offered
  std::string viewerChallenge;  // the challenge the viewer sent
  // The link was found changed on its way (kDeskTamper…): the viewer was
  // told, and the host's user is told with the address.
  const char* tampered = nullptr;
  ScreenStreamEncoder screenStream;  // with kDeskUpgradeScreenStream
  ByteVec screenStreamOut;
  ByteVec screenCompact;  // the frame in its compact layout (kDeskUpgradeCompact)
  ScreenFramePlace screenPlace;
  // With compact screen frames the send clock does not travel: when each
  // update in flight was sent, oldest first (acknowledged in that order).
  std::deque<std::uint32_t> sentClocks;

  // What the viewer asked for.
  int maxWidth = 0, maxHeight = 0;
  int areaWidth = 0, areaHeight = 0;  // the shared area: the screen, cut by the maxima
  int screenBytesPerPixel = 0;
  int depth = 16;
  int colourBits = 16;
  bool grey = false;
  int scale = 1;
  int pacing = 0;
  DeskOs os = kDeskOsUnknown;
  int version = 0;
  bool smallTiles = false;  // tiles 41 pixels high
  bool pointerTracking = false;
  int lastPointerX = -1, lastPointerY = -1;  // last DESK_POINTER_POS sent
  std::uint16_t relayId = 0;

  // Byte window of the update passes.
  std::int32_t window = kByteWindowStart;
  std::int64_t bytesInFlight = 0;
  std::int32_t updatesInFlight = 0;

  bool idleSent = false;

  // Requests to the update pass.
  bool prepareRequested = false;  // DESK_VIEW_START: build buffers and tile lists
  bool resetRequested = false;    // forget what the viewer shows and send DESK_RESET
  std::optional<HostRect> refreshRequested;
  bool closeRequested = false;
  bool turnedAway = false;  // the host refused the link and said why (no further log line)
  std::string lastProof;    // the viewer's last DESK_PROOF, for the log of a failure
};

// Starts the host side on a bound viewer connection: installs the handlers of
// frame types 1-3 (type 4 with a send limit of 1) and links the record.
void hostSessionStart(ShareSession& s, Connection& conn, HostSessionDeps& deps);
// The handshake steps whose condition holds now (challenge, options,
// protection and keys, screen information). Called once per tick.
void hostSessionTick(ShareSession& s);
// The control dispatcher of frame type 1.
void hostControl(ShareSession& s, const std::uint8_t* payload, std::size_t n);

// Why the link was found tampered with (kDeskTamper…), or null: a log-in
// changed on its way, or a sealed frame that did not open.
const char* hostSessionTampered(const ShareSession& s);

// Marks the connection for closing (the close sweep ends it).
void hostSessionClose(ShareSession& s);
// Sends a control message that is only a code, or a code and one byte.
void hostSendCode(ShareSession& s, DeskMessage code);
void hostSendByte(ShareSession& s, DeskMessage code, std::uint8_t value);

// Sends DESK_TEXT with the trailing int32 1.
void hostSendText(ShareSession& s, const std::string& text);
// Sends DESK_IDLE once per connection.
void hostSendIdleOnce(ShareSession& s);

// Whether the byte window lets another update be built now.
bool hostWindowOpen(const ShareSession& s);
// Counts one update of `length` payload bytes in flight.
void hostUpdateSent(ShareSession& s, std::size_t length);
// Sends one screen frame (DESK_UPDATE or DESK_RESET), through the link's
// screen stream when it has one, and counts it as an update when `update`.
// False when nothing was sent (no room, or a stream error, which closes the
// session).
bool hostSendScreen(ShareSession& s, std::span<const std::uint8_t> frame, bool update);
// Applies one DESK_UPDATE_ACK: one update and `length` bytes less in flight,
// and the window rule for the round trip `now - echoedClock`.
void hostUpdateAcked(ShareSession& s, std::uint32_t length, std::uint32_t echoedClock,
                     std::uint32_t now);

// DESK_REFRESH rounding and clipping: x and y down to a multiple of 4 (the
// size grows by 4 when they moved), negatives to 0, cut to the shared area.
HostRect hostRefreshRect(int x, int y, int w, int h, int areaWidth, int areaHeight);

}  // namespace nuvro
