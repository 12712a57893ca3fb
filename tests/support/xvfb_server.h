// A private Xvfb for tests and benchmarks: started on a free display number
// (-displayfd) and killed when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Declared here so that posix_spawnp can hand the test process's own environment to Xvfb.
extern char** environ;

namespace nuvro::test {

// Owns at most one Xvfb child at a time; copies are deleted so only one object kills and reaps it,
// and the destructor stops it.
class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { stop(); }

  // False when Xvfb cannot be started or does not report its display in 20 s.
  bool start(int width, int height, int depth) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Only the read end is close-on-exec, so Xvfb inherits just the write end, whose number goes
    // on its command line after -displayfd.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    const std::string geometry =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const char* argv[] = {"Xvfb",           "-displayfd", fd.c_str(), "-screen", "0",
                          geometry.c_str(), "-nolisten",  "tcp",      "-br",     nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's copy of the write end lets read return 0 once Xvfb exits, instead of
    // waiting forever.
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Each poll waits up to 20 s for the next byte. Bytes gather until a newline, end of file or a
    // failed read; for "12\n" the display becomes ":12".
    while (poll(&p, 1, 20000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    // No digits means Xvfb died or stayed silent, so it is killed and reaped.
    if (number.empty()) {
      stop();
      return false;
    }
    display_ = ":" + number;
    return true;
  }

  void stop() {
    // pid_ is -1 before a start and after a stop, so a second stop, or the destructor after a
    // stop, does nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace nuvro::test
