// A share host with one link accepted on loopback, as when a viewer has
// connected: what keeps the ticks fast and the pump running.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "app/app_state.h"
#include "transport/cm.h"

namespace nuvro::test {

// A plain TCP connect to 127.0.0.1:port, left for the listener to accept.
inline int dialLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives app's share host a listening manager and accepts one link on it.
// The client end, to close when done; -1 when that failed.
inline int giveTheHostALink(AppState& app) {
  app.share.host.cm = std::make_unique<ConnectionManager>(app.alertSink);
  ConnectionManager& m = *app.share.host.cm;
  if (!cmListenTcp(m, 0)) return -1;
  const int fd = dialLoopback(m.listenPort);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fd >= 0 && m.connections.empty() && std::chrono::steady_clock::now() < deadline) {
    cmAccept(m);
    ::usleep(1000);
  }
  return m.connections.empty() ? -1 : fd;
}

}  // namespace nuvro::test
