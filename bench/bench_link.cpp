// Loopback throughput of one connection-manager link, over TCP and over UDT,
// with digest and cipher on and off, beside raw socket throughput on the same
// machine (plain TCP and UDT send/recv loops, UDT with the manager's
// options; the receiver blocking in recv, or polling as the manager does).
//
// Messages of 16 KiB; one iteration moves 4 MiB and waits until all of it
// has arrived. The receiving side runs on its own thread in every case.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/alert_sink.h"
#include "transport/cm.h"
#include "transport/udt_support.h"

namespace nuvro {
namespace {

constexpr std::size_t kMessage = 16 * 1024;
constexpr std::size_t kPerIteration = 4 * 1024 * 1024;

std::atomic<std::uint64_t> received{0};

void countBytes(Connection&, const std::uint8_t*, std::size_t n) { received.fetch_add(n); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

constexpr auto kNap = std::chrono::microseconds(50);

void waitFor(std::uint64_t total) {
  while (received.load() < total) std::this_thread::sleep_for(kNap);
}

// Polls the sending manager until its frame in flight is out.
void flushPending(ConnectionManager& m, Connection* c) {
  while (c->pendingBytes > 0) {
    const std::size_t before = c->pendingBytes;
    cmPoll(m);
    if (c->pendingBytes == before) std::this_thread::sleep_for(kNap);
  }
}

// Packets the UDT sender had to send again: with the small UDP buffers of
// the manager's options, losses (and the window cuts they cause) set the pace.
void reportUdtLoss(benchmark::State& state, int sock) {
  UDT::TRACEINFO perf{};
  if (UDT::perfmon(sock, &perf) != UDT::ERROR)
    state.counters["resent"] = static_cast<double>(perf.pktRetransTotal);
}

// ---------------------------------------------------------------- manager link

void BM_ManagerLink(benchmark::State& state) {
  const auto transport = static_cast<CmTransport>(state.range(0));
  const bool secure = state.range(1) != 0;
  RecordingAlertSink alerts;
  ConnectionManager server(alerts), client(alerts);
  ProtocolDef& p = cmRegisterProtocol(server, "communication", 200000, 200000, nullptr, 0);
  cmSetProtocolHandler(p, 1, &countBytes, 0);
  const bool listening =
      transport == CmTransport::Udt ? cmListenUdt(server, 0) : cmListenTcp(server, 0);
  const std::uint16_t port =
      transport == CmTransport::Udt ? server.udtListenPort : server.listenPort;
  Connection* c =
      listening ? cmConnect(client, "communication", "127.0.0.1", port, 200000, 200000, transport)
                : nullptr;
  if (c == nullptr || !c->connected) {
    state.SkipWithError("no link");
    return;
  }
  while (server.connections.empty() || !server.connections.front()->bound) {
    cmTick(server);
    cmTick(client);
  }
  for (Connection* conn : {c, server.connections.front().get()}) {
    conn->sec.addDigestOut = conn->sec.cipherOut = secure;
    conn->sec.requireDigestIn = conn->sec.requireCipherIn = secure;
  }

  std::atomic<bool> stop{false};
  // Polls without pause while bytes come in and naps briefly when none did:
  // spinning on the library's calls would starve UDT's own threads.
  std::thread pump([&] {
    while (!stop.load()) {
      const std::uint64_t before = server.bytesReceived;
      cmPoll(server);
      if (server.bytesReceived == before) std::this_thread::sleep_for(kNap);
    }
  });
  const std::vector<std::uint8_t> message(kMessage, 0x5A);
  received = 0;
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (std::size_t done = 0; done < kPerIteration; done += kMessage) {
      flushPending(client, c);
      cmSend(c, 1, message.data(), message.size());
      sent += kMessage;
    }
    flushPending(client, c);
    waitFor(sent);
  }
  stop = true;
  pump.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(sent));
  if (transport == CmTransport::Udt) reportUdtLoss(state, c->socket);
}

// ---------------------------------------------------------------- raw sockets

// A connected loopback pair of plain sockets, TCP or UDT (UDT with the
// manager's options). The receiver either blocks in recv or, like the
// manager's poll, reads without blocking and naps when nothing is there.
struct RawPair {
  bool udt = false;
  int listener = -1, out = -1, in = -1;

  bool open(bool useUdt) {
    udt = useUdt;
    sockaddr_in a = loopback(0);
    if (udt) {
      udtStartup();
      listener = UDT::socket(AF_INET, SOCK_STREAM, 0);
      out = UDT::socket(AF_INET, SOCK_STREAM, 0);
      udtApplyListenerOptions(listener);
      udtApplyListenerOptions(out);
      int len = sizeof a;
      UDT::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
      UDT::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
      UDT::listen(listener, 1);
      if (UDT::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) == UDT::ERROR) return false;
      in = UDT::accept(listener, nullptr, nullptr);
    } else {
      listener = socket(AF_INET, SOCK_STREAM, 0);
      out = socket(AF_INET, SOCK_STREAM, 0);
      socklen_t len = sizeof a;
      bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
      listen(listener, 1);
      if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
      in = accept(listener, nullptr, nullptr);
    }
    return in >= 0;
  }

  void nonBlockingReceive() {
    if (udt) {
      const bool off = false;
      UDT::setsockopt(in, 0, UDT_RCVSYN, &off, sizeof off);
    } else {
      fcntl(in, F_SETFL, fcntl(in, F_GETFL, 0) | O_NONBLOCK);
    }
  }

  // Bytes read; 0 when nothing is there yet; -1 when the pair is closed.
  long receive(char* buf, std::size_t n) {
    if (udt) {
      const int r = UDT::recv(in, buf, static_cast<int>(n), 0);
      if (r > 0) return r;
      return UDT::getlasterror_code() == 6002 ? 0 : -1;
    }
    const long r = recv(in, buf, n, 0);
    if (r > 0) return r;
    return r < 0 && errno == EAGAIN ? 0 : -1;
  }

  void sendAll(const char* buf, std::size_t n) {
    for (std::size_t off = 0; off < n;) {
      const long r = udt ? UDT::send(out, buf + off, static_cast<int>(n - off), 0)
                         : send(out, buf + off, n - off, 0);
      if (r <= 0) return;
      off += static_cast<std::size_t>(r);
    }
  }

  void closeOut() {
    if (out < 0) return;
    udt ? UDT::close(out) : close(out);
    out = -1;
  }

  ~RawPair() {
    closeOut();
    for (const int s : {in, listener}) {
      if (s >= 0) udt ? UDT::close(s) : close(s);
    }
  }
};

void BM_RawSockets(benchmark::State& state) {
  const bool udt = state.range(0) != 0;
  const bool polled = state.range(1) != 0;
  RawPair pair;
  if (!pair.open(udt)) {
    state.SkipWithError("no connection");
    return;
  }
  if (polled) pair.nonBlockingReceive();
  received = 0;
  std::thread reader([&] {
    std::vector<char> buf(64 * 1024);
    for (long r; (r = pair.receive(buf.data(), buf.size())) >= 0;) {
      if (r == 0) std::this_thread::sleep_for(kNap);
      received.fetch_add(static_cast<std::uint64_t>(r));
    }
  });
  const std::vector<char> message(kMessage, 0x5A);
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (std::size_t done = 0; done < kPerIteration; done += kMessage) {
      pair.sendAll(message.data(), kMessage);
      sent += kMessage;
    }
    waitFor(sent);
  }
  if (udt) reportUdtLoss(state, pair.out);
  pair.closeOut();
  reader.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(sent));
}

constexpr auto kTcp = static_cast<std::int64_t>(CmTransport::Tcp);
constexpr auto kUdt = static_cast<std::int64_t>(CmTransport::Udt);

BENCHMARK(BM_RawSockets)
    ->ArgNames({"udt", "polled"})
    ->Args({kTcp, 0})
    ->Args({kTcp, 1})
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_ManagerLink)
    ->ArgNames({"udt", "secure"})
    ->Args({kTcp, 0})
    ->Args({kTcp, 1})
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_RawSockets)
    ->ArgNames({"udt", "polled"})
    ->Args({kUdt, 0})
    ->Args({kUdt, 1})
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_ManagerLink)
    ->ArgNames({"udt", "secure"})
    ->Args({kUdt, 0})
    ->Args({kUdt, 1})
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace nuvro

BENCHMARK_MAIN();
