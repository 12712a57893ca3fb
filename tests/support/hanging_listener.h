// A TCP listener on 127.0.0.1 whose backlog is full: a connect to it is never
// answered, so a dial to it hangs until its limit or a cancel. Loopback only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/bound_socket.h"

namespace nuvro::test {

class HangingListener {
 public:
  HangingListener() {
    // A backlog of 0 holds one connection; the ones after it fill it up.
    if (sock_.fd < 0 || sock_.port == 0 || ::listen(sock_.fd, 0) != 0) return;
    port_ = sock_.port;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    for (int i = 0; i < 3; ++i) {
      const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~HangingListener() {
    for (const int f : fillers_) ::close(f);
  }
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;

  // 0 when the listener could not be made.
  std::uint16_t port() const { return port_; }

 private:
  BoundSocket sock_{SOCK_STREAM};
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace nuvro::test
