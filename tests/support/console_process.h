// A console client (nuvroapp --headless --login ... --console) run beside the
// test: commands go to its standard input, its JSON event lines come back
// from standard output, its log (standard error) goes to a file.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace nuvro::test {

class ConsoleProcess {
 public:
  ConsoleProcess() { ::signal(SIGPIPE, SIG_IGN); }  // a dead client fails the write, not the test

  bool start(const std::vector<std::string>& args, const std::filesystem::path& events,
             const std::filesystem::path& log, const std::vector<std::string>& env = {}) {
    events_ = events;
    return process_.start(args, events, env, {true, log});
  }

  // One command line.
  bool send(const std::string& line) { return process_.send(line); }
  void closeInput() { process_.closeInput(); }

  // The event lines so far.
  std::vector<std::string> events() const {
    std::ifstream in(events_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Event lines holding every one of `parts`.
  int count(const std::vector<std::string>& parts) const {
    int n = 0;
    for (const auto& e : events()) {
      bool all = true;
      for (const auto& p : parts) all = all && e.find(p) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }
  // Waits until `times` event lines hold all of `parts`, at most `limit`.
  bool waitFor(const std::vector<std::string>& parts, std::chrono::milliseconds limit,
               int times = 1) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (count(parts) < times) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::string eventText() const {
    std::ostringstream s;
    for (const auto& e : events()) s << e << "\n";
    return s.str();
  }

  void signal(int sig) const {
    if (process_.running()) ::kill(process_.pid(), sig);
  }
  // Sends `sig` and reaps; the exit status (-1 when killed or not running).
  int kill(int sig) { return process_.stop(sig); }
  // Waits for the end by itself, at most `limit` (then kills it).
  int wait(std::chrono::milliseconds limit) { return process_.wait(limit); }

 private:
  ChildProcess process_;
  std::filesystem::path events_;
};

}  // namespace nuvro::test
