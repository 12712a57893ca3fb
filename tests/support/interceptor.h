// A man in the middle on loopback, for the tests that play an attacker on a
// desktop link. It takes one link from the viewer, opens its own to the
// host, and passes frames both ways. Frames under the public initial key
// (each side's frames up to and including its DESK_KEY_ON) are opened, so
// that `edit` may change or drop control messages, and built again, digest
// and cipher recomputed; after a side's key switch its bytes are handed to
// `editRaw`, which may flip them. Loopback only; the thread ends with the
// links or within 60 s.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "desk/desk_protocol.h"
#include "tests/support/bound_socket.h"
#include "wire/frame.h"

namespace nuvro::test {

class Interceptor {
 public:
  // A control message on its way (code first); false drops it.
  using Edit = std::function<bool(bool toHost, ByteVec& control)>;
  // Bytes of a side after its key switch; `offset` counts that side's such bytes.
  using EditRaw = std::function<void(bool toHost, std::size_t offset, ByteVec& bytes)>;

  Interceptor(std::uint16_t hostPort, Edit edit, EditRaw editRaw = {})
      : hostPort_(hostPort), edit_(std::move(edit)), editRaw_(std::move(editRaw)) {
    if (::listen(listener_.fd, 1) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~Interceptor() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return listener_.port; }

  // Control messages seen (after editing), per direction, for the test's checks.
  std::vector<ByteVec> seen(bool toHost) {
    std::lock_guard<std::mutex> lock(mu_);
    return toHost ? toHostSeen_ : toViewerSeen_;
  }

 private:
  struct Side {
    int from = -1, to = -1;
    bool toHost = false;
    ByteVec pending;  // received, not yet a whole frame
    bool raw = false;
    std::size_t rawOffset = 0;
    FrameSecurity open, build;
    Md5Ctx md5;
  };

  static bool sendAll(int fd, const ByteVec& b) {
    std::size_t done = 0;
    while (done < b.size()) {
      const ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Passes on what `side` has: whole frames while it is not raw.
  bool pass(Side& side) {
    ByteVec out;
    std::size_t used = 0;
    while (!side.raw && side.pending.size() - used >= 4) {
      const std::uint8_t* p = side.pending.data() + used;
      const std::uint32_t len =
          std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
      if (side.pending.size() - used - 4 < len) break;
      ByteVec body(p + 4, p + 4 + len);
      used += 4 + len;
      FrameView v;
      if (!frameOpen(side.open, side.md5, body.data(), body.size(), v)) return false;
      ByteVec payload(v.payload, v.payload + v.n);
      bool keep = true;
      if (v.type == kDeskFrameControl && !payload.empty()) {
        keep = edit_(side.toHost, payload);
        std::lock_guard<std::mutex> lock(mu_);
        (side.toHost ? toHostSeen_ : toViewerSeen_).push_back(payload);
      }
      if (keep) {
        ByteVec frame;
        if (!frameBuild(side.build, side.md5, v.type, payload.data(), payload.size(), frame))
          return false;
        out.insert(out.end(), frame.begin(), frame.end());
      }
      // After its DESK_KEY_ON a side's frames are keyed with the password.
      if (v.type == kDeskFrameControl && payload.size() >= 2 && payload[0] == DESK_KEY_ON &&
          payload[1] != 0)
        side.raw = true;
    }
    side.pending.erase(side.pending.begin(), side.pending.begin() + static_cast<long>(used));
    if (side.raw && !side.pending.empty()) {
      ByteVec bytes;
      bytes.swap(side.pending);
      if (editRaw_) editRaw_(side.toHost, side.rawOffset, bytes);
      side.rawOffset += bytes.size();
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out.empty() || sendAll(side.to, out);
  }

  void run() {
    pollfd l{listener_.fd, POLLIN, 0};
    if (::poll(&l, 1, 30000) != 1) return;
    const int viewer = ::accept(listener_.fd, nullptr, nullptr);
    const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(hostPort_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (viewer >= 0 && host >= 0 &&
        ::connect(host, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      Side up, down;
      up.from = viewer, up.to = host, up.toHost = true;
      down.from = host, down.to = viewer;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        pollfd fds[2] = {{viewer, POLLIN, 0}, {host, POLLIN, 0}};
        if (::poll(fds, 2, 50) < 0) break;
        bool over = false;
        for (int i = 0; i < 2 && !over; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          Side& side = i == 0 ? up : down;
          std::uint8_t buf[65536];
          const ssize_t n = ::recv(side.from, buf, sizeof buf, 0);
          if (n <= 0) {
            over = true;
            break;
          }
          side.pending.insert(side.pending.end(), buf, buf + n);
          over = !pass(side);
        }
        if (over) break;
      }
    }
    if (viewer >= 0) ::close(viewer);
    if (host >= 0) ::close(host);
  }

  std::uint16_t hostPort_;
  Edit edit_;
  EditRaw editRaw_;
  BoundSocket listener_{SOCK_STREAM};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<ByteVec> toHostSeen_, toViewerSeen_;
};

}  // namespace nuvro::test
