// The service daemon on one single-threaded Asio loop: the listeners, the
// links, a sweep that checks every link's deadlines, and the minute's
// statistics line. Links that wait to log in are capped per address and in
// total (by the options, and at half the open files the process may have);
// when the total is reached a newcomer still gets in, and the link heard
// from least recently of the address with the most makes room. It holds no
// global state, so one process can run several (tests do); the caller owns
// the loop, the store, the key, the directory and the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/asio.h"
#include "server/context.h"
#include "wire/buf.h"
#include "wire/crypto.h"

namespace nuvro {

class Link;
class StorePool;

class Daemon {
 public:
  Daemon(asio::io_context& io, const ServerOptions& options, AccountStore& store,
         SocialStore& social, const ServiceKey& key, Directory& directory, Log& log);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Reads the banner links, opens every listener and starts the timers;
  // false (and logged) when the links file is bad or a listener cannot be
  // opened.
  bool start();
  // Stops accepting and closes every link; once their handlers have run the
  // loop has no more work. Call on the loop's thread (asio::post from others).
  void stop();

  // The bound ports, in the order of options.listen.
  std::vector<std::uint16_t> ports() const { return ports_; }

  struct Counts {
    std::size_t links = 0;
    std::size_t pending = 0;  // links not yet logged in
    std::size_t online = 0;
    ServerStats stats;
  };
  Counts counts() const;

  // An account command disabled `name`: the account is read again and, if
  // it is disabled, its session here is told so and closed. `done` hears on
  // the loop's thread what became of it, with the session's "name from
  // address" when one was ended (or the store's error).
  enum class EndSession { kEnded, kNotOnline, kNotDisabled, kNoSuchUser, kError };
  void endDisabledSession(const std::string& name,
                          std::function<void(EndSession, const std::string&)> done);

  // For the links.
  ServerContext& context() { return ctx_; }
  const ServerOptions& options() const { return options_; }
  std::vector<std::uint8_t>& readBuffer() { return readBuffer_; }
  ByteVec& frameBuffer() { return frameBuffer_; }
  Md5Ctx& md5() { return md5_; }
  void linkProven(Link& link);
  void linkClosed(Link& link);
  // A link that waits to log in sent something.
  void linkHeard(Link& link);
  bool stopping() const { return stopping_; }

 private:
  struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io) {}
    asio::ip::tcp::acceptor acceptor;
    asio::ip::tcp::endpoint peer;
  };
  void accept(Listener& l);
  void onAccept(Listener& l, const asio::error_code& ec, asio::ip::tcp::socket socket);
  void pauseAccepting();
  void addPending(Link& link);
  void removePending(Link& link);
  // Closes the link heard from least recently of the address with the most
  // links waiting to log in; false when none waits.
  bool makeRoom(std::uint32_t now);
  void sweep();
  void logStats();
  void expireMessages();

  asio::io_context& io_;
  const ServerOptions& options_;
  ServerContext ctx_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::uint16_t> ports_;
  asio::steady_timer sweepTimer_;
  asio::steady_timer statsTimer_;
  asio::steady_timer pauseTimer_;
  asio::steady_timer expireTimer_;
  std::vector<std::shared_ptr<Link>> links_;
  std::unordered_map<std::uint32_t, std::uint32_t> perAddress_;
  std::size_t pending_ = 0;
  std::size_t pendingMax_ = 0;  // the options' limit, or half the open files if fewer
  // Links waiting to log in by address, the least recently heard first, and
  // the addresses by their count of them.
  std::unordered_map<std::uint32_t, std::list<Link*>> pendingFrom_;
  std::set<std::pair<std::size_t, std::uint32_t>> pendingCounts_;
  // What closed links had from the allocator since it was last asked to
  // give free memory back.
  std::size_t freedSinceTrim_ = 0;
  std::size_t open_ = 0;
  bool stopping_ = false;
  bool acceptPaused_ = false;
  bool descriptorsShort_ = false;  // said once per shortage
  ServerStats lastStats_;
  std::uint32_t lastStatsMs_ = 0;
  // Scratch shared by every link: the loop runs one handler at a time.
  std::vector<std::uint8_t> readBuffer_;
  ByteVec frameBuffer_;
  Md5Ctx md5_{};
  // Store calls off the loop (options.storeThreads workers); null: inline.
  std::unique_ptr<StorePool> pool_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace nuvro
