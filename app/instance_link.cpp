#include "app/instance_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/app_state.h"
#include "service/service_client.h"

namespace nuvro {

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownAnswer = "shown\n";
// A request arrives with the connection; a peer that sends nothing is not
// waited for longer than this (the GUI thread answers).
constexpr int kRequestWaitMs = 200;
// Requests answered per poll, so a flood cannot hold the GUI thread.
constexpr int kRequestsPerPoll = 8;

// The socket's name: the user and the folder's full path (hashed: a path can
// be longer than a socket name), so each folder has its own instance.
std::string linkName(const std::string& dataDir) {
  std::error_code ec;
  const std::filesystem::path folder(dataDir.empty() ? std::string(".") : dataDir);
  std::filesystem::path full = std::filesystem::weakly_canonical(folder, ec);
  if (ec) full = std::filesystem::absolute(folder, ec);
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char c : full.string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "nuvroapp/%u/%016llx", static_cast<unsigned>(::getuid()),
                static_cast<unsigned long long>(h));
  return name;
}

// An abstract address: a leading zero byte, then the name (no terminator).
socklen_t linkAddress(const std::string& name, sockaddr_un& a) {
  a = {};
  a.sun_family = AF_UNIX;
  const std::size_t n = std::min(name.size(), sizeof a.sun_path - 1);
  std::memcpy(a.sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool sameUser(int fd) {
  ucred who{};
  socklen_t len = sizeof who;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &len) == 0 && who.uid == ::getuid();
}

// Reads until `want` bytes came, the peer closed, or `ms` passed.
std::string readSome(int fd, std::size_t want, int ms) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[16];
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - got.size()), MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace

int instanceLinkListen(const std::string& dataDir) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a;
  const socklen_t len = linkAddress(linkName(dataDir), a);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void instanceLinkPoll(AppState& app, int fd) {
  for (int i = 0; i < kRequestsPerPoll; ++i) {
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer < 0) return;
    if (sameUser(peer) && readSome(peer, kShowRequest.size(), kRequestWaitMs) == kShowRequest) {
      appShowMainWindow(app);
      [[maybe_unused]] const ssize_t n =
          ::send(peer, kShownAnswer.data(), kShownAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(peer);
  }
}

bool instanceLinkAskToShow(const std::string& dataDir, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a;
  const socklen_t len = linkAddress(linkName(dataDir), a);
  bool shown = false;
  // Another user could take the name first: only our own instance is asked.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), len) == 0 && sameUser(fd) &&
      ::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(kShowRequest.size()))
    shown = readSome(fd, kShownAnswer.size(), static_cast<int>(timeout.count())) == kShownAnswer;
  ::close(fd);
  return shown;
}

void appShowMainWindow(AppState& app) {
  WindowState& friends = app.ui.friends.win;
  WindowState& login = app.service.windows.login.win;
  if (friends.visible || (!login.visible && serviceConnected(app.service.client)))
    windowShow(app.ui, friends);
  else
    windowShow(app.ui, login);
}

}  // namespace nuvro
