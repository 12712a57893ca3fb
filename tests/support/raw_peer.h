// A bare TCP peer that speaks the frame format by hand, to probe a host the
// way an attacker would: no hello, bad frames, floods, wrong proofs, links
// that only send keep-alives. Blocking socket calls with time limits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "desk/desk_protocol.h"
#include "wire/buf.h"
#include "wire/frame.h"

namespace nuvro::test {

class RawPeer {
 public:
  RawPeer() = default;
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer() { close(); }

  // Connects to 127.0.0.1:port from `from` (another loopback address lets a
  // test be a second source).
  bool connect(std::uint16_t port, const std::string& from = "127.0.0.1") {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }

  bool sendRaw(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }

  bool sendFrame(int type, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame;
    frameBuild(sec, md5_, static_cast<std::uint8_t>(type), payload.data(), payload.size(), frame);
    return sendRaw(frame);
  }

  bool hello(const std::string& protocol = "communication") {
    ByteVec b;
    bufPutInt16(b, 1);
    bufPutString(b, protocol);
    return sendFrame(0, b);
  }

  bool sendControl(const ByteVec& m) { return sendFrame(kDeskFrameControl, m); }

  // The next frame, opened under `sec`, within `timeoutMs`; false on a
  // timeout, the peer's close or a frame that does not open.
  bool readFrame(int& type, std::vector<std::uint8_t>& payload, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (in_.size() >= 4) {
        const std::uint32_t L = (std::uint32_t{in_[0]} << 24) | (std::uint32_t{in_[1]} << 16) |
                                (std::uint32_t{in_[2]} << 8) | in_[3];
        if (in_.size() >= 4 + std::size_t{L}) {
          std::vector<std::uint8_t> body(in_.begin() + 4, in_.begin() + 4 + L);
          in_.erase(in_.begin(), in_.begin() + 4 + L);
          FrameView v;
          if (!frameOpen(sec, md5_, body.data(), body.size(), v)) return false;
          type = v.type;
          payload.assign(v.payload, v.payload + v.n);
          return true;
        }
      }
      if (!fill(until)) return false;
    }
  }

  // The next control message (frame type 1) within `timeoutMs`; other frames
  // are skipped. Empty when none came.
  std::vector<std::uint8_t> readControl(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int type = 0;
    std::vector<std::uint8_t> p;
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (!readFrame(type, p, static_cast<int>(left.count()) + 1)) return {};
      if (type == kDeskFrameControl && !p.empty()) return p;
    }
    return {};
  }

  // Whether the peer closed the link within `timeoutMs` (whatever it sent
  // before is read and dropped).
  bool closedByPeer(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fill(until)) in_.clear();
    return eof_;
  }

  // Closes with a reset rather than the orderly close, as scanners do; no
  // connection is left waiting on this side.
  void reset() {
    if (fd_ >= 0) {
      const linger hard{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_.clear();
    eof_ = false;
    sec = FrameSecurity{};
  }

  FrameSecurity sec;  // starts with the default keys in both directions

 private:
  // Reads what arrives before `until`; false on the peer's close or timeout.
  bool fill(std::chrono::steady_clock::time_point until) {
    if (fd_ < 0 || eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    std::uint8_t buf[65536];
    const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) {
      eof_ = true;
      return false;
    }
    in_.insert(in_.end(), buf, buf + r);
    return true;
  }

  int fd_ = -1;
  bool eof_ = false;
  std::vector<std::uint8_t> in_;
  Md5Ctx md5_{};
};

}  // namespace nuvro::test
