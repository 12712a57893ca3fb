// nuvrocityd as its own process for a test: spawned with its log in a file,
// its port read from the log, its memory read from /proc, stopped by a
// signal with its exit status. Header-only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nuvro::test {

inline std::string readWholeFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts argv[0] with standard output and error in files; -1 on failure.
// `env` entries ("NAME=value") are added to this process's environment,
// replacing a variable of the same name.
inline pid_t spawnProcess(std::vector<std::string> args, const std::filesystem::path& out,
                          const std::filesystem::path& err, std::vector<std::string> env = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  auto overridden = [&env](const char* e) {
    for (const auto& o : env)
      if (const auto eq = o.find('='); o.compare(0, eq + 1, e, eq + 1) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) envp.push_back(*e);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit status of `pid` within `timeoutMs`, or -1 (then it is killed).
inline int waitProcessExit(pid_t pid, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port a just-started daemon logged (its "listening on 127.0.0.1:"
// line) within `timeoutMs`; 0 when it did not, and `pid` becomes -1 when the
// daemon ended first.
inline std::uint16_t waitForListening(pid_t& pid, const std::filesystem::path& log, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string marker = "listening on 127.0.0.1:";
  while (pid > 0 && std::chrono::steady_clock::now() < until) {
    const std::string text = readWholeFile(log);
    if (const auto at = text.find(marker);
        at != std::string::npos && text.find('\n', at) != std::string::npos)
      return static_cast<std::uint16_t>(std::stoi(text.substr(at + marker.size())));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Whether `text` appears in the file within `timeoutMs`.
inline bool waitForFileText(const std::filesystem::path& file, const std::string& text,
                            int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (readWholeFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// A serving nuvrocityd on a free port of 127.0.0.1.
class DaemonProcess {
 public:
  DaemonProcess() = default;
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;
  ~DaemonProcess() { stop(SIGKILL); }

  // False when it did not say where it listens within 30 s.
  bool start(const std::string& binary, const std::filesystem::path& dataDir,
             const std::filesystem::path& logFile, std::vector<std::string> extra = {},
             std::vector<std::string> env = {}) {
    std::vector<std::string> args = {binary, "--data-dir", dataDir.string(), "--listen",
                                     "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    log_ = logFile;
    pid_ = spawnProcess(args, logFile.string() + ".out", logFile, std::move(env));
    port_ = waitForListening(pid_, logFile, 30000);
    return port_ != 0;
  }

  // Sends `sig` and returns the exit status (-1: none or killed).
  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    const int status = waitProcessExit(pid_, 60000);
    pid_ = -1;
    return status;
  }

  // Resident memory in kB (VmRSS), 0 when it cannot be read.
  long residentKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }
  // Open descriptors.
  long openFiles() const {
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }

  std::string log() const { return readWholeFile(log_); }
  bool waitForLog(const std::string& text, int timeoutMs = 30000) const {
    return waitForFileText(log_, text, timeoutMs);
  }

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path log_;
};

}  // namespace nuvro::test
