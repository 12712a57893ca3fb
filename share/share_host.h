// The desktop host as a whole: the shared connection manager, the table of
// viewer slots with one record always waiting for the next viewer, the
// per-tick driving of every viewer, and the end of a viewer's connection.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guard/address_throttle.h"
#include "guard/failure_pacer.h"
#include "share/host_session.h"
#include "share/host_stream.h"
#include "share/remote_input.h"
#include "share/viewers_form.h"
#include "transport/cm.h"

namespace nuvro {

class Dialogs;
class InputSink;
struct ConnectionManager;

inline constexpr int kShareSlotCount = 10;
// A new record needs a free slot below this: at most eight viewers and the
// waiting record.
inline constexpr int kShareSlotLimit = 9;
inline constexpr std::uint32_t kShareBufferSize = 200000;

inline constexpr const char* kMsgScreenFormatUnsupported =
    "Millions (32-bit and 24-bit), Thousands (16-bit) and 256 colors supported.  Please change "
    "your settings and choose Share again.";
inline constexpr const char* kMsgCouldNotShare =
    "Could not share desktop.  Check your TCP/IP settings and try choosing Share again.";
inline constexpr const char* kMsgReallocFailed =
    "Serious error re-allocating final share for listen.";
inline constexpr const char* kMsgViewerLeftFormat =
    "The remote user has disconnected from you on %s.";
inline constexpr const char* kMsgNoRoomForRelayed =
    "You already have 9 connected viewers.  The current connection attempt cannot be completed.";

// Told to a viewer that is turned away before its log-in (DESK_TEXT).
inline constexpr const char* kMsgViewersFull =
    "This computer already has 8 viewers.  Please try again later.";
inline constexpr const char* kMsgLogInsBusy =
    "This computer is busy with other log-ins.  Please try again in a moment.";
inline constexpr const char* kMsgAddressBlockedFormat =
    "Too many failed log-ins from your address.  Try again in %u seconds.";
inline constexpr const char* kMsgLogInTooSlow = "The log-in took too long.";
inline constexpr const char* kMsgCannotTakeViewer =
    "This computer cannot take a viewer right now.  Please try again later.";
// What the host's user reads in Alert Messages.
inline constexpr const char* kMsgFailedLogInFormat =
    "Failed log-in from %s: no account matches the name and password given (%d of %d before a "
    "wait).";
inline constexpr const char* kMsgBlockedFormat =
    "Log-ins from %s are refused for %u seconds after %d failed attempts.";
inline constexpr const char* kMsgLogInTooSlowFormat =
    "A log-in from %s took longer than %u seconds and was ended.";
inline constexpr const char* kMsgNoProofFormat =
    "A connection from %s sent nothing toward its log-in within %u seconds and was ended.";
inline constexpr const char* kMsgLeftBeforeLogInFormat =
    "A connection from %s ended before logging in.";
// A proof that matches a disabled account names it (the name is otherwise
// not on the wire: a proof only digests it with the password).
inline constexpr const char* kMsgFailedLogInDisabledFormat =
    "Failed log-in from %s: the account \"%s\" is disabled (%d of %d before a wait).";
// A viewer introduced by the service, named by its service user name.
inline constexpr const char* kMsgFailedRelayedLogInFormat =
    "Failed log-in by %s through the service: the one-time password did not match.";
// Why the host ends a viewer's session, after DESK_CLOSE (the viewer shows it).
inline constexpr const char* kCloseReasonDisconnected = "the host's user chose Disconnect";
inline constexpr const char* kCloseReasonStoppedSharing = "the host stopped sharing";

// What keeps strangers from wearing the host down; tests shorten them.
struct ShareHostLimits {
  std::uint32_t logInDeadlineMs = 30000;  // from the hello; keep-alives do not extend it
  // From our DESK_CHALLENGE to the viewer's first DESK_PROOF. A viewer has
  // its password before it dials and answers at once, so an honest proof
  // comes within a round trip or two; 5 s leaves room for a slow or lossy
  // path, while a link that only sends keep-alives gives up its place six
  // times sooner than the whole log-in deadline would make it.
  std::uint32_t proofDeadlineMs = 5000;
  // Links not yet proven, in all and from one source address. With all
  // taken, a link from an address holding fewer than the most takes the
  // place of the oldest link of the address holding the most.
  int maxLoggingIn = 4;
  int maxLoggingInPerAddress = 2;
  ThrottleSettings throttle;  // failed proofs per source address
  // Failed proofs over all addresses: past a few, proofs from addresses that
  // have failed are judged one at a time with a growing delay.
  PacerSettings guessPacing;
};

// One viewer (or the record waiting for the next one).
struct ShareRecord {
  int slot = 0;
  ShareSession session;
  HostStream stream;
  RemoteInput input;
  std::atomic<int> busy{0};  // the host tick is working on it: the pump keeps away
  bool listed = false;       // shown in Connected Viewers (its account is proven)
  bool farewell = false;     // DESK_CLOSE is on its way: the link outlives the record briefly
  std::string peerAddress;   // where the link came from (empty for a relayed one)

  // Admission before the log-in.
  std::uint64_t arrival = 0;  // the order links were bound in: the oldest give way
  bool challenged = false;    // our DESK_CHALLENGE went out, at challengedAt
  std::uint32_t challengedAt = 0;
  bool proofSeen = false;  // the viewer sent a DESK_PROOF (judged or held)
  // The session's own handler of control frames: the host's admission sees
  // each frame first.
  void (*sessionControl)(Connection&, const std::uint8_t*, std::size_t) = nullptr;
  // Control frames held back, oldest first, from a DESK_PROOF that must wait
  // for its turn to be judged.
  std::deque<ByteVec> held;
  std::size_t heldBytes = 0;
  std::uint64_t heldTurn = 0;  // the longest held is judged first
};

struct ShareHost {
  // What the host uses of the application (preferences, accounts, alerts,
  // clock, screen), shared with every viewer's session; set before shareStart.
  HostSessionDeps deps;
  Dialogs* dialogs = nullptr;
  // Where viewers' pointer and keys go (null: input is not injected).
  InputSink* input = nullptr;
  // The Connected Viewers window must be refreshed.
  std::function<void()> viewersChanged;

  std::unique_ptr<ConnectionManager> cm;
  std::array<std::unique_ptr<ShareRecord>, kShareSlotCount> slots;
  int pending = -1;  // the slot waiting for the next viewer
  PassCounters counters;
  std::atomic<bool> pumpInLoop{false};  // the pump is visiting the slots
  bool tickBusy = false;
  std::string addressText;  // "Desktop Address:" while listening

  // Modifier keys held by viewers' key frames: one keyboard for all of them.
  RemoteModifiers modifiers;

  ShareHostLimits limits;
  AddressThrottle throttle{limits.throttle};
  FailurePacer pacer{limits.guessPacing};
  std::uint64_t arrivals = 0;  // links bound so far, and proofs held so far
  std::uint64_t holds = 0;
  std::uint64_t turnedAway = 0;  // links refused before their log-in

  // A viewer introduced by the service: its one-time account and record.
  OneTimeAccount oneTime;
  int relayedSlot = -1;

  ShareHost();
  ~ShareHost();
  ShareHost(const ShareHost&) = delete;
  ShareHost& operator=(const ShareHost&) = delete;
};

bool shareListening(const ShareHost& h);

// Starts sharing (after the window's checks and saves): prepares the waiting
// record and, the first time, creates the connection manager, listens on the
// "defaultport" port over TCP and UDT and registers "communication". Shows
// "Could not share desktop..." when listening fails. Starting twice makes no
// second listener and no second waiting record.
bool shareStart(ShareHost& h);

// The waiting record: its slot, or -1 when no slot below 9 is free or the
// screen format is not supported (then with its message).
int sharePrepare(ShareHost& h);
// Ends a record: its connection, its use of the screen, held buttons; empties
// the slot and refreshes Connected Viewers.
void shareFree(ShareHost& h, int slot);

// GUI tick: handshakes, connection manager, update passes, ended viewers.
void shareHostTick(ShareHost& h);
// Share pump: update passes for every viewer the tick is not working on.
void shareHostPump(ShareHost& h);

// Sets the limits (and a throttle with their settings, forgetting what the
// old one counted). Before shareStart.
void shareSetLimits(ShareHost& h, const ShareHostLimits& limits);

// Marks the viewer of a slot for closing (the Disconnect button).
void shareDisconnect(ShareHost& h, int slot);
// A viewer introduced by the service. What the host hands the service client:
// the remote user, the port, the one-time password and this computer's address.
struct RelayedShareOffer {
  std::string peerName;
  std::uint16_t port = 0;
  std::string password;
  std::string localAddress;
};
// The one-time account replaces the selected one, "reverseport" becomes
// "defaultport", sharing starts if it has not (without the window's checks)
// and a record waits for the viewer. Null, with its message, when there is no
// room for another viewer.
std::optional<RelayedShareOffer> shareRelayedBegin(ShareHost& h, const std::string& peerName,
                                                   std::uint16_t relayId);
// The service reported where the viewer is: dial it for the waiting record.
// On failure the record goes, the account table is restored, and the fresh
// one-time password to hand the service is returned.
std::optional<std::string> shareRelayedDial(ShareHost& h, const std::string& address,
                                            std::uint16_t port, CmTransport transport);

// Ends every viewer and the listeners (shutdown).
void shareStopAll(ShareHost& h);

// Viewers with a proven account, in slot order, as Connected Viewers lists them.
std::vector<ViewerEntry> shareViewerRows(const ShareHost& h);

}  // namespace nuvro
