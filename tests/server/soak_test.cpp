// nuvrocityd under attack from many addresses at once while honest users
// go on: links that park before their login, half-sent frames, account
// creation floods and password guessing against the honest accounts. The
// honest pairs log in, exchange an instant message and leave, again and
// again; every login must finish within 2 s, every message must arrive and
// be confirmed, and once the attack ends the daemon's memory must come back
// near where it was. NUVRO_SOAK_SECONDS sets the attack's length (default
// 60; longer by hand).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "city/messages.h"
#include "server/service_data.h"
#include "tests/server/daemon_fixture.h"
#include "tests/server/daemon_process.h"

namespace nuvro::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 25;  // 50 honest users
constexpr auto kHonestLoginMax = 2000ms;
constexpr auto kWarmUp = 10s;

int soakSeconds() {
  const char* s = std::getenv("NUVRO_SOAK_SECONDS");
  const int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 60;
}

std::string honestName(int i) { return "honest" + std::to_string(i); }
std::string honestAddress(int i) { return "127.0.1." + std::to_string(1 + i); }
std::string honestPassword(int i) { return "pw of honest " + std::to_string(i); }

// The next message of `code` for which `match` holds, skipping everything
// else (presence, notices), within `timeoutMs`.
template <class M, class P>
std::optional<M> awaitMessage(CityTestClient& c, P match, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return {};
    const auto m = c.read(static_cast<int>(left.count()));
    if (!m) return {};
    if (m->code != M::kCode) continue;
    if (auto parsed = m->template as<M>(); parsed && match(*parsed)) return parsed;
  }
}

// What the honest users met.
struct Honest {
  std::mutex mutex;
  std::vector<double> loginMs;
  std::vector<std::string> failures;
  long messagesSent = 0;
  long messagesDelivered = 0;
  long messagesConfirmed = 0;
  void fail(std::string what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failures.size() < 50) failures.push_back(std::move(what));
  }
};

// Logs user i in from its own address; false (and noted) when that failed
// or took longer than the bound.
bool honestLogin(CityTestClient& c, std::uint16_t port, int i, Honest& h) {
  const auto start = Clock::now();
  const bool ok = c.connect(port, honestAddress(i)) && c.start() &&
                  c.login(honestName(i), honestPassword(i)) == CityTestClient::Login::kOnline;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.loginMs.push_back(ms);
  }
  if (!ok) h.fail(honestName(i) + ": login failed after " + std::to_string(ms) + " ms");
  if (ok && ms > std::chrono::duration<double, std::milli>(kHonestLoginMax).count())
    h.fail(honestName(i) + ": login took " + std::to_string(ms) + " ms");
  return ok;
}

// One pair, round after round until `until`: both log in, a writes to b,
// b acknowledges, a sees the confirmation, both leave.
void honestPair(std::uint16_t port, int pair, Clock::time_point until, Honest& h) {
  const int a = 2 * pair, b = 2 * pair + 1;
  for (int round = 0; Clock::now() < until && round < 100000; ++round) {
    CityTestClient ca, cb;
    if (!honestLogin(ca, port, a, h) || !honestLogin(cb, port, b, h)) {
      std::this_thread::sleep_for(200ms);
      continue;
    }
    const std::string text = "round " + std::to_string(round) + " of pair " + std::to_string(pair);
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      ++h.messagesSent;
    }
    if (!ca.send(CityImSend{honestName(b), text})) {
      h.fail(text + ": not sent");
      continue;
    }
    if (!awaitMessage<CityImReceived>(
            cb, [&](const CityImReceived& m) { return m.text == text; }, 10000)) {
      h.fail(text + ": not received");
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      ++h.messagesDelivered;
    }
    cb.send(CityImAck{honestName(a), text});
    if (!awaitMessage<CityImDelivered>(
            ca, [&](const CityImDelivered& m) { return m.text == text; }, 10000)) {
      h.fail(text + ": no confirmation");
      continue;
    }
    std::lock_guard<std::mutex> lock(h.mutex);
    ++h.messagesConfirmed;
  }
}

// Many attacking links on one poll loop, each reopened when the daemon
// closes it. A kind of attack is the bytes a link opens with and the bytes
// it repeats every `everyMs`.
struct AttackKind {
  std::string name;
  std::vector<std::string> addresses;
  int linksPerAddress = 1;
  std::vector<std::uint8_t> opening;
  std::function<std::vector<std::uint8_t>(std::mt19937&)> repeat;  // may be empty
  int everyMs = 1000;
  long opened = 0;
  long closedByDaemon = 0;
};

struct AttackLink {
  AttackKind* kind = nullptr;
  std::string from;
  int fd = -1;
  Clock::time_point next;
};

int openAttackLink(std::uint16_t port, const std::string& from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval oneSecond{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &oneSecond, sizeof oneSecond);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

void attack(std::uint16_t port, std::vector<AttackKind>& kinds, const std::atomic<bool>& stop) {
  std::mt19937 rng(2026);
  std::vector<AttackLink> links;
  for (AttackKind& k : kinds)
    for (const std::string& a : k.addresses)
      for (int i = 0; i < k.linksPerAddress; ++i) links.push_back({&k, a, -1, Clock::now()});
  std::vector<std::uint8_t> sink(65536);
  while (!stop) {
    const auto now = Clock::now();
    // Reopen at most this many a round, so a daemon that refuses fast does
    // not turn the loop into a connect storm.
    int reopen = 200;
    for (AttackLink& l : links) {
      if (l.fd < 0 && reopen > 0 && now >= l.next) {
        --reopen;
        l.fd = openAttackLink(port, l.from);
        l.next = now + std::chrono::milliseconds(l.kind->everyMs);
        if (l.fd >= 0) {
          ++l.kind->opened;
          if (!sendAll(l.fd, l.kind->opening)) {
            ::close(l.fd);
            l.fd = -1;
          }
        }
      } else if (l.fd >= 0 && l.kind->repeat && now >= l.next) {
        l.next = now + std::chrono::milliseconds(l.kind->everyMs);
        if (!sendAll(l.fd, l.kind->repeat(rng))) {
          ::close(l.fd);
          l.fd = -1;
          ++l.kind->closedByDaemon;
        }
      }
    }
    std::vector<pollfd> polls;
    std::vector<AttackLink*> polled;
    for (AttackLink& l : links)
      if (l.fd >= 0) {
        polls.push_back({l.fd, POLLIN, 0});
        polled.push_back(&l);
      }
    ::poll(polls.data(), polls.size(), 20);
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::recv(polls[i].fd, sink.data(), sink.size(), MSG_DONTWAIT);
      if (r > 0) continue;
      ::close(polled[i]->fd);
      polled[i]->fd = -1;
      // Back after a pause: a refused link tried again at once only tests
      // how fast this loop can connect.
      polled[i]->next = now + 500ms;
      ++polled[i]->kind->closedByDaemon;
    }
  }
  for (AttackLink& l : links)
    if (l.fd >= 0) ::close(l.fd);
}

std::vector<std::string> addresses(int third, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i)
    out.push_back("127.0." + std::to_string(third) + "." + std::to_string(i));
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

TEST(Soak, HonestUsersLogInAndTalkWhileStrangersFloodGuessAndHoldHalfFrames) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  // The honest accounts, each pair listing each other, made before the start.
  {
    ServerOptions o;
    o.dataDir = data.string();
    ServiceData d;
    std::string error;
    ASSERT_TRUE(serviceDataOpen(o, 5000, d, error)) << error;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 2 * kPairs; ++i) {
      AccountRecord a;
      a.name = honestName(i);
      a.created = 1700000000;
      a.sealedPassword = d.key.seal(honestPassword(i), a.name);
      ASSERT_EQ(d.store->create(a), StoreStatus::kOk) << d.store->lastError();
      ids.push_back(a.id);
    }
    for (int p = 0; p < kPairs; ++p) {
      FriendAdd added{};
      const auto a = ids[static_cast<std::size_t>(2 * p)];
      const auto b = ids[static_cast<std::size_t>(2 * p + 1)];
      ASSERT_EQ(d.store->addFriend(a, b, 1700000000, 100, added), StoreStatus::kOk);
      ASSERT_EQ(d.store->addFriend(b, a, 1700000000, 100, added), StoreStatus::kOk);
    }
  }
  // A sanitizer build gives freed memory back only without its quarantine.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  asan += std::string(asan.empty() ? "" : ":") +
          "quarantine_size_mb=0:allocator_release_to_os_interval_ms=500";
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(NUVRO_CITYD_BINARY, data, dir.path() / "daemon.log",
                           {"--stats-interval", "10"}, {"ASAN_OPTIONS=" + asan}))
      << daemon.log();
  const std::uint16_t port = daemon.port();

  // Each honest user logs in once before the attack: the daemon has seen
  // them at home.
  Honest honest;
  for (int i = 0; i < 2 * kPairs; ++i) {
    CityTestClient c;
    ASSERT_TRUE(honestLogin(c, port, i, honest)) << daemon.log();
  }

  // The attack. Frames are built under the default keys, as before a login.
  CityTestClient frames;
  ByteVec helloPayload;
  bufPutInt16(helloPayload, 1);
  bufPutString(helloPayload, kCityProtocolName);
  const auto hello = frames.frame(0, helloPayload);
  auto concat = [](std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const auto version = frames.frame(1, cityEncode(CityHello{kCityClientVersion, 2}));
  std::vector<AttackKind> kinds(4);
  // Links that say hello and 302, then only keep-alives.
  kinds[0].name = "parked before login";
  kinds[0].addresses = addresses(2, 20);
  kinds[0].linksPerAddress = 50;
  kinds[0].opening = concat({hello, version});
  kinds[0].repeat = [&](std::mt19937&) { return frames.frame(0, ByteVec{0}); };
  kinds[0].everyMs = 10000;
  // Links that send most of a 200 kB frame and stop.
  kinds[1].name = "half frames";
  kinds[1].addresses = addresses(3, 5);
  kinds[1].linksPerAddress = 10;
  {
    std::vector<std::uint8_t> half = hello;
    const std::uint32_t length = 199000;
    half.insert(half.end(),
                {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    half.resize(half.size() + 190000, 0x5a);
    kinds[1].opening = half;
  }
  kinds[1].everyMs = 2000;
  // Account creations with taken names, as fast as the link allows.
  kinds[2].name = "creation flood";
  kinds[2].addresses = addresses(4, 5);
  kinds[2].linksPerAddress = 4;
  kinds[2].opening = concat({hello, version});
  kinds[2].repeat = [&](std::mt19937& rng) {
    return frames.frame(
        1, cityEncode(CityCreateUser{honestName(static_cast<int>(rng() % 50)), "any pw", 0}));
  };
  kinds[2].everyMs = 20;
  // Password guesses against the honest accounts (proofs that never match).
  kinds[3].name = "guessing";
  kinds[3].addresses = addresses(5, 40);
  kinds[3].linksPerAddress = 2;
  kinds[3].opening = concat({hello, version});
  kinds[3].repeat = [&](std::mt19937& rng) {
    return frames.frame(1, cityEncode(CityClientProof{honestName(static_cast<int>(rng() % 50)),
                                                      std::to_string(rng())}));
  };
  kinds[3].everyMs = 100;

  // The honest users start first: the baseline is the daemon's memory
  // under their load (its caches warm), before the attack.
  const auto until = Clock::now() + kWarmUp + std::chrono::seconds(soakSeconds());
  std::vector<std::thread> pairs;
  for (int p = 0; p < kPairs; ++p)
    pairs.emplace_back([&, p] { honestPair(port, p, until, honest); });
  std::this_thread::sleep_for(kWarmUp);
  const long baselineKb = daemon.residentKb();
  std::atomic<bool> stop{false};
  std::thread attacker([&] { attack(port, kinds, stop); });
  long peakKb = 0;
  while (Clock::now() < until) {
    peakKb = std::max(peakKb, daemon.residentKb());
    std::this_thread::sleep_for(1s);
  }
  stop = true;
  attacker.join();
  for (auto& t : pairs) t.join();

  // Back near the baseline once the attack's links are gone.
  long afterKb = 0;
  const auto settle = Clock::now() + 60s;
  do {
    std::this_thread::sleep_for(1s);
    afterKb = daemon.residentKb();
  } while (afterKb > baselineKb * 11 / 10 && Clock::now() < settle);

  std::printf(
      "soak: %d s, %zu honest logins (p50 %.0f ms, p99 %.0f ms, max %.0f ms), %ld instant "
      "messages sent, %ld received, %ld confirmed; daemon memory %ld kB before, %ld kB at "
      "most, %ld kB after\n",
      soakSeconds(), honest.loginMs.size(), percentile(honest.loginMs, 0.5),
      percentile(honest.loginMs, 0.99), percentile(honest.loginMs, 1.0), honest.messagesSent,
      honest.messagesDelivered, honest.messagesConfirmed, baselineKb, peakKb, afterKb);
  for (const AttackKind& k : kinds)
    std::printf("soak: %s: %ld links opened, %ld closed by the daemon\n", k.name.c_str(), k.opened,
                k.closedByDaemon);

  for (const std::string& f : honest.failures) ADD_FAILURE() << f;
  EXPECT_GT(honest.messagesSent, kPairs);
  EXPECT_EQ(honest.messagesConfirmed, honest.messagesSent) << "no honest message lost";
  // A sanitizer's allocator keeps what it frees in its own pools: the
  // figure is told there but judged only in a build without one.
  if (!NUVRO_SANITIZED) {
    EXPECT_LE(afterKb, baselineKb * 11 / 10) << "memory back within 10% of " << baselineKb << " kB";
  }
  EXPECT_EQ(daemon.stop(SIGTERM), 0);
  const std::string log = daemon.log();
  for (const char* report : {"AddressSanitizer", "LeakSanitizer",
                             "runtime error:", "ThreadSanitizer", "UndefinedBehaviorSanitizer"})
    EXPECT_EQ(log.find(report), std::string::npos) << report;
  if (HasFailure())
    std::printf("daemon log (end):\n%s\n",
                log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
}

}  // namespace
}  // namespace nuvro::test
