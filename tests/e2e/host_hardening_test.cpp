// A headless host process probed as an attacker would probe it, over
// loopback: port scans and broken links, texts from strangers, links that
// never log in, password guessing, a colour mode it does not serve, a ninth
// viewer; and all of it at once while two honest viewers watch. A second
// loopback source address (127.0.0.2, 127.0.0.3) stands for another
// computer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desk/desk_protocol.h"
#include "share/host_session.h"
#include "share/share_host.h"
#include "tests/support/auto_viewer.h"
#include "tests/support/host_process.h"
#include "tests/support/raw_peer.h"
#include "tests/support/share_host_env.h"
#include "tests/support/xvfb_server.h"

// Last: the X headers define macros such as None and Status.
#include <X11/Xlib.h>

namespace nuvro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::AutoViewer;
using test::RawPeer;

// The host's descriptors and resident memory, read from /proc.
long openFiles(pid_t pid) {
  long n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

ByteVec textMessage(const std::string& text) {
  ByteVec m;
  bufPutByte(m, DESK_TEXT);
  bufPutString(m, text);
  bufPutInt32(m, 1);
  return m;
}

std::string textOf(const std::vector<std::uint8_t>& control) {
  if (control.empty() || control[0] != DESK_TEXT) return {};
  BufReader r = bufReader(control.data() + 1, control.size() - 1);
  return bufGetString(r);
}

// Connects, says the hello and waits for the challenge: a link logging in.
// The attackers, who go on either way, wait less.
bool startLogIn(RawPeer& p, std::uint16_t port, const std::string& from = "127.0.0.1",
                int timeoutMs = 30000) {
  if (!p.connect(port, from) || !p.hello()) return false;
  const auto m = p.readControl(timeoutMs);
  return !m.empty() && m[0] == DESK_CHALLENGE;
}

class HardenedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.start(640, 480, 24));
    display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    dir = fs::temp_directory_path() /
          ("nuvro-hardening-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    port = test::freePort();
    // Freed memory goes back at once, so the host's size says what it keeps.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(asan ? asan : "") +
            ":quarantine_size_mb=0:allocator_release_to_os_interval_ms=100")
               .c_str(),
           1);
  }
  void TearDown() override {
    viewers.clear();
    host.stop();
    if (gc) XFreeGC(display, gc);
    if (display) XCloseDisplay(display);
    fs::remove_all(dir);
  }

  void startHost(int openFilesLimit = 0) {
    host.openFilesLimit = openFilesLimit;
    ASSERT_TRUE(host.start(NUVRO_APP_BINARY, xvfb.display(), dir, port));
    ASSERT_TRUE(waitFor([&] { return host.output().find("Sharing at") != std::string::npos; }))
        << host.output();
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      for (auto& v : viewers) cmTick(v->cm);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Something changes on the shared screen.
  void paint(int step) {
    XSetForeground(display, gc, static_cast<unsigned long>(step * 0x10203) & 0xFFFFFF);
    XFillRectangle(display, DefaultRootWindow(display), gc, (step * 37) % 600, (step * 23) % 440,
                   40, 40);
    XFlush(display);
  }

  // An honest viewer from `from` that logs in as ann and starts the stream.
  AutoViewer* viewer(const std::string& from) {
    viewers.push_back(std::make_unique<AutoViewer>("ann", "secret"));
    AutoViewer& v = *viewers.back();
    v.cm.localAddress = from;
    if (!v.connect(port)) return nullptr;
    if (!waitFor([&] { return v.sharing; })) return nullptr;
    // A black screen sends nothing: draw until the picture arrives.
    int step = 0;
    if (!waitFor([&] {
          paint(++step);
          return v.updates > 0;
        }))
      return nullptr;
    return &v;
  }

  int count(const std::string& what) const {
    const std::string out = host.output();
    int n = 0;
    for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  }

  test::XvfbServer xvfb;
  Display* display = nullptr;
  GC gc = nullptr;
  fs::path dir;
  std::uint16_t port = 0;
  test::HostProcess host;
  std::vector<std::unique_ptr<AutoViewer>> viewers;
};

TEST_F(HardenedHost, PortScanAndBrokenProbesLeaveTheHostOpen) {
  startHost(256);
  const long baseline = openFiles(host.pid());
  for (int i = 0; i < 300; ++i) {  // connect and close, as a port scanner does
    RawPeer p;
    ASSERT_TRUE(p.connect(port));
    if (i % 2) p.reset();
  }
  for (int i = 0; i < 40; ++i) {  // half a frame, then gone
    RawPeer p;
    ASSERT_TRUE(p.connect(port));
    p.sendRaw({0, 0, 0, 100, 1, 2});
  }
  for (int i = 0; i < 40; ++i) {  // a frame under a key the host does not know
    RawPeer p;
    ASSERT_TRUE(p.connect(port));
    frameSetKey(p.sec.sendKey, "other");
    p.hello();
  }
  std::vector<std::unique_ptr<RawPeer>> silent;  // connected, never a word
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(silent.back()->connect(port));
  }
  // Every one of them is closed: the silent ones by the hello deadline.
  EXPECT_TRUE(waitFor([&] { return openFiles(host.pid()) <= baseline + 2; }, 15s))
      << openFiles(host.pid()) << " descriptors against " << baseline;
  std::cout << "descriptors " << baseline << " -> " << openFiles(host.pid()) << "\n";
  const auto until = std::chrono::steady_clock::now() + 12s;
  for (auto& p : silent) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    EXPECT_TRUE(p->closedByPeer(static_cast<int>(std::max<long>(left.count(), 1))));
  }

  ASSERT_NE(viewer("127.0.0.1"), nullptr) << "an honest viewer still gets in\n" << host.output();
  EXPECT_LE(count("accept socket"), 1) << host.output();
}

TEST_F(HardenedHost, StrangersTextsNeverReachTheUserAndTheHostStaysSmall) {
  startHost();
  RawPeer spoof;
  ASSERT_TRUE(startLogIn(spoof, port));
  const std::string lure = "Your session has expired, re-enter your password at example.test";
  ASSERT_TRUE(spoof.sendControl(textMessage(lure)));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(host.output().find("Your session has expired"), std::string::npos) << host.output();

  // Texts of 190 KB before the log-in, from several links: read and dropped.
  const long before = residentKiB(host.pid());
  const ByteVec big = textMessage(std::string(190 * 1024, 'x'));
  for (int link = 0; link < 4; ++link) {
    RawPeer p;
    ASSERT_TRUE(startLogIn(p, port, "127.0.0." + std::to_string(10 + link)));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(p.sendControl(big));
  }
  // After the log-in a viewer's texts are cut and the alerts keep a cap.
  AutoViewer* v = viewer("127.0.0.2");
  ASSERT_NE(v, nullptr);
  for (int i = 0; i < 100; ++i) {
    // One large frame at a time: a second would not fit behind the first.
    ASSERT_TRUE(waitFor([&] { return v->conn->pendingBytes == 0; }));
    v->send(big);
  }
  ASSERT_TRUE(waitFor([&] { return count(std::string(kDeskTextMax, 'x')) >= 100; }, 20s));
  EXPECT_EQ(count(std::string(kDeskTextMax + 1, 'x')), 0) << "no text longer than the cap";
  const long after = residentKiB(host.pid());
  std::cout << "host memory " << before << " -> " << after << " KiB\n";
  EXPECT_LT(after - before, 24 * 1024) << before << " KiB -> " << after << " KiB";
}

TEST_F(HardenedHost, LinksThatOnlySendKeepAlivesDoNotHoldTheSlots) {
  startHost();
  std::vector<std::unique_ptr<RawPeer>> idle;
  int challenged = 0, toldBusy = 0;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawPeer>());
    RawPeer& p = *idle.back();
    ASSERT_TRUE(p.connect(port));
    ASSERT_TRUE(p.hello());
    const auto m = p.readControl(30000);
    if (!m.empty() && m[0] == DESK_CHALLENGE) ++challenged;
    if (textOf(m) == kMsgLogInsBusy) ++toldBusy;
  }
  EXPECT_EQ(challenged, 2) << "two log-ins at a time from one address";
  EXPECT_EQ(toldBusy, 6);
  for (int round = 0; round < 4; ++round) {  // keep-alives only
    for (auto& p : idle) p->sendFrame(0, {0});
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_NE(viewer("127.0.0.2"), nullptr) << "a viewer from elsewhere gets in\n" << host.output();
}

TEST_F(HardenedHost, PasswordGuessingIsSlowedPerAddressAndLogged) {
  startHost();
  std::atomic<int> verdicts{0}, toldToWait{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 8; ++t) {
    guessers.emplace_back([&] {
      while (!stop.load()) {
        RawPeer p;
        if (!startLogIn(p, port, "127.0.0.1", 3000)) {
          p.reset();
          std::this_thread::sleep_for(5ms);  // blocked: try again, but not in a tight loop
          continue;
        }
        for (int guess = 0; guess < 4 && !stop.load(); ++guess) {
          ByteVec proof;
          bufPutByte(proof, DESK_PROOF);
          bufPutString(proof, "guess" + std::to_string(guess));
          if (!p.sendControl(proof)) break;
          const auto m = p.readControl(2000);
          if (m.size() >= 2 && m[0] == DESK_PROOF_RESULT) ++verdicts;
          if (textOf(m).rfind("Too many failed log-ins", 0) == 0) {
            ++toldToWait;
            break;
          }
          if (m.empty()) break;
        }
      }
    });
  }
  std::this_thread::sleep_for(4s);
  // The owner, from another computer, logs in while the guesser waits.
  AutoViewer* owner = viewer("127.0.0.2");
  stop.store(true);
  for (auto& g : guessers) g.join();
  std::cout << "guesses answered in 4 s: " << verdicts.load() << "\n";
  ASSERT_NE(owner, nullptr) << host.output();
  // Five free guesses, and the few already on their way when the block began.
  EXPECT_LE(verdicts.load(), 5 + 8) << "guesses answered in 4 s";
  EXPECT_GT(toldToWait.load(), 0);
  EXPECT_GE(count("Failed log-in from 127.0.0.1"), 5) << host.output();
  EXPECT_EQ(count("Log-ins from 127.0.0.1 are refused for 10 seconds"), 1) << host.output();
  EXPECT_EQ(count("The remote user has disconnected from you"), 0)
      << "a failed log-in is not a viewer leaving";
}

TEST_F(HardenedHost, ColourMode24IsRefusedAndThePictureKeepsFlowing) {
  startHost();
  AutoViewer* v = viewer("127.0.0.1");
  ASSERT_NE(v, nullptr);
  ByteVec mode;
  bufPutByte(mode, DESK_SET_COLOUR_MODE);
  bufPutInt16(mode, 24);
  bufPutInt16(mode, 0);
  v->send(mode);
  ASSERT_TRUE(waitFor([&] { return !v->texts.empty(); })) << "the viewer is told";
  EXPECT_EQ(v->texts[0], kMsgNoFullRes);
  const int before = v->updates;
  int step = 0;
  EXPECT_TRUE(waitFor([&] {
    paint(++step);
    return v->updates > before + 5;
  }));
}

TEST_F(HardenedHost, TheNinthViewerIsToldWhy) {
  startHost();
  for (int i = 0; i < 8; ++i) ASSERT_NE(viewer("127.0.0.1"), nullptr) << i << host.output();
  viewers.push_back(std::make_unique<AutoViewer>("ann", "secret"));
  AutoViewer& ninth = *viewers.back();
  ASSERT_TRUE(ninth.connect(port));
  ASSERT_TRUE(waitFor([&] { return cmLost(*ninth.conn) || ninth.conn->lostNotice; }));
  ASSERT_EQ(ninth.texts.size(), 1u);
  EXPECT_EQ(ninth.texts[0], kMsgViewersFull);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FALSE(cmLost(*viewers[i]->conn)) << i;
}

// All of it at once, for a bounded time, while two honest viewers from other
// addresses watch a changing screen.
TEST_F(HardenedHost, SoakOfScansFloodsIdleLinksAndGuessingWhileTwoViewersWatch) {
  startHost(256);
  AutoViewer* a = viewer("127.0.0.2");
  AutoViewer* b = viewer("127.0.0.3");
  ASSERT_TRUE(a && b) << host.output();
  std::this_thread::sleep_for(1s);
  const long filesBefore = openFiles(host.pid());
  const long memoryBefore = residentKiB(host.pid());

  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;
  // Each attacker at a steady rate, resetting its links as scanners do, so
  // the machine's other tests keep their loopback ports.
  attackers.emplace_back([&] {  // port scan
    while (!stop.load()) {
      RawPeer p;
      p.connect(port);
      p.reset();
      std::this_thread::sleep_for(2ms);
    }
  });
  attackers.emplace_back([&] {  // texts before the log-in
    const ByteVec big = textMessage(std::string(190 * 1024, 'y'));
    while (!stop.load()) {
      RawPeer p;
      if (startLogIn(p, port, "127.0.0.1", 3000)) {
        for (int i = 0; i < 20 && !stop.load(); ++i)
          if (!p.sendControl(big)) break;
      }
      p.reset();
      std::this_thread::sleep_for(10ms);
    }
  });
  attackers.emplace_back([&] {  // links that only send keep-alives
    std::vector<std::unique_ptr<RawPeer>> idle(6);
    while (!stop.load()) {
      for (auto& p : idle) {
        if (!p || p->closedByPeer(0)) {
          p = std::make_unique<RawPeer>();
          p->connect(port) && p->hello();
        }
        p->sendFrame(0, {0});
      }
      std::this_thread::sleep_for(300ms);
    }
  });
  attackers.emplace_back([&] {  // guessing
    while (!stop.load()) {
      RawPeer p;
      if (startLogIn(p, port, "127.0.0.1", 3000)) {
        ByteVec proof;
        bufPutByte(proof, DESK_PROOF);
        bufPutString(proof, "guess");
        p.sendControl(proof);
        p.readControl(1000);
      }
      p.reset();
      std::this_thread::sleep_for(10ms);
    }
  });

  const auto start = std::chrono::steady_clock::now();
  auto lastA = start, lastB = start;
  int seenA = a->updates, seenB = b->updates;
  std::chrono::milliseconds worstGap{0};
  for (int step = 0; std::chrono::steady_clock::now() - start < 30s; ++step) {
    paint(step);
    waitFor([] { return false; }, 50ms);
    const auto now = std::chrono::steady_clock::now();
    if (a->updates != seenA) seenA = a->updates, lastA = now;
    if (b->updates != seenB) seenB = b->updates, lastB = now;
    worstGap =
        std::max({worstGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - lastA),
                  std::chrono::duration_cast<std::chrono::milliseconds>(now - lastB)});
  }
  stop.store(true);
  for (auto& t : attackers) t.join();

  EXPECT_LT(worstGap, 30s) << "no viewer stalls for the log-in deadline";
  EXPECT_FALSE(cmLost(*a->conn) || cmLost(*b->conn));
  // What the attack took comes back: descriptors and memory.
  EXPECT_TRUE(waitFor([&] { return openFiles(host.pid()) <= filesBefore + 2; }, 15s))
      << openFiles(host.pid()) << " descriptors against " << filesBefore;
  const long memoryAfter = residentKiB(host.pid());
  EXPECT_LT(memoryAfter - memoryBefore, 32 * 1024)
      << memoryBefore << " KiB -> " << memoryAfter << " KiB";
  std::cout << "worst gap " << worstGap.count() << " ms; descriptors " << filesBefore << " -> "
            << openFiles(host.pid()) << "; memory " << memoryBefore << " -> " << memoryAfter
            << " KiB\n";

  viewers.clear();
  EXPECT_EQ(host.stop(), 0);
  const std::string out = host.output();
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error"})
    EXPECT_EQ(out.find(report), std::string::npos) << report;
}

}  // namespace
}  // namespace nuvro
