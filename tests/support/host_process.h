// A headless nuvroapp sharing an X display, as a server runs it: one run
// sets up the account "ann" (password "secret", in DIR/pw) and the port,
// a second shares until it is stopped. Its output goes to DIR/host.log.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace nuvro::test {

namespace fs = std::filesystem;

class HostProcess {
 public:
  // Runs the sharing process with at most this many open files (0: as inherited).
  int openFilesLimit = 0;

  bool start(const std::string& exe, const std::string& display, const fs::path& dir, int port) {
    std::ofstream(dir / "pw") << "secret\n";
    const std::string data = (dir / "host").string();
    fs::create_directories(data);
    const std::string portText = std::to_string(port);
    if (run({exe, "--data-dir", data, "--add-share-account", "ann", "--password-file",
             (dir / "pw").string(), "--port", portText, "--computer-name", "hostA"},
            display, dir / "setup.log") != 0)
      return false;
    log_ = dir / "host.log";
    std::vector<std::string> args = {exe, "--headless", "--data-dir", data, "--share"};
    if (openFilesLimit > 0) {
      const std::string n = std::to_string(openFilesLimit);
      args.insert(args.begin(), {"/usr/bin/prlimit", "--nofile=" + n + ":" + n, "--"});
    }
    pid_ = spawn(args, display, log_);
    return pid_ > 0;
  }
  pid_t pid() const { return pid_; }
  // Ends the process with SIGTERM and waits; its exit status, or -1.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~HostProcess() { stop(); }
  std::string output() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static pid_t spawn(const std::vector<std::string>& args, const std::string& display,
                     const fs::path& out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = {"DISPLAY=" + display};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA", 6) != 0)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  static int run(const std::vector<std::string>& args, const std::string& display,
                 const fs::path& out) {
    const pid_t pid = spawn(args, display, out);
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  fs::path log_;
};

}  // namespace nuvro::test
