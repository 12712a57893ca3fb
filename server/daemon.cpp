/*
 * Runs one daemon's network side on an asio io_context. Listeners accept links and admit them by
 * per-address and waiting-to-log-in caps, while timers sweep links, delete expired instant
 * messages and log statistics. Each Link is held in links_ and reports back through linkHeard,
 * linkProven and linkClosed, which keep pending_, open_, perAddress_ and the per-address waiting
 * lists in step. Store work runs through ctx_.runner(), and its completions check the weak alive_
 * token before touching the daemon. stop closes the listeners, cancels the timers and closes every
 * link, once.
 */
#include "server/daemon.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "city/messages.h"
#include "server/friends.h"
#include "server/link.h"
#include "server/store_pool.h"

namespace nuvro {

namespace {

// One read takes up to this much of a link's backlog.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// Once closed links have given back this much, the allocator is asked to
// return its free memory to the system: freed chunks between live ones
// (sessions that stay) would otherwise stay resident.
constexpr std::size_t kTrimAfterBytes = 1 << 20;

// Out of descriptors, buffers or memory: onAccept pauses accepting instead of retrying at once,
// since an immediate retry would likely fail the same way.
bool descriptorShortage(const asio::error_code& ec) {
  return ec.category() == asio::system_category() &&
         (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS ||
          ec.value() == ENOMEM);
}

std::string endpointText(std::uint32_t address, std::uint16_t port) {
  return ipv4Text(address) + ":" + std::to_string(port);
}

}  // namespace

// With storeThreads at 0, ctx_.storeRunner stays null and runner() returns the inline runner, so
// store calls run on the loop thread.
Daemon::Daemon(asio::io_context& io, const ServerOptions& options, AccountStore& store,
               SocialStore& social, const ServiceKey& key, Directory& directory, Log& log)
    : io_(io),
      options_(options),
      ctx_(options, store, social, key, directory, log),
      sweepTimer_(io),
      statsTimer_(io),
      pauseTimer_(io),
      expireTimer_(io),
      readBuffer_(kReadBufferSize) {
  if (options.storeThreads > 0) {
    pool_ = std::make_unique<StorePool>(io, options.storeThreads);
    ctx_.storeRunner = pool_.get();
  }
}

Daemon::~Daemon() {
  // Links still held by pending handlers must not reach a daemon that is gone.
  stop();
}

// The banner file is checked before any port is opened. The first failure returns false and leaves
// the listeners that already opened in listeners_.
bool Daemon::start() {
  if (!options_.bannerLinksFile.empty()) {
    std::string error;
    if (!bannerLinksLoad(options_.bannerLinksFile, ctx_.bannerLinks, error)) {
      ctx_.log.line("error: cannot start: " + error);
      return false;
    }
  }
  for (const ListenAddress& a : options_.listen) {
    auto l = std::make_unique<Listener>(io_);
    const asio::ip::tcp::endpoint at(asio::ip::address_v4(a.address), a.port);
    asio::error_code ec;
    l->acceptor.open(at.protocol(), ec);
    // Each step runs only if the one before succeeded; reuse_address lets a restart bind while old
    // connections on the port are still closing.
    if (!ec) l->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) l->acceptor.bind(at, ec);
    if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      ctx_.log.line("error: cannot listen on " + endpointText(a.address, a.port) + ": " +
                    ec.message());
      return false;
    }
    // Reads the bound port back, so a configured port 0 records and logs the port the system
    // chose.
    const std::uint16_t port = l->acceptor.local_endpoint(ec).port();
    ports_.push_back(port);
    ctx_.log.line("listening on " + endpointText(a.address, port));
    listeners_.push_back(std::move(l));
  }
  // Links that wait to log in may take half the descriptors, no more: the
  // other half is for the users who are logged in and for the daemon.
  pendingMax_ = static_cast<std::size_t>(options_.limits.pendingLinks);
  std::string why;
  // For example, an open-file limit of 1024 with pendingLinks 1000 gives pendingMax_ = 512; the
  // max with 1 keeps at least one slot.
  if (rlimit r{}; getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY &&
                  r.rlim_cur / 2 < pendingMax_) {
    pendingMax_ = std::max<std::size_t>(1, r.rlim_cur / 2);
    why = " (half of the " + std::to_string(r.rlim_cur) + " open files it may have)";
  }
  ctx_.log.line("at most " + std::to_string(pendingMax_) + " links may wait to log in, " +
                std::to_string(options_.limits.pendingPerAddress) + " from one address" + why);
  for (auto& l : listeners_) accept(*l);
  lastStatsMs_ = ServerContext::nowMs();
  // sweep and expireMessages run once now and then rearm their own timers.
  sweep();
  expireMessages();
  statsTimer_.expires_after(std::chrono::milliseconds(options_.times.statsMs));
  statsTimer_.async_wait([this](const asio::error_code& ec) {
    if (!ec) logStats();
  });
  return true;
}

void Daemon::stop() {
  // Runs once; the destructor calls it as well.
  if (stopping_) return;
  stopping_ = true;
  asio::error_code ignored;
  for (auto& l : listeners_) l->acceptor.close(ignored);
  sweepTimer_.cancel();
  statsTimer_.cancel();
  pauseTimer_.cancel();
  expireTimer_.cancel();
  // Closing may make other links send (presence): take the list first.
  const std::vector<std::shared_ptr<Link>> links = std::move(links_);
  // A moved-from vector is valid but not guaranteed empty; clear makes it so.
  links_.clear();
  for (const auto& link : links) link->close("the service is stopping");
}

void Daemon::accept(Listener& l) {
  if (stopping_ || acceptPaused_) return;
  l.acceptor.async_accept(l.peer,
                          [this, &l](const asio::error_code& ec, asio::ip::tcp::socket socket) {
                            // operation_aborted comes from closing the acceptor, so it ends this
                            // accept chain.
                            if (ec != asio::error::operation_aborted)
                              onAccept(l, ec, std::move(socket));
                          });
}

void Daemon::onAccept(Listener& l, const asio::error_code& ec, asio::ip::tcp::socket socket) {
  if (stopping_) return;
  if (ec) {
    if (descriptorShortage(ec)) {
      // Logged only on the first failure; descriptorsShort_ holds until an accept succeeds.
      if (!descriptorsShort_)
        ctx_.log.line("error: accept failed (" + ec.message() + "): accepting paused for " +
                      std::to_string(options_.times.acceptPauseMs) +
                      " ms at a time until it "
                      "succeeds again");
      descriptorsShort_ = true;
      pauseAccepting();
      return;
    }
    accept(l);  // the peer gave up before we took it, and the like
    return;
  }
  if (descriptorsShort_) {
    descriptorsShort_ = false;
    ctx_.log.line("accepting again");
  }
  const std::uint32_t now = ServerContext::nowMs();
  // Peers that are not IPv4 are all counted under address 0.
  const std::uint32_t peer = l.peer.address().is_v4() ? l.peer.address().to_v4().to_uint() : 0;
  const ServerLimits& limits = options_.limits;
  const auto opened = perAddress_.find(peer);
  const std::uint32_t fromPeer = opened == perAddress_.end() ? 0 : opened->second;
  const auto waiting = pendingFrom_.find(peer);
  const std::size_t waitingFromPeer = waiting == pendingFrom_.end() ? 0 : waiting->second.size();
  asio::error_code failure;
  // Checks run in order: open links from this address, waiting links from it, non-blocking mode,
  // then the global waiting cap.
  if (fromPeer >= static_cast<std::uint32_t>(limits.connectionsPerAddress)) {
    ctx_.log.refusal(LogLimit::kConnectionsPerAddress,
                     "connection from " + ipv4Text(peer) + " refused: it has " +
                         std::to_string(fromPeer) + " open",
                     now);
  } else if (waitingFromPeer >= static_cast<std::size_t>(limits.pendingPerAddress)) {
    ctx_.log.refusal(LogLimit::kPendingLinks,
                     "connection from " + ipv4Text(peer) + " refused: " +
                         std::to_string(waitingFromPeer) + " links from it already wait to log in",
                     now);
  } else if (socket.non_blocking(true, failure); failure) {
    // A link whose reads could block would stop the whole loop.
    ctx_.log.line("error: connection from " + ipv4Text(peer) + " dropped: " + failure.message());
  } else if (pending_ >= pendingMax_ && !makeRoom(now)) {
    ctx_.log.refusal(LogLimit::kPendingLinks,
                     "connection from " + ipv4Text(peer) + " refused: " + std::to_string(pending_) +
                         " links already wait to log in",
                     now);
  } else {
    socket.set_option(asio::ip::tcp::no_delay(true), failure);
    ++perAddress_[peer];
    ++pending_;
    ++open_;
    auto link = std::make_shared<Link>(*this, std::move(socket), peer, now);
    links_.push_back(link);
    addPending(*link);
    link->start();
  }
  // A refused socket is still open here; an admitted one was moved into the Link, which leaves
  // this object closed.
  if (socket.is_open()) socket.close(failure);  // refused
  accept(l);
}

// pendingCounts_ is ordered by (count, address), so its last entry is the address with the most
// waiting links. The front of that address's list is the one heard from longest ago, because
// linkHeard moves a link to the back. For example, with 3 and 7 waiting from two addresses, the
// address with 7 loses its quietest link.
bool Daemon::makeRoom(std::uint32_t now) {
  if (pendingCounts_.empty()) return false;
  const auto [count, address] = *pendingCounts_.rbegin();
  Link* idlest = pendingFrom_.at(address).front();
  ctx_.log.refusal(LogLimit::kPendingLinks,
                   "link from " + ipv4Text(address) +
                       " closed to make room: " + std::to_string(pending_) +
                       " links wait to log in, " + std::to_string(count) + " from that address",
                   now);
  idlest->close("closed to make room for another link");
  return true;
}

// The (size, address) entry is replaced rather than added, so pendingCounts_ holds one entry per
// address that matches its list size. The stored list iterator lets removal skip a search.
void Daemon::addPending(Link& link) {
  std::list<Link*>& from = pendingFrom_[link.peer()];
  if (!from.empty()) pendingCounts_.erase({from.size(), link.peer()});
  link.pendingPlace() = from.insert(from.end(), &link);
  pendingCounts_.insert({from.size(), link.peer()});
}

void Daemon::removePending(Link& link) {
  const auto it = pendingFrom_.find(link.peer());
  if (it == pendingFrom_.end()) return;
  std::list<Link*>& from = it->second;
  pendingCounts_.erase({from.size(), link.peer()});
  from.erase(link.pendingPlace());
  // Empty lists are erased, so pendingCounts_ never holds a zero count and makeRoom never takes
  // the front of an empty list.
  if (from.empty())
    pendingFrom_.erase(it);
  else
    pendingCounts_.insert({from.size(), link.peer()});
}

// splice moves the node within its own list, so the link's stored iterator stays valid and the
// count, and pendingCounts_ with it, does not change.
void Daemon::linkHeard(Link& link) {
  const auto it = pendingFrom_.find(link.peer());
  if (it != pendingFrom_.end())
    it->second.splice(it->second.end(), it->second, link.pendingPlace());
}

// accept returns early while acceptPaused_ is set; the timer clears it and starts accepting on
// every listener.
void Daemon::pauseAccepting() {
  acceptPaused_ = true;
  pauseTimer_.expires_after(std::chrono::milliseconds(options_.times.acceptPauseMs));
  pauseTimer_.async_wait([this](const asio::error_code& ec) {
    if (ec || stopping_) return;
    acceptPaused_ = false;
    for (auto& l : listeners_) accept(*l);
  });
}

// A logged-in link leaves the waiting figures but stays in open_ and perAddress_.
void Daemon::linkProven(Link& link) {
  --pending_;
  removePending(link);
}

// A link for which countedPending() is true also leaves pending_ and its address's waiting list.
// Per-address counts are erased at zero, so perAddress_ holds only addresses with open links.
void Daemon::linkClosed(Link& link) {
  if (link.countedPending()) {
    --pending_;
    removePending(link);
  }
  --open_;
  const auto it = perAddress_.find(link.peer());
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

void Daemon::sweep() {
  if (stopping_) return;
  std::size_t freed = 0;
  // Closed links are dropped from links_, and their object and buffer sizes are added up toward a
  // trim.
  std::erase_if(links_, [&freed](const std::shared_ptr<Link>& l) {
    if (!l->closed()) return false;
    freed += sizeof(Link) + l->bufferBytes();
    return true;
  });
  // After a good deal, or when the closes have stopped, what they left.
  freedSinceTrim_ += freed;
  // Trims once 1 MiB has been freed, or on the first sweep that frees nothing after some freeing.
  // For example, 300 KiB freed followed by a quiet sweep trims at once.
  if (freedSinceTrim_ >= kTrimAfterBytes || (freed == 0 && freedSinceTrim_ > 0)) {
    freedSinceTrim_ = 0;
    malloc_trim(0);
  }
  const std::uint32_t now = ServerContext::nowMs();
  // By index: a link's sweep may close others (never adds any).
  for (std::size_t i = 0; i < links_.size(); ++i) links_[i]->sweep(now);
  sweepTimer_.expires_after(std::chrono::milliseconds(options_.times.sweepMs));
  sweepTimer_.async_wait([this](const asio::error_code& ec) {
    if (!ec) sweep();
  });
}

void Daemon::expireMessages() {
  if (stopping_) return;
  // The same cutoff as Contacts::keepFrom: now minus the keep days in seconds.
  const std::int64_t before =
      ctx_.wallSeconds() - std::int64_t{options_.limits.messageKeepDays} * 86400;
  struct Expired {
    StoreStatus status = StoreStatus::kError;
    std::int64_t deleted = 0;
    std::string error;
  };
  // Shared between the work, which may run on a pool thread, and the completion on the loop. The
  // completion returns if alive_ is gone.
  auto e = std::make_shared<Expired>();
  ctx_.runner().run(
      [&social = ctx_.social, before, e] {
        e->status = social.expireMessages(before, e->deleted);
        if (e->status != StoreStatus::kOk) e->error = social.lastError();
      },
      [this, e, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) return;
        if (e->status != StoreStatus::kOk)
          ctx_.log.line("error: deleting expired messages: " + e->error);
        else if (e->deleted > 0)
          ctx_.log.line(std::to_string(e->deleted) + " instant messages not acknowledged in " +
                        std::to_string(options_.limits.messageKeepDays) + " days deleted");
      });
  expireTimer_.expires_after(std::chrono::milliseconds(options_.times.expireMs));
  expireTimer_.async_wait([this](const asio::error_code& ec) {
    if (!ec) expireMessages();
  });
}

void Daemon::logStats() {
  if (stopping_) return;
  ctx_.log.flushSuppressed();
  const std::uint32_t now = ServerContext::nowMs();
  // Elapsed time on the wrapping millisecond clock, at least 1 ms so the division is safe. For
  // example, 120 messages over 60000 ms gives 2.0/s.
  const double seconds = std::max(1u, now - lastStatsMs_) / 1000.0;
  const ServerStats& s = ctx_.stats;
  char rates[96];
  std::snprintf(rates, sizeof rates, "messages in %.1f/s, out %.1f/s",
                static_cast<double>(s.messagesIn - lastStats_.messagesIn) / seconds,
                static_cast<double>(s.messagesOut - lastStats_.messagesOut) / seconds);
  // Each figure is a difference from lastStats_, the copy kept at the previous report, so each
  // line covers one interval.
  ctx_.log.line("stats: " + std::to_string(open_) + " links (" + std::to_string(pending_) +
                " not logged in), " + std::to_string(ctx_.directory.size()) + " users online; " +
                rates + "; " + std::to_string(s.logins - lastStats_.logins) + " logins, " +
                std::to_string(s.refusedLogins - lastStats_.refusedLogins) + " refused, " +
                std::to_string(s.dropped - lastStats_.dropped) + " messages dropped, " +
                std::to_string(s.malformed - lastStats_.malformed) + " malformed; " +
                std::to_string(s.instantMessages - lastStats_.instantMessages) +
                " instant messages, " + std::to_string(s.acknowledged - lastStats_.acknowledged) +
                " acknowledged, " + std::to_string(s.presence - lastStats_.presence) +
                " presence changes told, " + std::to_string(s.relayed - lastStats_.relayed) +
                " relayed");
  lastStats_ = s;
  lastStatsMs_ = now;
  statsTimer_.expires_after(std::chrono::milliseconds(options_.times.statsMs));
  statsTimer_.async_wait([this](const asio::error_code& ec) {
    if (!ec) logStats();
  });
}

// Reads the account through the store runner, then on the loop ends every open logged-in session
// of it if it is disabled. It reports through done with kNoSuchUser, kError with the store text,
// kNotDisabled, kNotOnline, or kEnded with the last ended session's who.
void Daemon::endDisabledSession(const std::string& name,
                                std::function<void(EndSession, const std::string&)> done) {
  struct Read {
    StoreStatus status = StoreStatus::kError;
    AccountRecord account;
    std::string error;
  };
  auto r = std::make_shared<Read>();
  ctx_.runner().run(
      [&store = ctx_.store, name, r] {
        r->status = store.findByName(name, r->account);
        if (r->status == StoreStatus::kError) r->error = store.lastError();
      },
      [this, r, done = std::move(done), alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) return;
        if (r->status == StoreStatus::kNotFound) return done(EndSession::kNoSuchUser, "");
        if (r->status != StoreStatus::kOk) return done(EndSession::kError, r->error);
        if (!r->account.disabled) return done(EndSession::kNotDisabled, "");
        // A proven login still on its way online is ended as well.
        std::string ended;
        for (const auto& link : links_) {
          const Session& s = link->session();
          // Matches by account id rather than name, and skips closed links, links not yet logged
          // in, and sessions whose stage is kDone.
          if (link->closed() || !s.proven() || s.stage() == Session::Stage::kDone ||
              s.accountId() != r->account.id)
            continue;
          const std::string who = s.who();
          // The notice is queued before closeAfterSend, so the client can get the reason before
          // the link ends.
          link->send(cityEncode(CityNotice{"This account has been disabled."}));
          link->closeAfterSend("the account was disabled");
          ctx_.log.line("account command: ended the session of " + who +
                        " (the account is disabled)");
          ended = who;
        }
        done(ended.empty() ? EndSession::kNotOnline : EndSession::kEnded, ended);
      });
}

Daemon::Counts Daemon::counts() const {
  // Returns a copy, stats included, so the caller's figures do not change afterwards.
  Counts c;
  c.links = open_;
  c.pending = pending_;
  c.online = ctx_.directory.size();
  c.stats = ctx_.stats;
  return c;
}

}  // namespace nuvro
