// The connection manager: every peer link (desktop sessions, the port test,
// the service) over TCP or UDT. A manager owns its listeners, a table of named
// protocols and its connections; it binds accepted connections to a protocol
// by their first hello message, frames outgoing messages (PeerFrame), keeps
// one frame in flight per connection and queues small messages behind it,
// reassembles incoming frames and dispatches them by type, sends keep-alives
// and detects dead peers.
//
// Everything is non-blocking and driven by the owner's polls; the only wait
// is the connect of cmConnect (cmDialStart connects without it: a worker
// thread makes the socket and waits for the connect, and cmPoll adopts the
// result on the owner's thread). Owners call, once per tick and in this order:
// cmAccept, cmReceiveUnbound, cmSweepClosed, cmSweepDisconnected,
// cmSweepIdle, cmPoll. All calls for one manager come from one thread at a
// time; the busy flags below keep a step from being re-entered through a
// handler.
//
// Connection records stay valid until they are closed (cmClose, a sweep, or
// cmCloseAll). A record closed while the manager is inside one of its steps
// (for example by a handler) is freed when the outermost step returns, so the
// step never touches freed memory.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "wire/crypto.h"
#include "wire/frame.h"

namespace nuvro {

class AlertSink;
class Dialogs;
struct CmDialJob;
struct Connection;
struct ConnectionManager;
struct UdtClientSocket;

inline constexpr int kCmTypeCount = 250;             // message types 0-249 have handlers
inline constexpr std::uint32_t kCmUnboundMax = 200;  // buffers and frame limit before binding
inline constexpr std::size_t kCmQueueSize = 100000;
inline constexpr std::size_t kCmQueueMaxMessage = 1024;
inline constexpr std::size_t kCmQueueEntryHeader = 6;  // 16-bit type, 32-bit length
inline constexpr int kCmReadsPerCall = 20;
inline constexpr std::uint32_t kCmKeepAliveMs = 15000;
inline constexpr std::uint32_t kCmInactivityMs = 30000;
inline constexpr std::uint32_t kCmConnectWaitMs = 5000;
inline constexpr std::uint32_t kCmUdtConnectGiveUpMs = 2500;
inline constexpr std::size_t kCmProtocolNameMax = 254;
inline constexpr int kCmListenBacklog = 0x7FFFFFFF;
// How often cmAccept asks the UDT listener for a waiting connection.
inline constexpr std::uint32_t kUdtAcceptIntervalMs = 100;
// An accepted link that has not said which protocol it speaks (its hello)
// within this long is closed; so is one that breaks a rule or goes away
// before its hello, since no owner knows of it yet.
inline constexpr std::uint32_t kCmHelloWaitMs = 5000;
// Links waiting for their hello, in all and from one address: past these a
// newly accepted link is closed at once, so a port scan or a flood of idle
// connections cannot use up the descriptors.
inline constexpr std::size_t kCmUnboundLinksMax = 64;
inline constexpr std::size_t kCmUnboundLinksPerAddress = 8;
// After an accept fails for want of descriptors or memory, the listeners
// rest this long (doubling up to the maximum) instead of failing every tick.
inline constexpr std::uint32_t kCmAcceptRestMs = 250;
inline constexpr std::uint32_t kCmAcceptRestMaxMs = 4000;
// TCP connections one cmAccept takes from the backlog at most.
inline constexpr int kCmAcceptsPerCall = 32;

enum class CmTransport : std::uint32_t { Tcp = 0, Udt = 1 };

using CmHandler = void (*)(Connection& conn, const std::uint8_t* payload, std::size_t n);
using CmOnBind = void (*)(Connection& conn, const std::string& protocolName);
using CmOnClose = void (*)(Connection& conn);
// Relayed links (carried by the service connection) hand their messages to
// the service relay through these, with the frame type as cmSend got it (the
// relay owns the mapping onto its relay types); unset, a relayed send fails.
using CmRelaySend = int (*)(Connection& conn, int frameType, const std::uint8_t* bytes,
                            std::size_t n);
using CmRelayCanSend = bool (*)(Connection& conn);

// n - n mod 8 + 25: the stored form of a protocol's maxSend and maxRecv.
inline constexpr std::uint32_t cmRoundMax(std::uint32_t n) { return n - n % 8 + 25; }

struct ProtocolDef {
  std::string name;  // at most 254 characters, matched byte-wise against the hello
  std::uint32_t maxSend = 0;
  std::uint32_t maxRecv = 0;
  std::uint32_t userValue = 0;
  std::array<CmHandler, kCmTypeCount> handlers{};
  std::array<std::int32_t, kCmTypeCount> sendLimits{};
  CmOnBind onBind = nullptr;
};

struct Connection {
  bool relayed = false;  // carried by the service relay: no socket, not in `connections`
  ConnectionManager* manager = nullptr;
  int socket = -1;  // TCP descriptor or UDT socket; -1 when none
  CmTransport transport = CmTransport::Tcp;
  std::string peerUserName;
  std::string peerComputerName;
  std::string peerAddress;  // dotted IPv4 address of an accepted link's peer; empty when unknown
  std::string protocolName;
  std::array<CmHandler, kCmTypeCount> handlers{};
  CmOnClose onClose = nullptr;
  std::array<std::int32_t, kCmTypeCount> sendLimits{};  // 0 or less: unlimited
  bool bound = false;
  bool connected = false;
  bool readable = false;
  bool closeRequested = false;
  std::uint32_t closeDue = 0;
  std::uint32_t lastReceive = 0;
  std::uint32_t lastSend = 0;
  std::uint32_t acceptedAt = 0;  // when an accepted link was accepted (the hello deadline)

  // One outgoing frame; sendBuffer.size() is the frame being sent.
  std::size_t pendingBytes = 0;
  std::size_t pendingOffset = 0;
  std::vector<std::uint8_t> sendBuffer;
  std::size_t sendCapacity = kCmUnboundMax;  // largest frame the send buffer takes
  bool waitWritable = false;

  std::vector<std::uint8_t> recvBuffer;  // one incoming frame body
  std::uint32_t maxSend = kCmUnboundMax;
  std::uint32_t maxRecv = kCmUnboundMax;
  std::uint64_t connBytesReceived = 0;
  std::uint64_t connBytesSent = 0;
  std::array<std::int32_t, kCmTypeCount> sentCount{};  // sent and not yet acknowledged

  // Keys, the four security flags, the receive error flags and `lost` (the
  // peer closed or the link failed; the disconnect sweep acts on it).
  FrameSecurity sec;
  void* sessionLink = nullptr;  // the share host's session (the sharing side of a relay)

  // Messages that arrived while a frame was in flight: entries of a 16-bit
  // type, a 32-bit length (both big-endian) and the bytes. Empty (no queue)
  // until the connection is bound.
  std::vector<std::uint8_t> sendQueue;
  std::size_t queueStart = 0;
  std::size_t queueEnd = 0;

  bool lostNotice = false;  // set instead of closing when the manager's autoClose is off

  std::array<std::uint8_t, 4> header{};  // the length prefix being received
  int headerCount = 0;                   // 4 once the length is known
  int prefixCount = 0;                   // bytes of a compact length prefix read
  std::uint32_t frameLength = 0;
  std::uint32_t frameReceived = 0;

  bool closed = false;  // closed, waiting to be freed at the end of the current step

  // Set while cmDialStart's connect runs (see cmDialing); the worker that
  // makes the socket shares only this record with the manager.
  std::shared_ptr<CmDialJob> dial;
};

inline bool cmLost(const Connection& c) { return c.sec.lost; }

struct ConnectionManager {
  // `alerts` gets the "Alert Messages" texts; `dialogs` (optional) shows the
  // port error when portErrorInMessageBox is set.
  explicit ConnectionManager(AlertSink& alerts, Clock& clock = realClock(),
                             Dialogs* dialogs = nullptr);
  // cmCloseAll: the close callbacks run, so what they touch must outlive it.
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // Newest first; every walk works on a snapshot so a visitor may close any
  // connection.
  std::list<std::unique_ptr<Connection>> connections;
  std::list<std::unique_ptr<ProtocolDef>> protocols;
  std::list<std::unique_ptr<Connection>> relayedConnections;
  Connection* lastCreated = nullptr;

  int tcpListenSocket = -1;
  int udtListenSocket = -1;
  std::chrono::steady_clock::time_point udtAcceptTried;  // when cmAccept last asked libudt
  // The UDP socket under the UDT listener (libudt's own; never closed here)
  // and its receive timeout as libudt set it: libudt's receive thread wakes
  // at that rate even with nothing to do, so while no UDT link exists the
  // timeout is lengthened (cmAccept); a datagram still wakes it at once.
  int udtChannelFd = -1;
  long udtChannelTimeoutUs = 0;
  bool udtChannelResting = false;
  std::uint16_t listenPort = 0;     // TCP listener's port, 0 when not listening
  std::uint16_t udtListenPort = 0;  // UDT listener's port, 0 when not listening
  std::string listenAddressText;

  bool autoClose = false;  // the manager itself closes lost or inactive connections
  std::uint64_t bytesReceived = 0;
  std::uint64_t bytesSent = 0;
  void* owner = nullptr;

  // Accepting rests after a failure for want of resources (see kCmAcceptRestMs).
  std::uint32_t acceptRestUntil = 0;
  std::uint32_t acceptRestMs = 0;    // 0: not resting
  std::uint64_t refusedUnbound = 0;  // accepted links closed at once by the caps above

  bool portError = false;              // set when a listener could not bind
  bool portErrorInMessageBox = false;  // the TCP bind failure as a message box

  AlertSink& alerts;
  Clock& clock;
  Dialogs* dialogs;
  std::ostream* debugLog = nullptr;  // the sweeps' disconnect lines; none when null

  CmRelaySend relaySend = nullptr;
  CmRelayCanSend relayCanSend = nullptr;

  // cmConnect's wait for the connect. A UDT connect gives up earlier: the
  // library abandons a connect after 3 s and must not reach that point (see
  // cm_socket.cpp); on a working link its handshake takes milliseconds.
  std::uint32_t connectWaitMs = kCmConnectWaitMs;
  // The IPv4 address outgoing TCP links are made from, on a computer with
  // more than one; empty: the system's choice.
  std::string localAddress;
  std::uint32_t udtConnectGiveUpMs = kCmUdtConnectGiveUpMs;

  // --- internal state of the steps ---
  Md5Ctx sendMd5{};  // digest scratch of frame building
  Md5Ctx recvMd5{};  // digest scratch of frame checking
  std::atomic<bool> sendBusy{false};
  std::atomic<bool> flushBusy{false};
  std::atomic<bool> drainBusy{false};
  std::atomic<bool> receiveBusy{false};
  std::atomic<bool> pollBusy{false};
  std::atomic<bool> helloBusy{false};
  int stepDepth = 0;
  std::vector<std::unique_ptr<Connection>> closedRecords;
  std::vector<std::uint8_t> readScratch;
  // Every dial started and not yet joined, those cancelled included: a
  // finished one is joined by the next cmPoll, the rest by the destructor.
  std::vector<std::shared_ptr<CmDialJob>> dialJobs;
};

// --- listening and accepting ---
// Opens the TCP listener (port 0: an ephemeral port, read back into listenPort).
bool cmListenTcp(ConnectionManager& m, std::uint16_t port);
bool cmListenUdt(ConnectionManager& m, std::uint16_t port);
bool cmListening(const ConnectionManager& m);
// Closes both listeners; links already made stay.
void cmStopListening(ConnectionManager& m);
// One accept per listener.
void cmAccept(ConnectionManager& m);

// --- protocols and handlers ---
ProtocolDef& cmRegisterProtocol(ConnectionManager& m, const std::string& name,
                                std::uint32_t maxSend, std::uint32_t maxRecv, CmOnBind onBind,
                                std::uint32_t userValue);
void cmSetProtocolHandler(ProtocolDef& p, int type, CmHandler handler, std::int32_t limit);
void cmSetHandler(Connection& c, int type, CmHandler handler, std::int32_t limit);
void cmSetSendLimit(Connection& c, int type, std::int32_t limit);
void cmSetOnClose(Connection& c, CmOnClose onClose);
void cmSetSendKey(Connection& c, const std::string& key);
void cmSetRecvKey(Connection& c, const std::string& key);
// Seals one direction from the next frame on (wire/frame.h), in the compact
// layout when `compact`; it stays sealed for the connection's life.
void cmSealSending(Connection& c, const SealKey& key, bool compact = false);
void cmSealReceiving(Connection& c, const SealKey& key, bool compact = false);

// --- connecting ---
// Opens a bound connection to `host` (empty: this computer) and sends the
// protocol hello. Waits up to 5 s for the connect (UDT: udtConnectGiveUpMs);
// the result may have `connected` 0, and then has no socket left, and is null
// when no socket could be made. For UDT, `ready`
// is a socket from netUdtClientSocket (its ownership passes to the
// connection); without it one is made here.
Connection* cmConnect(ConnectionManager& m, const std::string& protocolName,
                      const std::string& host, std::uint16_t port, std::uint32_t maxSend,
                      std::uint32_t maxRecv, CmTransport transport,
                      const UdtClientSocket* ready = nullptr);

// --- connecting without waiting ---
// cmConnect's work without its wait, for an owner that must go on drawing:
// returns at once with the record made, bound and inserted (never null),
// `connected` 0 and cmDialing true. A worker thread resolves the host, makes
// the socket and connects with cmConnect's limits (TCP: connectWaitMs; UDT:
// the smaller of that and udtConnectGiveUpMs); it touches nothing of the
// manager. cmPoll adopts the result on the owner's thread: the alerts of the
// resolution go to `alerts`, and the connection becomes connected and sends
// the hello, or stays unconnected with no socket, as a failed cmConnect
// leaves it (the owner closes it). cmClose (or cmCloseAll) of a dialing
// connection cancels the dial: the worker stops at once, except inside a
// name lookup, and whatever it made is closed, even when it finishes after
// the cancel; its alerts are dropped. The manager joins every worker, at the
// latest in its destructor.
Connection* cmDialStart(ConnectionManager& m, const std::string& protocolName,
                        const std::string& host, std::uint16_t port, std::uint32_t maxSend,
                        std::uint32_t maxRecv, CmTransport transport);
// True until cmPoll has adopted the dial's result.
bool cmDialing(const Connection& c);
// Adopts the results of finished dials and joins their workers; the last
// thing cmPoll does, so that a new link is first read in the poll after the
// owner saw cmDialing turn false (and set its handlers).
void cmDialStep(ConnectionManager& m);

// --- sending ---
// 0: sent or queued; -1: not connected, too large, or no room (dropped).
int cmSend(Connection* c, int type, const std::uint8_t* bytes, std::size_t n);
bool cmCanSend(const Connection& c, int type);
// Decrements the type's outstanding count (never below 0) and returns it.
std::int32_t cmAckSent(Connection& c, int type);

// --- polling ---
void cmPoll(ConnectionManager& m);
void cmReceiveUnbound(ConnectionManager& m);
void cmSweepClosed(ConnectionManager& m);
void cmSweepDisconnected(ConnectionManager& m);
void cmSweepIdle(ConnectionManager& m);
// All steps of one tick in the owners' order.
void cmTick(ConnectionManager& m);

// --- closing ---
void cmScheduleClose(Connection& c, std::uint32_t delaySeconds);
void cmClose(Connection* c);
void cmCloseAll(ConnectionManager& m);

// --- byte-level entry points, also used without a socket (fuzzing, tests) ---
// The record of an accepted connection around `socket` (-1: none), inserted
// into the manager: connected, unbound, keys "mirth".
Connection* cmAddAccepted(ConnectionManager& m, int socket, CmTransport transport,
                          const std::string& peerAddress = {});
// Feeds received bytes through prefix reassembly, frame checks and dispatch,
// as the socket reader does. Stops early once the connection has an error
// flag or is closed; returns the number of bytes consumed.
std::size_t cmReceiveBytes(Connection& c, const std::uint8_t* data, std::size_t n);

}  // namespace nuvro
