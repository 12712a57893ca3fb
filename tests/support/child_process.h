// A program the test runs beside itself: started with arguments, its
// standard output and error going to a log file the test reads, stopped with
// a signal. For the service daemon and headless clients in end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nuvro::test {

// Where a child's standard input comes from and standard error goes.
struct ChildStreams {
  bool input = false;            // a pipe the test writes to (send); else /dev/null
  std::filesystem::path errors;  // standard error's own file; empty: with the output
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(SIGKILL); }

  // Starts `args` (args[0] the program) with its output to `log` (replaced),
  // and `env` added to the environment.
  bool start(const std::vector<std::string>& args, const std::filesystem::path& log,
             const std::vector<std::string>& env = {}, const ChildStreams& streams = {}) {
    stop(SIGKILL);
    log_ = log;
    int fds[2] = {-1, -1};
    if (streams.input && ::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> all = env;
    for (char** e = environ; *e; ++e) all.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (streams.input)
      posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (streams.errors.empty())
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
      posix_spawn_file_actions_addopen(&fa, 2, streams.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (streams.input) {
      ::close(fds[0]);
      in_ = fds[1];
    }
    return pid_ > 0;
  }

  // A line to standard input (started with ChildStreams::input).
  bool send(const std::string& line) {
    const std::string all = line + "\n";
    std::size_t done = 0;
    while (in_ >= 0 && done < all.size()) {
      const ssize_t n = ::write(in_, all.data() + done, all.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return done == all.size();
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Sends `sig` and waits; the exit status (-1 when killed by a signal or
  // not running).
  int stop(int sig = SIGTERM) {
    closeInput();
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    return reap();
  }

  // Waits for the process to end by itself, at most `limit`; its exit
  // status, or -1 (then it is killed).
  int wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stop(SIGKILL);
  }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  std::string output() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Times `text` appears in the output.
  int count(const std::string& text) const {
    const std::string out = output();
    int n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  // Waits until the output holds `text` `times` times, at most `limit`.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit, int times = 1) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (count(text) < times) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  int reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::filesystem::path log_;
};

}  // namespace nuvro::test
