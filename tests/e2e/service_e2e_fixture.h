// The service end to end: a real nuvrocityd process on a loopback port in a
// fresh data folder, accounts added through its command line, headless
// clients and console clients as processes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/console_process.h"
#include "tests/support/share_host_env.h"

namespace nuvro::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline bool portAnswers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class ServiceEndToEnd : public ::testing::Test {
 protected:
  // The folder name joins the pid and the test's name, so parallel test binaries and separate
  // tests never share a data folder. Any leftover from an earlier run is removed first. The ASSERT
  // ends the test at once if the service never answers.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("nuvro-service-e2e-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "service");
    port = test::freePort();
    target = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(startService());
  }
  void TearDown() override {
    // Clients and consoles are ended before the service they talk to, and all processes are ended
    // before the folder is removed, so nothing still writes into it.
    for (auto& c : clients) c->stop();
    for (auto& c : consoles) c->kill(SIGKILL);
    service.stop();
    // NUVRO_KEEP_TEST_DIR keeps the logs and event files for a look.
    if (!std::getenv("NUVRO_KEEP_TEST_DIR")) fs::remove_all(dir);
  }

  // `extra` is appended after the fixed arguments. Each call gets its own log from serviceRuns, so
  // a restart writes service-2.log and keeps service-1.log. The port is then polled without pause
  // until it accepts a connection, for at most 10 s.
  bool startService(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {NUVRO_DAEMON_BINARY, "--data-dir", (dir / "service").string(),
                                     "--listen", target};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!service.start(args, dir / ("service-" + std::to_string(++serviceRuns) + ".log")))
      return false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!portAnswers(port))
      if (std::chrono::steady_clock::now() > until) return false;
    return true;
  }

  std::string passwordFile(const std::string& password) {
    // Every call writes a new file (pw-1, pw-2, …) holding the password and a newline, so
    // passwords reach the processes by file and not on their command lines.
    const fs::path f = dir / ("pw-" + std::to_string(++files));
    std::ofstream(f) << password << "\n";
    return f.string();
  }

  // Adds an account through the daemon's own command line (another run on
  // the same data folder, while the service runs: the store is shared).
  void addUser(const std::string& name, const std::string& password, bool mustChange = false) {
    // The run must exit with 0 within 10 s, or the test fails and shows its output. Every call
    // writes to the same admin.log.
    ChildProcess admin;
    std::vector<std::string> args = {
        NUVRO_DAEMON_BINARY, "--data-dir",          (dir / "service").string(), "--add-user", name,
        "--password-file",   passwordFile(password)};
    if (mustChange) args.push_back("--must-change-password");
    ASSERT_TRUE(admin.start(args, dir / "admin.log"));
    ASSERT_EQ(admin.wait(10s), 0) << admin.output();
  }

  // A headless client process.
  ChildProcess& client(const std::vector<std::string>& extra, const std::string& name) {
    // Clients are held by unique_ptr, so the returned reference stays valid as the vector grows.
    // `name` must be unique within a test because it names both the data folder and the log. A
    // failed start is only an EXPECT, so a reference is still returned.
    clients.push_back(std::make_unique<ChildProcess>());
    const fs::path data = dir / ("client-" + name);
    fs::create_directories(data);
    std::vector<std::string> args = {NUVRO_APP_BINARY, "--headless", "--data-dir",
                                     data.string(),    "--service",  target};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(clients.back()->start(args, dir / ("client-" + name + ".log"),
                                      {"QT_QPA_PLATFORM=offscreen"}));
    return *clients.back();
  }

  ChildProcess& loggedIn(const std::string& user, const std::string& password,
                         const std::string& name, std::vector<std::string> extra = {}) {
    // `extra` is a copy, so the login arguments are appended without touching the caller's vector.
    extra.insert(extra.end(), {"--login", user, "--password-file", passwordFile(password)});
    ChildProcess& c = client(extra, name);
    EXPECT_TRUE(c.waitFor("[NuvroCity] Logged in as " + user, 15s)) << c.output();
    return c;
  }

  // A console client logged in as `user` (it may still be logging in).
  ConsoleProcess& console(const std::string& user, const std::string& password,
                          std::vector<std::string> extra = {}) {
    consoles.push_back(std::make_unique<ConsoleProcess>());
    // The name counts consoles, so a second console for ann becomes "ann-2", with its own folder.
    // Its events go to a .jsonl file and its output to a .log.
    const std::string name = user + "-" + std::to_string(consoles.size());
    const fs::path data = dir / ("console-" + name);
    fs::create_directories(data);
    std::vector<std::string> args = {
        NUVRO_APP_BINARY, "--headless", "--data-dir", data.string(),     "--service",
        target,           "--login",    user,         "--password-file", passwordFile(password),
        "--console"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(consoles.back()->start(args, dir / ("console-" + name + ".jsonl"),
                                       dir / ("console-" + name + ".log"),
                                       {"QT_QPA_PLATFORM=offscreen"}));
    return *consoles.back();
  }
  ConsoleProcess& loggedInConsole(const std::string& user, const std::string& password) {
    ConsoleProcess& c = console(user, password);
    // Waits up to 20 s for a loggedIn event in the console's event stream.
    EXPECT_TRUE(c.waitFor({"\"event\":\"loggedIn\""}, 20s)) << c.eventText();
    return c;
  }

  fs::path dir;
  std::uint16_t port = 0;
  std::string target;
  ChildProcess service;
  // Counts startService calls, used only to number the service logs.
  int serviceRuns = 0;
  // Counts password files, used only to make their names unique.
  int files = 0;
  std::vector<std::unique_ptr<ChildProcess>> clients;
  std::vector<std::unique_ptr<ConsoleProcess>> consoles;
};

}  // namespace nuvro::test
