// The viewer's sessions: up to ten remote desktops at once, each a link to a
// sharing host, its handshake state, its three pictures and its input state.
// The toolkit sees a session only through ViewerUi; everything else here is
// plain data that tests drive without a display.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "desk/exchange.h"
#include "desk/link.h"
#include "desk/screen_stream.h"
#include "view/decode.h"
#include "view/geometry.h"

namespace nuvro {

class AlertSink;
class Clock;
class Dialogs;
struct Connection;
struct ConnectionManager;
struct PrefsStore;

inline constexpr int kViewSlotCount = 10;
inline constexpr std::size_t kViewPasswordMax = 16;
inline constexpr std::uint32_t kViewBufferSize = 200000;

inline constexpr const char* kMsgTenDesktops =
    "You already have 10 desktops being viewed.  The current connection attempt cannot be "
    "completed.";
inline constexpr const char* kMsgCouldNotConnect =
    "Could not connect to desktop.  Check your TCP/IP settings and make sure you have the "
    "correct IP address and port number.";
inline constexpr const char* kMsgEmptyLogin =
    "You Left The Desktop Username And/Or Desktop Passowrd Empty.  Please Supply Both.";
inline constexpr const char* kMsgIntercepted =
    "It appears your connection attempt has been intercepted by a hacker.\n \t\t\t\tPlease quit "
    "NuvroView and try connecting again.";
inline constexpr const char* kMsgTakenOver =
    "It appears your connection has been taken over by a hacker.\n \t\t\t\tPlease quit NuvroView "
    "and try connecting again.";
inline constexpr const char* kMsgUpgradeHost =
    "You need to upgrade the version of NuvroApp on the remote machine before being able to "
    "connect.";
inline constexpr const char* kMsgBadLogin =
    "Invalid Desktop Username or Desktop Password.  Please Re-Enter Desktop Username, Desktop "
    "Password, or both and click Connect again.";
inline constexpr const char* kMsgMonitorChanged =
    "The monitor settings of a remote display have changed.  You will have to re-connect to "
    "continue using it.";
inline constexpr const char* kMsgSimulatedSocket = "Error with simulated client socket";
// A link that ends before the log-in did (message box; %s is HOST:PORT).
inline constexpr const char* kMsgNotDesktopFormat =
    "Could not log in to %s: not a NuvroApp desktop.";
inline constexpr const char* kMsgClosedBeforeLogInFormat =
    "Could not log in to %s: the connection was closed.";
// The link ended over something that went wrong (%s: HOST:PORT, then why).
inline constexpr const char* kMsgLogInFailedFormat = "Could not log in to %s: %s.";
inline constexpr const char* kMsgNoAnswerBeforeLogInFormat =
    "Could not log in to %s: the host did not answer.";
// A session whose window was open ends without the user asking (Alert
// Messages): the host, then one of the reasons below.
inline constexpr const char* kMsgSessionEndedFormat = "The session with %s ended: %s.";
inline constexpr const char* kEndHostEnded = "the host ended the session";
inline constexpr const char* kEndConnectionClosed = "the connection was closed";
inline constexpr const char* kEndHostSilent = "the host stopped answering";
inline constexpr const char* kEndSealBroken =
    "a frame from the host failed its check: the link may have been tampered with";
// The log-in's offers and the options that followed disagree (%s: why).
inline constexpr const char* kEndTamperedFormat =
    "the connection was changed on its way (%s): someone between the two computers may be "
    "tampering with it";
// A host that announces a screen larger than a viewer shows (%s is the
// size, "W x H"), before the window opened (message box; the first %s is
// HOST:PORT) and after (the reason of kMsgSessionEndedFormat).
inline constexpr const char* kMsgScreenTooLargeFormat =
    "Could not log in to %s: the host's screen of %s pixels is larger than this viewer can "
    "show (at most 16384 pixels a side and 67,108,864 pixels in all).";
inline constexpr const char* kEndScreenTooLargeFormat =
    "the host announced a screen of %s pixels, larger than this viewer can show (at most 16384 "
    "pixels a side and 67,108,864 pixels in all)";
inline constexpr const char* kEndScreenStreamTooFast =
    "the host's screen stream expanded faster than a viewer draws (more than 128 MB a second "
    "from next to nothing on the wire); the host may be trying to overload this computer";
// The longest reason a host's DESK_CLOSE may give that is shown.
inline constexpr std::size_t kViewCloseReasonMax = 200;

enum class ViewAutoScroll : int { Scale = 1, Edge = 2, None = 3 };

struct ViewerSession {
  int slot = 0;
  Connection* conn = nullptr;
  // Shown in the view window's title and in Remote Desktops once the link is up.
  std::string displayName;

  int remoteWidth = 0;
  int remoteHeight = 0;
  int remoteSystem = 0;  // DeskOs code
  std::string password;  // at most kViewPasswordMax characters
  std::string challenge;
  std::string ownNonce;

  // Handshake, in the order they normally become true.
  bool hostVerified = false;
  bool loginAccepted = false;
  bool optionsSent = false;
  bool optionsAnswered = false;
  bool optionsApplied = false;
  bool hostEncrypts = false;
  bool screenKnown = false;
  bool started = false;
  bool badLogin = false;

  bool verifyOut = true, verifyIn = true, encryptOut = true, encryptIn = true;
  int updateWindow = 0;          // DESK_SET_PACING: 0 or 2
  bool pacingAnnounced = false;  // our DESK_VIEW_START asked for pacing

  int colourBits = 16;
  int grey = 0;
  int zoom = 1;
  ViewAutoScroll autoScroll = ViewAutoScroll::Edge;

  // Host pointer in full-resolution pixels, and where it was last drawn.
  int pointerX = -100, pointerY = -100;
  int prevPointerX = -100, prevPointerY = -100;
  bool pointerMoved = false;
  bool pointerAllowed = false;

  // Relayed sessions: the host's service name and its slot for us.
  std::string peerName;
  int hostSlot = 0;
  bool reverseListening = false;

  // Mouse and keys.
  int currentButtons = 0;
  int lastSentX = 0, lastSentY = 0, lastSentButtons = 0;
  int unackedMouse = 0;
  std::uint32_t lastMouseSendMs = 0;
  bool mouseEverSent = false;
  std::uint16_t heldModifiers = 0;  // Control/Alt bits last sent with a key

  // Pictures and geometry, from DESK_SCREEN_INFO on.
  DeskDecoder decoder;
  std::uint8_t upgrades = 0;         // kDeskUpgrade… bits both sides offered
  DeskExchange exchange;             // the protected log-in, when the host's challenge was marked
  ScreenStreamDecoder screenStream;  // with kDeskUpgradeScreenStream
  ScreenStreamBudget screenBudget;   // how fast that stream may expand
  ByteVec screenFrame;               // the frame it expanded last
  ByteVec screenExpanded;            // that frame from its compact layout
  ScreenFramePlace screenPlace;
  std::string endProblem;  // we ended the link over what the host sent
  DeskViewFrames frames;
  ViewGeometry geo;
  bool viewOpen = false;
  bool linkEnded = false;  // the link went; the next poll frees the slot
  void* window = nullptr;  // the toolkit's view window, owned by it

  // How the session ends, so the user is told (or not) why.
  std::string hostLabel;        // HOST:PORT as the user gave it
  bool heardHost = false;       // a frame of this protocol arrived
  bool userEnded = false;       // Disconnect or the close box: nothing to say
  bool endSaid = false;         // a message already told why (bad log-in, a host's text)
  bool hostClosed = false;      // the host sent DESK_CLOSE
  std::string hostCloseReason;  // its optional text
  bool endBadBytes = false;     // bytes arrived that are not this protocol's frames
  bool endLost = false;         // the peer closed or the link failed
};

// What the viewer asks of the toolkit. Every call has a do-nothing default
// so a headless run or a test needs to override only what it watches.
class ViewerUi {
 public:
  virtual ~ViewerUi() = default;
  // The pictures exist: make the view window (title, first size, cascade).
  virtual void viewOpen(ViewerSession&) {}
  // Rows of the displayed zoom changed inside `r` (that zoom's pixels).
  virtual void viewDraw(ViewerSession&, const DeskRect&) {}
  // Redraw the whole drawing area (reset, zoom change, scroll).
  virtual void viewRedrawAll(ViewerSession&) {}
  // The host pointer moved: draw it at its new place.
  virtual void viewPointer(ViewerSession&) {}
  // The session goes: free its window.
  virtual void viewClose(ViewerSession&) {}
  // The session's window is the active one (mouse moves count only then).
  virtual bool viewActive(const ViewerSession&) { return true; }
  // The window needs laying out again (zoom change).
  virtual void viewRelayout(ViewerSession&) {}
  // The session's colour mode, zoom or auto scroll changed: every control
  // that shows them (Remote Desktops, the window's toolbar) follows.
  virtual void viewControlsChanged(ViewerSession&) {}
  // The set of sessions changed: refresh the "Remote Desktops" rows.
  virtual void desktopsChanged() {}
  // A failed login cleared the password: focus the dialog's password field.
  virtual void loginRejected() {}
  // The link ended before the log-in did (the text was shown): the dialog
  // gets back the password as the user typed it.
  virtual void connectFailed(ViewerSession&) {}
  // The service's "connecting" window, when there is one.
  virtual void connectionStatusHide() {}
};

struct ViewerDeps {
  PrefsStore* prefs = nullptr;
  Dialogs* dialogs = nullptr;
  AlertSink* alerts = nullptr;
  Clock* clock = nullptr;
  ViewerUi* ui = nullptr;
  // The service, once there is one: whether we are logged in, and what a
  // relayed session or an idle host asks of it. Unset means no service.
  std::function<bool()> serviceLoggedIn;
  std::function<void(ViewerSession&)> serviceEndRelay;
  std::function<void(ViewerSession&, const std::uint8_t*, std::size_t)> serviceUpdateAck;
  std::function<void()> serviceIdle;
  std::function<void(const std::string& hostName, std::uint16_t port)> serviceConnectBack;
  // The share host stops listening before a reverse session listens.
  std::function<void()> shareStopListening;
  // The direct connect of viewerStartDirect ended: the session's link is
  // open, or no transport gave one and the session waits without a link
  // (as the pending session). Not called for a cancelled connect.
  std::function<void(ViewerSession&)> directConnectEnded;
};

// The direct connect in progress: the pending session it is for, the link
// being opened (cmDialStart) and whether TCP is tried when UDT gives none.
struct ViewerDial {
  ViewerSession* session = nullptr;  // null: no connect in progress
  Connection* conn = nullptr;
  std::string host;
  std::uint16_t port = 0;
  bool tcpNext = false;
};

struct ViewerTable {
  ViewerTable();
  ~ViewerTable();
  ViewerTable(const ViewerTable&) = delete;
  ViewerTable& operator=(const ViewerTable&) = delete;

  std::array<std::unique_ptr<ViewerSession>, kViewSlotCount> slots;
  ViewerSession* pending = nullptr;
  std::unique_ptr<ConnectionManager> cm;  // made with the first session
  ViewerDeps deps;
  bool udtEnabled = true;
  bool tcpEnabled = true;
  bool pollBusy = false;
  ViewerDial dial;
};

// The connection options a viewer negotiates with, written with their
// defaults when absent (at start-up).
void viewerOptionsDefaults(PrefsStore& prefs);

// Start a direct session to "defaultdesktop":"defaultportV" (UDT first when
// enabled, then TCP) with `password`. 1 when a session was made, -1 when all
// ten slots are busy. Returns at once: the session is the pending one and its
// link is being opened (viewerDialing) by the polls, each transport within
// cmConnect's limits; deps.directConnectEnded says when that ended. Without a
// usable port or transport no connect starts and the session has no link.
int viewerStartDirect(ViewerTable& t, const std::string& password);
// Whether the connect of viewerStartDirect is still running.
bool viewerDialing(const ViewerTable& t);
// Stops that connect and frees its session without a word; whatever the
// connect made is closed. False when no connect was running.
bool viewerCancelDial(ViewerTable& t);
// Polls (viewerPollAll) until that connect has ended: for callers without a
// tick of their own (tests, benchmarks, tools).
void viewerWaitDial(ViewerTable& t);
// The host connects back to us: after a failed reverse connect, the pending
// session listens on "reverseport" and asks the service to have the host
// dial it. False when there is nothing to listen for or no port to take.
bool viewerListenReverse(ViewerTable& t, const std::string& hostServiceName);

// guiTick's share of the viewer: every session's handshake, lost links,
// the connection manager's work.
void viewerPollAll(ViewerTable& t);
void viewerPoll(ViewerTable& t, ViewerSession& s);
void viewerClose(ViewerTable& t, int slot);
// The user's "Disconnect" or the window's close box.
void viewerDisconnect(ViewerTable& t, ViewerSession& s);

// Frame handlers, installed on each session's link.
void viewerControl(ViewerTable& t, ViewerSession& s, const std::uint8_t* p, std::size_t n);
void viewerScreen(ViewerTable& t, ViewerSession& s, const std::uint8_t* p, std::size_t n);

// The proof of `text`: MD5 over text, user name and the 16-byte password.
std::string viewerProof(std::string_view text, std::string_view user, std::string_view password);
// asctime() of now followed by the processor clock in milliseconds.
std::string viewerOwnNonce();

// The session of a live link, or nullptr.
ViewerSession* viewerSessionOf(const Connection& c);
int viewerSessionCount(const ViewerTable& t);

}  // namespace nuvro
