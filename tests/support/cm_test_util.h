// Helpers of the connection manager tests: a manager with a manual clock and
// a recorder of everything its handlers see, a loopback link between two
// managers over TCP or UDT, and frame building for raw writes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "tests/support/bound_socket.h"
#include "transport/cm.h"
#include "wire/buf.h"
#include "wire/frame.h"

namespace nuvro::cmtest {

using test::BoundSocket;

struct Message {
  int type;
  std::vector<std::uint8_t> bytes;
};

// Whatever a manager's handlers and callbacks saw; reached through
// ConnectionManager::owner.
struct Closed {
  Connection* conn;
  FrameSecurity sec;  // flags as they were when it closed
};

struct Recorder {
  std::vector<Message> messages;
  std::vector<std::string> boundNames;
  std::vector<Closed> closed;
};

inline Recorder& recorderOf(Connection& c) { return *static_cast<Recorder*>(c.manager->owner); }

template <int Type>
void recordMessage(Connection& c, const std::uint8_t* payload, std::size_t n) {
  recorderOf(c).messages.push_back({Type, std::vector<std::uint8_t>(payload, payload + n)});
}

inline void recordBind(Connection& c, const std::string& name) {
  recorderOf(c).boundNames.push_back(name);
}

inline void recordClose(Connection& c) { recorderOf(c).closed.push_back({&c, c.sec}); }

// Handlers for types 1-4 that record what arrives, with the given limits.
template <typename Target, typename Setter>
void recordTypes1To4(Target& target, Setter set, std::int32_t limit4 = 0) {
  set(target, 1, &recordMessage<1>, 0);
  set(target, 2, &recordMessage<2>, 0);
  set(target, 3, &recordMessage<3>, 0);
  set(target, 4, &recordMessage<4>, limit4);
}

// The recorder and the log outlive the manager: its destructor closes what
// is left, and the close callbacks record into them.
struct Side {
  Side() { m.owner = &rec; }
  ManualClock clock{100000};
  RecordingAlertSink alerts;
  Recorder rec;
  std::ostringstream log;
  ConnectionManager m{alerts, clock};
};

inline std::string transportName(const testing::TestParamInfo<CmTransport>& info) {
  return info.param == CmTransport::Tcp ? "Tcp" : "Udt";
}

// Ticks the managers until `done` holds or `timeoutMs` of real time pass.
inline bool pumpUntil(std::initializer_list<ConnectionManager*> managers,
                      const std::function<bool()>& done, int timeoutMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (ConnectionManager* m : managers) cmTick(*m);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Ticks for a while regardless, to let anything that would arrive arrive.
inline void pumpFor(std::initializer_list<ConnectionManager*> managers, int ms) {
  pumpUntil(
      managers, [] { return false; }, ms);
}

// Writes bytes on the connection's socket, bypassing framing.
inline bool rawWrite(const Connection& c, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    long r;
    if (c.transport == CmTransport::Tcp) {
      r = ::send(c.socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    } else {
      r = UDT::send(c.socket, reinterpret_cast<const char*>(bytes.data() + done),
                    static_cast<int>(bytes.size() - done), 0);
    }
    if (r > 0) done += static_cast<std::size_t>(r);
  }
  return done == bytes.size();
}

inline std::vector<std::uint8_t> prefix(std::uint32_t length) {
  ByteVec b;
  bufPutInt32(b, length);
  return b;
}

inline std::vector<std::uint8_t> helloPayload(std::uint16_t value, const std::string& name) {
  ByteVec b;
  bufPutInt16(b, value);
  bufPutString(b, name);
  return b;
}

// A whole frame (length field included) under `sec`.
inline std::vector<std::uint8_t> frameOf(FrameSecurity sec, int type,
                                         const std::vector<std::uint8_t>& payload) {
  Md5Ctx md5;
  std::vector<std::uint8_t> out;
  frameBuild(sec, md5, static_cast<std::uint8_t>(type), payload.data(), payload.size(), out);
  return out;
}

inline std::vector<std::uint8_t> patterned(std::size_t n, unsigned seed = 1) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace nuvro::cmtest
