// Pieces shared by the connection manager's source files; not for owners.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/cm.h"

namespace nuvro::cm_detail {

// Takes a step's busy flag for its lifetime; a step that cannot take it
// returns without work.
class BusyGuard {
 public:
  explicit BusyGuard(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  ~BusyGuard() {
    if (held_) flag_.store(false);
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

// Marks the manager as inside a step: records closed meanwhile are kept until
// the outermost step ends, so no walk or handler sees freed memory.
class StepScope {
 public:
  explicit StepScope(ConnectionManager& m) : m_(m) { ++m_.stepDepth; }
  ~StepScope();
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;

 private:
  ConnectionManager& m_;
};

// The live direct connections, newest first.
std::vector<Connection*> snapshot(ConnectionManager& m);

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- socket layer (cm_socket.cpp) ---
// Reads up to n bytes: the count (> 0), 0 when the peer closed or the link
// failed (`lost` is set), or -1 when nothing can be read now.
long sockRead(Connection& c, std::uint8_t* buf, std::size_t n);
// Writes up to n bytes: the count (> 0), or -1 when nothing was written.
long sockWrite(Connection& c, const std::uint8_t* buf, std::size_t n);
// Zero-timeout readiness of the given connections: readable -> `readable`,
// writable -> `waitWritable` cleared.
void checkReadiness(const std::vector<Connection*>& conns);
void closeSocket(Connection& c);
void closeListeners(ConnectionManager& m);

// --- connecting (cm_socket.cpp), also run by dial workers (cm_dial.cpp) ---
// Starts a non-blocking connect and waits at most `waitMs` for it; true when
// connected. The wait also ends when `cancel` (may be null) is set; a
// readable `wakeFd` (-1: none) wakes it at once for that.
bool tcpConnect(int fd, const sockaddr_in& peer, std::uint32_t waitMs,
                const std::atomic<bool>* cancel = nullptr, int wakeFd = -1);
bool udtConnect(int sock, const sockaddr_in& peer, std::uint32_t waitMs,
                const std::atomic<bool>* cancel = nullptr);
// Binds a TCP client socket to `localAddress`; false (with the alert posted)
// when that fails.
bool bindLocalAddress(int fd, const std::string& localAddress, AlertSink& alerts);
// A bound outgoing record with cmConnect's buffers, keys and times; not yet
// inserted into the manager.
std::unique_ptr<Connection> newOutgoing(ConnectionManager& m, const std::string& protocolName,
                                        std::uint32_t maxSend, std::uint32_t maxRecv,
                                        CmTransport transport);
// The protocol hello (type 0: 16-bit 1 and the name); it does not count
// against type 0. Sends nothing on an unconnected record.
void sendHello(Connection& c);

// --- dials (cm_dial.cpp) ---
// Stops a dial's worker as soon as it can; what it made is closed.
void dialCancel(CmDialJob& job);
// Cancels and joins every worker and closes what they left (the destructor).
void dialJoinAll(ConnectionManager& m);

// --- sending (cm_send.cpp) ---
void flush(Connection& c);
void drainQueue(Connection& c);

// --- receiving (cm_recv.cpp) ---
// Up to 20 socket reads, each fed through cmReceiveBytes.
void receiveFromSocket(Connection& c);

}  // namespace nuvro::cm_detail
