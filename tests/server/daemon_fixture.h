// A nuvrocityd in the test's own process: a temporary data folder, the
// daemon's loop on a thread, its log lines kept for the test to read, a wall
// clock the test may set, and accounts added through a second connection to
// the database (as the command line adds them while the daemon runs).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/asio.h"
#include "server/daemon.h"
#include "server/directory.h"
#include "server/log.h"
#include "server/options.h"
#include "server/service_data.h"
#include "tests/support/city_test_client.h"

namespace nuvro::test {

namespace fs = std::filesystem;

// A folder under the temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "nuvrocityd-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Settings for a test daemon: a free loopback port and a quick sweep; the
// protocol's times stay as they are unless a test shortens them.
inline ServerOptions testOptions(const fs::path& dataDir) {
  ServerOptions o;
  o.dataDir = dataDir.string();
  o.listen = {ListenAddress{0x7f000001u, 0}};
  o.times.sweepMs = 20;
  // The tests' accounts have short passwords; the minimum's own tests set it.
  o.minPasswordLength = 1;
  return o;
}

class TestDaemon {
 public:
  explicit TestDaemon(ServerOptions o)
      : options_(std::move(o)), log_([this](std::string_view l) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.emplace_back(l);
        }) {}
  ~TestDaemon() { stop(); }
  TestDaemon(const TestDaemon&) = delete;
  TestDaemon& operator=(const TestDaemon&) = delete;

  ServerOptions& options() { return options_; }

  // Opens the data folder and starts the loop; false when either fails.
  bool start() {
    std::string error;
    if (!serviceDataOpen(options_, 250, data_, error)) {
      ADD_FAILURE() << error;
      return false;
    }
    daemon_ = std::make_unique<Daemon>(io_, options_, *data_.store, *data_.store, data_.key,
                                       directory_, log_);
    daemon_->context().wallClock = [this] {
      const std::int64_t set = wallSeconds_.load();
      return set != 0 ? set : static_cast<std::int64_t>(std::time(nullptr));
    };
    if (!daemon_->start()) return false;
    io_.restart();  // after a stop() the loop has run out
    thread_ = std::thread([this] { io_.run(); });
    return true;
  }

  // Stops the daemon and its loop, closes the database; safe to repeat.
  void stop() {
    if (thread_.joinable()) {
      asio::post(io_, [this] { daemon_->stop(); });
      thread_.join();
    }
    daemon_.reset();
    data_.store.reset();
  }

  std::uint16_t port(std::size_t i = 0) const { return daemon_->ports().at(i); }

  // The daemon's wall clock from now on, in seconds since 1970; 0: the real one.
  void setWallClock(std::int64_t seconds) { wallSeconds_ = seconds; }

  // Runs `f` on the daemon's loop and returns its result.
  template <class F>
  auto call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }
  Daemon::Counts counts() {
    return call([this] { return daemon_->counts(); });
  }

  // Adds (or updates) an account through a connection of its own.
  void addUser(const std::string& name, const std::string& password, bool mustChange = false,
               bool disabled = false) {
    ServiceData d;
    std::string error;
    ASSERT_TRUE(serviceDataOpen(options_, 5000, d, error)) << error;
    AccountRecord a;
    if (d.store->findByName(name, a) == StoreStatus::kOk) {
      ASSERT_EQ(d.store->setPassword(a.id, d.key.seal(password, a.name), mustChange),
                StoreStatus::kOk);
    } else {
      a.name = name;
      a.created = 1700000000;
      a.mustChangePassword = mustChange;
      a.sealedPassword = d.key.seal(password, name);
      ASSERT_EQ(d.store->create(a), StoreStatus::kOk) << d.store->lastError();
    }
    ASSERT_EQ(d.store->setFlags(a.id, mustChange, disabled), StoreStatus::kOk);
  }

  // Adds many accounts with one password through one connection.
  void addUsers(const std::vector<std::string>& names, const std::string& password) {
    ServiceData d;
    std::string error;
    ASSERT_TRUE(serviceDataOpen(options_, 5000, d, error)) << error;
    for (const std::string& name : names) {
      AccountRecord a;
      a.name = name;
      a.created = 1700000000;
      a.sealedPassword = d.key.seal(password, name);
      ASSERT_EQ(d.store->create(a), StoreStatus::kOk) << d.store->lastError();
    }
  }

  // Lists `friends` in `user`'s friends list through a connection of its
  // own, as a session of that user would have earlier.
  void listFriends(const std::string& user, const std::vector<std::string>& friends) {
    ServiceData d;
    std::string error;
    ASSERT_TRUE(serviceDataOpen(options_, 5000, d, error)) << error;
    std::int64_t userId = 0;
    std::string spelled;
    ASSERT_EQ(d.store->findUser(user, userId, spelled), StoreStatus::kOk) << user;
    for (const std::string& name : friends) {
      std::int64_t friendId = 0;
      ASSERT_EQ(d.store->findUser(name, friendId, spelled), StoreStatus::kOk) << name;
      FriendAdd added = FriendAdd::kFull;
      ASSERT_EQ(d.store->addFriend(userId, friendId, 1700000000, 100, added), StoreStatus::kOk)
          << d.store->lastError();
      ASSERT_NE(added, FriendAdd::kFull);
    }
  }

  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string log() {
    std::string all;
    for (const auto& l : logLines()) all += l + "\n";
    return all;
  }
  // Waits up to `timeoutMs` for a log line holding `text`.
  bool waitForLog(const std::string& text, int timeoutMs = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      for (const auto& l : logLines())
        if (l.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  // Waits up to `timeoutMs` until `pred(counts())` holds.
  template <class P>
  bool waitFor(P pred, int timeoutMs = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      if (pred(counts())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

 private:
  ServerOptions options_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  Log log_;
  std::atomic<std::int64_t> wallSeconds_{0};
  ServiceData data_;
  LocalDirectory directory_;
  asio::io_context io_{1};
  std::unique_ptr<Daemon> daemon_;
  std::thread thread_;
};

// A test with one daemon, started on a fresh data folder; set up the
// settings in `options()` first when a test needs others (then startDaemon()).
class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<TestDaemon>(testOptions(dir_.path() / "data"));
  }
  ServerOptions& options() { return daemon_->options(); }
  void startDaemon() { ASSERT_TRUE(daemon_->start()); }
  TestDaemon& daemon() { return *daemon_; }
  std::uint16_t port() const { return daemon_->port(); }

  // A client through the hello and 302 (the challenge is in).
  std::unique_ptr<CityTestClient> started(const std::string& from = "127.0.0.1") {
    auto c = std::make_unique<CityTestClient>();
    EXPECT_TRUE(c->connect(port(), from));
    EXPECT_TRUE(c->start());
    return c;
  }
  // A client logged in as `name`.
  std::unique_ptr<CityTestClient> online(const std::string& name, const std::string& password,
                                         const std::string& from = "127.0.0.1") {
    auto c = started(from);
    EXPECT_EQ(c->login(name, password), CityTestClient::Login::kOnline);
    return c;
  }

  TempDir dir_;
  std::unique_ptr<TestDaemon> daemon_;
};

}  // namespace nuvro::test
