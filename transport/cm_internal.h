// Pieces shared by the connection manager's source files; not for owners.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

// --- sending (cm_send.cpp) ---
void flush(Connection& c);
void drainQueue(Connection& c);

// --- receiving (cm_recv.cpp) ---
// Up to 20 socket reads, each fed through cmReceiveBytes.
void receiveFromSocket(Connection& c);

}  // namespace nuvro::cm_detail
