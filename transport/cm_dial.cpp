// Connecting without waiting (cmDialStart). The blocking part of cmConnect,
// resolving the host, making the socket and waiting for the connect, runs on
// a worker thread per dial; the manager's records never leave the owner's
// thread. The worker and the owner share only a CmDialJob:
// - its inputs are written before the worker starts and only read after;
// - `cancelled` is atomic; the owner sets it (and wakes a TCP wait through
//   the job's eventfd), the worker looks at it while it waits;
// - the result is handed over under the job's mutex. Whoever holds a socket
//   closes it: the worker every socket it did not hand over (a failed or a
//   cancelled connect), the owner one handed over but no longer wanted.
// A UDT connect is closed by the worker when it gives up, before libudt's own
// 3-second connect timeout (see cm_socket.cpp), whatever the owner's thread
// is doing meanwhile.

#include <sys/eventfd.h>
#include <udt/udt.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/alert_sink.h"
#include "transport/cm.h"
#include "transport/cm_internal.h"
#include "transport/net.h"

namespace nuvro {

using namespace cm_detail;

using DialAlerts = std::vector<std::pair<std::string, bool>>;

struct CmDialJob {
  CmDialJob() = default;
  CmDialJob(const CmDialJob&) = delete;
  CmDialJob& operator=(const CmDialJob&) = delete;
  ~CmDialJob() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Fixed before the worker starts.
  std::string host;
  std::uint16_t port = 0;
  CmTransport transport = CmTransport::Tcp;
  std::uint32_t waitMs = 0;
  std::string localAddress;
  int wakeFd = -1;  // eventfd written on cancel; -1 when none could be made

  std::atomic<bool> cancelled{false};

  // The result, under `mutex`.
  std::mutex mutex;
  bool finished = false;
  int socket = -1;  // a connected socket handed to the owner, -1 when none
  DialAlerts alerts;

  // The owner's thread only.
  std::thread worker;
  bool adopted = false;  // its connection took the result
};

namespace {

// The alerts of the resolution and the socket calls, kept for the owner's
// thread to post.
class CollectedAlerts : public AlertSink {
 public:
  void alert(const std::string& text, bool show) override { items.emplace_back(text, show); }
  DialAlerts items;
};

void closeRaw(int sock, CmTransport transport) {
  if (sock < 0) return;
  if (transport == CmTransport::Tcp) {
    ::close(sock);
  } else {
    UDT::close(sock);
  }
}

// The worker: cmConnect's socket steps with its limits.
void dialRun(CmDialJob& job) {
  CollectedAlerts alerts;
  int sock = -1;
  bool ok = false;
  if (job.transport == CmTransport::Udt) {
    UdtClientSocket made;
    if (!job.cancelled.load() && netUdtClientSocket(job.host, job.port, made, alerts)) {
      sock = made.sock;
      ok = udtConnect(sock, made.peer, job.waitMs, &job.cancelled);
    }
  } else {
    sockaddr_in peer{};
    if (!job.cancelled.load()) sock = netTcpClientSocket(job.host, job.port, peer, alerts);
    if (sock >= 0 && !job.localAddress.empty() &&
        !bindLocalAddress(sock, job.localAddress, alerts)) {
      ::close(sock);
      sock = -1;
    }
    if (sock >= 0) ok = tcpConnect(sock, peer, job.waitMs, &job.cancelled, job.wakeFd);
  }
  // A connect that did not complete leaves no socket behind.
  if (!ok) {
    closeRaw(sock, job.transport);
    sock = -1;
  }
  bool keep = false;
  {
    std::lock_guard<std::mutex> lock(job.mutex);
    keep = !job.cancelled.load();
    job.alerts = std::move(alerts.items);
    job.socket = keep ? sock : -1;
    job.finished = true;
  }
  // Cancelled before the hand-over: nobody else knows this socket.
  if (!keep) closeRaw(sock, job.transport);
}

bool finished(CmDialJob& job) {
  std::lock_guard<std::mutex> lock(job.mutex);
  return job.finished;
}

// Joins the worker and closes a socket it handed over that nobody took.
void reap(CmDialJob& job) {
  if (job.worker.joinable()) job.worker.join();
  closeRaw(std::exchange(job.socket, -1), job.transport);
}

}  // namespace

void cm_detail::dialCancel(CmDialJob& job) {
  job.cancelled.store(true);
  if (job.wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(job.wakeFd, &one, sizeof one);
  }
}

void cm_detail::dialJoinAll(ConnectionManager& m) {
  for (const auto& job : m.dialJobs) {
    dialCancel(*job);
    reap(*job);
  }
  m.dialJobs.clear();
}

Connection* cmDialStart(ConnectionManager& m, const std::string& protocolName,
                        const std::string& host, std::uint16_t port, std::uint32_t maxSend,
                        std::uint32_t maxRecv, CmTransport transport) {
  StepScope scope(m);
  auto rec = newOutgoing(m, protocolName, maxSend, maxRecv, transport);
  Connection& c = *rec;
  c.bound = true;
  m.lastCreated = &c;
  m.connections.push_front(std::move(rec));

  auto job = std::make_shared<CmDialJob>();
  job->host = host;
  job->port = port;
  job->transport = transport;
  job->waitMs = transport == CmTransport::Tcp ? m.connectWaitMs
                                              : std::min(m.connectWaitMs, m.udtConnectGiveUpMs);
  if (transport == CmTransport::Tcp) job->localAddress = m.localAddress;
  job->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  try {
    job->worker = std::thread(dialRun, std::ref(*job));
  } catch (const std::system_error& e) {
    // No thread: the record stays as a connect that failed.
    m.alerts.alert(std::string("Cannot start connecting: ") + e.what(), false);
    return &c;
  }
  c.dial = job;
  m.dialJobs.push_back(std::move(job));
  return &c;
}

bool cmDialing(const Connection& c) { return c.dial != nullptr; }

void cmDialStep(ConnectionManager& m) {
  if (m.dialJobs.empty()) return;
  StepScope scope(m);
  for (Connection* c : snapshot(m)) {
    if (c->closed || !c->dial) continue;
    CmDialJob& job = *c->dial;
    int sock = -1;
    DialAlerts alerts;
    {
      std::lock_guard<std::mutex> lock(job.mutex);
      if (!job.finished) continue;
      sock = std::exchange(job.socket, -1);
      alerts = std::move(job.alerts);
    }
    job.adopted = true;
    c->dial.reset();
    for (const auto& [text, show] : alerts) m.alerts.alert(text, show);
    c->socket = sock;
    c->connected = sock >= 0;
    c->lastReceive = c->lastSend = m.clock.nowMs();
    sendHello(*c);
  }
  // Workers whose result was taken, or that were cancelled, are joined once
  // they have finished.
  auto& jobs = m.dialJobs;
  for (auto it = jobs.begin(); it != jobs.end();) {
    CmDialJob& job = **it;
    if ((job.adopted || job.cancelled.load()) && finished(job)) {
      reap(job);
      it = jobs.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace nuvro
