// Load client of the NuvroCity service: many sessions on one event loop,
// each a small state machine that speaks the client's side of the protocol
// (hello, 302, the mutual challenge, the key switch, the friends list).
//
//   load_client --port P --create N              make accounts load0..load(N-1)
//   load_client --port P --sessions N [--rate R] [--concurrency C] [--hold S]
//               [--first K] [--friends F] [--im-rate M --im-seconds T]
//     log in N sessions (users loadK..), R logins a second (0: as fast as the
//     concurrency allows), then hold them all for S seconds, each sending a
//     keep-alive every 10 s. With F, a session whose list is empty adds the F
//     users after it and the F before it (wrapping) as friends, so that each
//     pair lists each other. With M, all stay logged in while
//     M instant messages a second go from a random session to one of its
//     friends for T seconds; every recipient acknowledges at once. Prints the
//     figures as "key value" lines.
#define ASIO_STANDALONE
#include <sys/resource.h>
#include <unistd.h>
#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "city/messages.h"
#include "city/session.h"
#include "wire/buf.h"
#include "wire/crypto.h"
#include "wire/frame.h"

namespace {

using namespace nuvro;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

constexpr const char* kPassword = "loadpassword";

struct Options {
  int port = 13013;
  int create = 0;
  int sessions = 0;
  int first = 0;
  double rate = 0;
  int concurrency = 256;
  int hold = 0;
  int friends = 0;
  double imRate = 0;
  int imSeconds = 20;
};

struct Stats {
  int loggedIn = 0;
  int failed = 0;
  int created = 0;
  std::vector<double> loginMs;
  // Instant messages: when each was sent (by its number), and the times to
  // its delivery (4 at the recipient) and its confirmation (16 at the sender).
  std::unordered_map<long, Clock::time_point> sentAt;
  long delivered = 0;
  long confirmed = 0;
  long presenceChanges = 0;
  std::vector<double> deliverMs;
  std::vector<double> confirmMs;
};

constexpr const char* kImPrefix = "load message ";

long messageNumber(const std::string& text) {
  return text.rfind(kImPrefix, 0) == 0 ? std::atol(text.c_str() + std::strlen(kImPrefix)) : -1;
}

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Kind { kLogin, kCreate };
  // `friends`: the names to add when the list comes empty.
  Session(asio::io_context& io, Stats& stats, Kind kind, std::string name, int port,
          std::vector<std::string> friends, std::function<void(bool)> done)
      : socket_(io),
        timer_(io),
        stats_(stats),
        kind_(kind),
        name_(std::move(name)),
        port_(port),
        friends_(std::move(friends)),
        done_(std::move(done)) {}

  const std::string& name() const { return name_; }

  void im(const std::string& to, long number) {
    send(CityImSend{to, kImPrefix + std::to_string(number) + " with a few more words in it"});
  }

  void start() {
    started_ = Clock::now();
    auto self = shared_from_this();
    socket_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_),
                          [self](std::error_code ec) {
                            if (ec) return self->fail();
                            self->socket_.set_option(tcp::no_delay(true));
                            self->opened();
                          });
  }

  // Every 10 s a keep-alive, as an idle client sends, until `until`. The
  // first comes after `offset`: real clients are not in step with each other.
  void hold(Clock::time_point until, Clock::duration offset = std::chrono::seconds(10)) {
    holdUntil_ = until;
    tick(offset);
    if (!reading_) readHeader();  // what the service sends meanwhile is read
  }

 private:
  void opened() {
    ByteVec hello;
    bufPutInt16(hello, 1);
    bufPutString(hello, kCityProtocolName);
    sendFrame(0, hello);
    send(CityHello{kCityClientVersion, 2});
    if (kind_ == Kind::kCreate) send(CityCreateUser{name_, kPassword, 0});
    readHeader();
  }

  template <class M>
  void send(const M& m) {
    sendFrame(1, cityEncode(m));
  }

  void sendFrame(int type, const ByteVec& payload) {
    auto frame = std::make_shared<std::vector<std::uint8_t>>();
    frameBuild(sec_, md5_, static_cast<std::uint8_t>(type), payload.data(), payload.size(), *frame);
    out_.push_back(frame);
    if (out_.size() == 1) writeNext();
  }

  void writeNext() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*out_.front()),
                      [self](std::error_code ec, std::size_t) {
                        if (ec) return self->fail();
                        self->out_.pop_front();
                        if (!self->out_.empty()) self->writeNext();
                      });
  }

  void readHeader() {
    reading_ = true;
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(header_), [self](std::error_code ec, std::size_t) {
      if (ec) return self->fail();
      const std::uint32_t L = (std::uint32_t{self->header_[0]} << 24) |
                              (std::uint32_t{self->header_[1]} << 16) |
                              (std::uint32_t{self->header_[2]} << 8) | self->header_[3];
      if (L > 250000) return self->fail();
      self->body_.resize(L);
      asio::async_read(
          self->socket_, asio::buffer(self->body_), [self](std::error_code ec2, std::size_t) {
            if (ec2) return self->fail();
            FrameView v;
            if (!frameOpen(self->sec_, self->md5_, self->body_.data(), self->body_.size(), v))
              return self->fail();
            if (v.type == 1) self->onMessage(v.payload, v.n);
            if (!self->finished_ || self->holding_)
              self->readHeader();
            else
              self->reading_ = false;
          });
    });
  }

  // A message that does not read as its code says fails the session: the
  // service under load must still send only what the table lists.
  template <class M>
  bool read(BufReader& r, M& m) {
    if (cityRead(r, m)) return true;
    fail();
    return false;
  }

  void onMessage(const std::uint8_t* p, std::size_t n) {
    BufReader r = bufReader(p, n);
    const std::uint16_t code = bufGetInt16(r);
    switch (code) {
      case kCityServerChallenge: {
        CityServerChallenge m;
        if (kind_ == Kind::kCreate || !read(r, m)) return;
        send(CityClientProof{name_, cityProof(m.challenge, name_, kPassword)});
        return;
      }
      case kCityLoginResult: {
        CityLoginResult m;
        if (!read(r, m)) return;
        if (m.accepted != 1) return fail();
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        clientChallenge_ = cityChallenge(local, static_cast<std::uint32_t>(now));
        send(CityClientChallenge{name_, clientChallenge_});
        send(CityClientKeySwitch{1});
        frameSetKey(sec_.sendKey, cityKeyText(kPassword));
        return;
      }
      case kCityServerProof: {
        CityServerProof m;
        if (!read(r, m)) return;
        if (!cityProofMatches(cityProof(clientChallenge_, name_, kPassword), m.proof))
          return fail();
        send(CityServerProven{1});
        return;
      }
      case kCityServerKeySwitch: {
        CityServerKeySwitch m;
        if (!read(r, m)) return;
        frameSetKey(sec_.recvKey, m.on ? cityKeyText(kPassword) : std::string());
        return;
      }
      case kCityFriendsList: {
        CityFriendsList m;
        if (!read(r, m)) return;
        send(CityFriendsListSeen{2, 0});
        stats_.loginMs.push_back(msSince(started_));
        ++stats_.loggedIn;
        if (m.friends.empty() && !friends_.empty()) {
          // The first login makes the list; done once the service answered
          // every addition.
          for (const auto& f : friends_) send(CityFriendChange{f, 1});
          answersDue_ = static_cast<int>(friends_.size());
          return;
        }
        finish(true);
        return;
      }
      case kCityPresence:
        if (answersDue_ > 0) {
          if (--answersDue_ == 0) finish(true);
        } else {
          ++stats_.presenceChanges;
        }
        return;
      case kCityImReceived: {
        CityImReceived m;
        if (!read(r, m)) return;
        const auto it = stats_.sentAt.find(messageNumber(m.text));
        if (it != stats_.sentAt.end()) stats_.deliverMs.push_back(msSince(it->second));
        ++stats_.delivered;
        send(CityImAck{m.from, m.text});
        return;
      }
      case kCityImDelivered: {
        CityImDelivered m;
        if (!read(r, m)) return;
        const auto it = stats_.sentAt.find(messageNumber(m.text));
        if (it != stats_.sentAt.end()) {
          stats_.confirmMs.push_back(msSince(it->second));
          stats_.sentAt.erase(it);
        }
        ++stats_.confirmed;
        return;
      }
      case kCityUserCreated: {
        CityUserCreated m;
        if (!read(r, m)) return;
        if (m.created == 1) ++stats_.created;
        finish(true);
        socket_.close();
        return;
      }
      default:
        return;
    }
  }

  void tick(Clock::duration wait = std::chrono::seconds(10)) {
    if (Clock::now() >= holdUntil_) {
      holding_ = false;
      std::error_code ec;
      socket_.close(ec);
      return;
    }
    holding_ = true;
    auto self = shared_from_this();
    timer_.expires_after(wait);
    timer_.async_wait([self](std::error_code ec) {
      if (ec) return;
      self->sendFrame(0, ByteVec{0});
      self->tick();
    });
  }

  void finish(bool ok) {
    if (finished_) return;
    finished_ = true;
    done_(ok);
  }
  void fail() {
    if (!finished_) ++stats_.failed;
    finish(false);
    std::error_code ec;
    socket_.close(ec);
    timer_.cancel();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Stats& stats_;
  Kind kind_;
  std::string name_;
  int port_;
  std::vector<std::string> friends_;
  int answersDue_ = 0;
  std::function<void(bool)> done_;
  FrameSecurity sec_;
  Md5Ctx md5_{};
  std::array<std::uint8_t, 4> header_{};
  std::vector<std::uint8_t> body_;
  std::deque<std::shared_ptr<std::vector<std::uint8_t>>> out_;
  std::string clientChallenge_;
  Clock::time_point started_;
  Clock::time_point holdUntil_;
  bool finished_ = false;
  bool holding_ = false;
  bool reading_ = false;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// Starts `total` sessions at `rate` a second (0: whenever fewer than
// `concurrency` are under way); runs the loop until they are done.
void run(asio::io_context& io, Stats& stats, const Options& o, Session::Kind kind, int total,
         std::vector<std::shared_ptr<Session>>& kept) {
  int started = 0, underWay = 0, finished = 0;
  const auto begin = Clock::now();
  asio::steady_timer pacer(io);
  // Launches posted but not yet run when this returns must find nothing.
  auto alive = std::make_shared<bool>(true);
  std::function<void()> launch = [&] {
    while (started < total) {
      if (o.rate > 0) {
        const auto due = begin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(started / o.rate));
        if (Clock::now() < due) {
          pacer.expires_at(due);
          pacer.async_wait([&](std::error_code) { launch(); });
          return;
        }
      } else if (underWay >= o.concurrency) {
        return;
      }
      const int index = o.first + started;
      const std::string name = "load" + std::to_string(index);
      std::vector<std::string> friends;
      // Presence is shared only between users who list each other: each
      // lists the F after it and the F before it.
      for (int k = 1; k <= o.friends && kind == Session::Kind::kLogin; ++k) {
        friends.push_back("load" + std::to_string(o.first + (started + k) % total));
        friends.push_back("load" + std::to_string(o.first + (started + total - k) % total));
      }
      ++started;
      ++underWay;
      auto s = std::make_shared<Session>(io, stats, kind, name, o.port, std::move(friends),
                                         [&, alive](bool) {
                                           if (!*alive) return;
                                           --underWay;
                                           ++finished;
                                           if (o.rate == 0 && started < total)
                                             asio::post(io, [&, alive] {
                                               if (*alive) launch();
                                             });
                                         });
      if (kind == Session::Kind::kLogin) kept.push_back(s);
      s->start();
    }
  };
  launch();
  while (finished < total) io.run_one();
  *alive = false;
  pacer.cancel();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const double v = std::atof(argv[i + 1]);
    if (a == "--port")
      o.port = static_cast<int>(v);
    else if (a == "--create")
      o.create = static_cast<int>(v);
    else if (a == "--sessions")
      o.sessions = static_cast<int>(v);
    else if (a == "--first")
      o.first = static_cast<int>(v);
    else if (a == "--rate")
      o.rate = v;
    else if (a == "--concurrency")
      o.concurrency = static_cast<int>(v);
    else if (a == "--hold")
      o.hold = static_cast<int>(v);
    else if (a == "--friends")
      o.friends = static_cast<int>(v);
    else if (a == "--im-rate")
      o.imRate = v;
    else if (a == "--im-seconds")
      o.imSeconds = static_cast<int>(v);
    else {
      std::fprintf(stderr, "load_client: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  asio::io_context io;
  Stats stats;
  std::vector<std::shared_ptr<Session>> sessions;
  if (o.create > 0) {
    const auto t0 = Clock::now();
    run(io, stats, o, Session::Kind::kCreate, o.create, sessions);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("created %d\nfailed %d\ncreate_seconds %.2f\n", stats.created, stats.failed, s);
    return stats.created == o.create ? 0 : 1;
  }
  const auto t0 = Clock::now();
  run(io, stats, o, Session::Kind::kLogin, o.sessions, sessions);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("logged_in %d\nfailed %d\nlogin_seconds %.2f\nlogins_per_second %.0f\n",
              stats.loggedIn, stats.failed, seconds, stats.loggedIn / std::max(seconds, 1e-9));
  std::printf("login_ms_p50 %.2f\nlogin_ms_p99 %.2f\nlogin_ms_max %.2f\n",
              percentile(stats.loginMs, 0.50), percentile(stats.loginMs, 0.99),
              percentile(stats.loginMs, 1.0));
  std::fflush(stdout);
  if (o.imRate > 0 && !sessions.empty()) {
    // Instant messages at a steady rate, each from a random session to one of
    // its friends, while all stay logged in with their keep-alives.
    const auto begin = Clock::now() + std::chrono::seconds(3);
    const auto end = begin + std::chrono::seconds(o.imSeconds);
    std::mt19937 spread(2);
    std::uniform_int_distribution<int> offsetMs(0, 9999);
    for (auto& s : sessions)
      s->hold(end + std::chrono::seconds(3), std::chrono::milliseconds(offsetMs(spread)));
    // Each addition of the list-making is told to both sides: that presence
    // is read first, so its backlog is not timed as the messages'.
    io.restart();
    io.run_until(begin);
    std::printf("im_start\n");
    std::fflush(stdout);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sessions.size()) - 1);
    std::uniform_int_distribution<int> pickFriend(1, std::max(1, o.friends));
    asio::steady_timer pacer(io);
    long sent = 0;
    std::function<void()> tick = [&] {
      const auto now = Clock::now();
      if (now >= end) return;
      const auto due =
          static_cast<long>(std::chrono::duration<double>(now - begin).count() * o.imRate);
      while (sent < due) {
        const int from = pick(rng);
        const int to = (from + pickFriend(rng)) % static_cast<int>(sessions.size());
        stats.sentAt[sent] = Clock::now();
        sessions[static_cast<std::size_t>(from)]->im(sessions[static_cast<std::size_t>(to)]->name(),
                                                     sent);
        ++sent;
      }
      pacer.expires_after(std::chrono::milliseconds(2));
      pacer.async_wait([&](std::error_code) { tick(); });
    };
    io.restart();
    tick();
    io.run_until(end);
    std::printf("im_end\n");
    std::fflush(stdout);
    // The last ones arrive.
    io.run_until(end + std::chrono::seconds(2));
    std::printf("im_sent %ld\nim_per_second %.0f\nim_delivered %ld\nim_confirmed %ld\n", sent,
                sent / static_cast<double>(o.imSeconds), stats.delivered, stats.confirmed);
    std::printf(
        "deliver_ms_p50 %.2f\ndeliver_ms_p99 %.2f\ndeliver_ms_p999 %.2f\n"
        "deliver_ms_max %.2f\n",
        percentile(stats.deliverMs, 0.50), percentile(stats.deliverMs, 0.99),
        percentile(stats.deliverMs, 0.999), percentile(stats.deliverMs, 1.0));
    std::printf("confirm_ms_p50 %.2f\nconfirm_ms_p99 %.2f\nconfirm_ms_max %.2f\n",
                percentile(stats.confirmMs, 0.50), percentile(stats.confirmMs, 0.99),
                percentile(stats.confirmMs, 1.0));
    std::printf("presence_changes %ld\nfailed_after %d\n", stats.presenceChanges, stats.failed);
  } else if (o.hold > 0) {
    // All of them stay logged in, each a keep-alive every 10 s.
    const auto until = Clock::now() + std::chrono::seconds(o.hold);
    for (auto& s : sessions) s->hold(until);
    std::printf("holding %zu\n", sessions.size());
    std::fflush(stdout);
    io.restart();
    io.run_until(until + std::chrono::seconds(1));
  }
  // Thousands of sessions are still tied to the loop's handlers: leave
  // without tearing them down one by one.
  std::fflush(stdout);
  _exit(stats.failed == 0 ? 0 : 1);
}
