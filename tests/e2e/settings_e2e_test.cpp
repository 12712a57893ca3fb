// The application's settings as processes live and die: one process per
// data folder, and a stop signal (a session logout, Ctrl+C, a closed
// terminal) saves before the process ends, in the windowed program too.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/folder_lock.h"
#include "base/prefs.h"
#include "tests/support/bound_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

// Xlib's macros after the C++ headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace nuvro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using Bytes = std::vector<std::uint8_t>;

class SettingsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("nuvro-settings-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    data = (dir / "data").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs nuvroapp to its end (set-up runs and refusals end by themselves).
  int runToEnd(std::vector<std::string> args, const std::string& log) {
    args.insert(args.begin(), NUVRO_APP_BINARY);
    ChildProcess p;
    if (!p.start(args, dir / log, {"DISPLAY="})) return -1;  // set-up needs no display
    const int rc = p.wait(20s);
    lastOutput = p.output();
    return rc;
  }
  // Waits until the running instance has saved the preferences once: start-up
  // writes the connection options' defaults, which the next tick saves.
  bool waitForSavedFile() const {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(fs::path(data) / kPrefsFileName)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  fs::path dir;
  std::string data;
  std::string lastOutput;
};

TEST_F(SettingsEndToEnd, ASecondInstanceOnTheFolderIsRefusedAndNamesTheFirst) {
  ChildProcess first;
  ASSERT_TRUE(first.start({NUVRO_APP_BINARY, "--headless", "--data-dir", data}, dir / "first.log",
                          {"DISPLAY="}));
  ASSERT_TRUE(waitForSavedFile()) << first.output();
  const std::string holder = "(process " + std::to_string(first.pid()) + ")";

  EXPECT_EQ(runToEnd({"--headless", "--data-dir", data}, "second.log"), 2);
  EXPECT_NE(lastOutput.find("NuvroApp is already running with the data folder " + data),
            std::string::npos)
      << lastOutput;
  EXPECT_NE(lastOutput.find(holder), std::string::npos) << lastOutput;

  // Editing from the command line while it runs is refused the same way,
  // rather than being overwritten when the running one saves.
  EXPECT_EQ(runToEnd({"--data-dir", data, "--computer-name", "desk7"}, "edit.log"), 2);
  EXPECT_NE(lastOutput.find(holder), std::string::npos) << lastOutput;

  EXPECT_EQ(first.stop(SIGTERM), 0);
  EXPECT_EQ(runToEnd({"--data-dir", data, "--computer-name", "desk7"}, "edit2.log"), 0)
      << lastOutput;
  PrefsStore onDisk;
  prefsLoad(onDisk, (fs::path(data) / kPrefsFileName).string());
  EXPECT_EQ(prefsStringOr(onDisk, "computernameb", ""), "desk7");
}

// Whether a message box of the program (a dialog titled "NuvroApp") is on
// the screen of `dpy`.
bool boxOnScreen(Display* dpy) {
  const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    const bool named = XFetchName(dpy, children[i], &name) && std::string(name) == "NuvroApp";
    if (name) XFree(name);
    if (!named) continue;
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], type, 0, 8, False, XA_ATOM, &got, &format, &count,
                           &after, &data) == Success &&
        data) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long k = 0; k < count; ++k) found = found || atoms[k] == dialog;
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

// The viewable top-level window of the program titled `title`, or 0; and
// where it is in the stacking order (the higher, the nearer the front).
Window topWindowNamed(Display* dpy, const std::string& title, int* stackedAt = nullptr) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n; ++i) {  // bottom first
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name && std::string(name) == title) {
      found = children[i];
      if (stackedAt) *stackedAt = static_cast<int>(i);
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// Whether the child `pid` has ended (a zombie not yet reaped).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 1, 2, " Z") == 0;
}

// Where `w` is in the stacking order of the root's children, or -1.
int stackedAt(Display* dpy, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return -1;
  int at = -1;
  for (unsigned i = 0; i < n; ++i)
    if (children[i] == w) at = static_cast<int>(i);
  if (children) XFree(children);
  return at;
}

// Settings given on the command line are saved; a command that only sets up
// the share host says what it saved and ends, anything else starts the
// program with them (--service is how a user points it at a service).
TEST_F(SettingsEndToEnd, SettingsFromTheCommandLineAreSavedAndOnlySetUpCommandsEnd) {
  test::XvfbServer x;
  ASSERT_TRUE(x.start(800, 600, 24));
  Display* dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  // Nothing answers there: the program only has to be pointed at it.
  test::BoundSocket closed(SOCK_STREAM);
  const std::string service = "127.0.0.1:" + std::to_string(closed.port);
  const fs::path prefs = fs::path(data) / kPrefsFileName;

  // --service alone: the windows open, pointed at it.
  {
    ChildProcess p;
    ASSERT_TRUE(p.start({NUVRO_APP_BINARY, "--data-dir", data, "--service", service},
                        dir / "run.log", {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"}));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!ended(p.pid()) && topWindowNamed(dpy, "NuvroCity Login") == 0 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    ASSERT_NE(topWindowNamed(dpy, "NuvroCity Login"), 0u) << "the login window opens\n"
                                                          << p.output();
    ASSERT_TRUE(waitForSavedFile()) << p.output();
    EXPECT_EQ(p.stop(SIGTERM), 0) << p.output();
    PrefsStore onDisk;
    prefsLoad(onDisk, prefs.string());
    EXPECT_EQ(prefsStringOr(onDisk, "servicehost", ""), service);
  }

  // Set-up only, with the service beside it: everything given is saved and
  // listed, and the run ends without a window (no display needed).
  fs::remove_all(data);
  ASSERT_EQ(runToEnd({"--data-dir", data, "--computer-name", "desk7", "--port", "7100",
                      "--desk-upgrades", "off", "--service", service},
                     "setup.log"),
            0)
      << lastOutput;
  const std::string full = fs::absolute(prefs).string();
  for (const std::string& line :
       {"Saved in " + full + ":", std::string("  computer name: desk7"),
        std::string("  port for viewers: 7100"), std::string("  desktop link upgrades: off"),
        "  NuvroCity service: " + service})
    EXPECT_NE(lastOutput.find(line + "\n"), std::string::npos) << line << "\n" << lastOutput;
  PrefsStore onDisk;
  prefsLoad(onDisk, prefs.string());
  EXPECT_EQ(prefsStringOr(onDisk, "computernameb", ""), "desk7");
  EXPECT_EQ(prefsStringOr(onDisk, "servicehost", ""), service);
  // Listing alone saves nothing new and says only the list.
  ASSERT_EQ(runToEnd({"--data-dir", data, "--list-share-accounts"}, "list.log"), 0);
  EXPECT_EQ(lastOutput.find("Saved in"), std::string::npos) << lastOutput;
  XCloseDisplay(dpy);
}

// Started again while it runs, the windowed program brings the running
// one's window forward (from behind other windows) and ends with success;
// a start that asks for more than the window is still refused.
TEST_F(SettingsEndToEnd, ASecondStartBringsTheRunningWindowForward) {
  test::XvfbServer x;
  ASSERT_TRUE(x.start(800, 600, 24));
  Display* dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const std::vector<std::string> env = {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"};
  ChildProcess first;
  ASSERT_TRUE(first.start({NUVRO_APP_BINARY, "--data-dir", data}, dir / "first.log", env));
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (topWindowNamed(dpy, "NuvroCity Login") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  const Window login = topWindowNamed(dpy, "NuvroCity Login");
  ASSERT_NE(login, 0u) << first.output();
  ASSERT_TRUE(waitForSavedFile()) << first.output();

  // Another program's window covers it.
  const Window cover = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 800, 600, 0, 0, 0);
  XMapRaised(dpy, cover);
  XSync(dpy, False);
  ASSERT_GT(stackedAt(dpy, cover), stackedAt(dpy, login));

  ChildProcess second;
  ASSERT_TRUE(second.start({NUVRO_APP_BINARY, "--data-dir", data}, dir / "second.log", env));
  EXPECT_EQ(second.wait(30s), 0) << second.output();
  EXPECT_NE(second.output().find("its window was brought forward"), std::string::npos)
      << second.output();
  const auto raisedBy = std::chrono::steady_clock::now() + 20s;
  while (stackedAt(dpy, login) < stackedAt(dpy, cover) &&
         std::chrono::steady_clock::now() < raisedBy)
    std::this_thread::sleep_for(50ms);
  EXPECT_GT(stackedAt(dpy, login), stackedAt(dpy, cover)) << "the login window is in front";

  // Settings on the command line cannot reach the running one: refused as
  // before, and the running one keeps what it has.
  EXPECT_EQ(runToEnd({"--headless", "--data-dir", data, "--service", "127.0.0.1:9"}, "third.log"),
            2)
      << lastOutput;
  EXPECT_NE(lastOutput.find("NuvroApp is already running with the data folder " + data),
            std::string::npos)
      << lastOutput;
  EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
  XDestroyWindow(dpy, cover);
  XCloseDisplay(dpy);
}

TEST_F(SettingsEndToEnd, AStopSignalEndsTheWindowedProgramInOrderWhileABoxIsOpen) {
  test::XvfbServer x;
  ASSERT_TRUE(x.start(800, 600, 24));
  Display* dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  // A port on loopback that refuses (bound, never listening), and one whose
  // peer hangs up on every link before the log-in.
  test::BoundSocket refusing(SOCK_STREAM);
  test::BoundSocket hangingUp(SOCK_STREAM);
  ASSERT_EQ(::listen(hangingUp.fd, 4), 0);
  std::atomic<bool> done{false};
  std::thread hangUp([&] {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!done.load() && std::chrono::steady_clock::now() < until) {
      pollfd p{hangingUp.fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        const int link = ::accept(hangingUp.fd, nullptr, nullptr);
        if (link >= 0) ::close(link);
      }
    }
  });
  std::ofstream(dir / "pw") << "secret\n";
  const std::vector<std::string> login = {"--user", "ann", "--password-file",
                                          (dir / "pw").string()};
  Bytes noise(700);
  std::mt19937 rng(5);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool damagedFile;  // the box is the start-up's, about the preferences file
  };
  const auto view = [&](const test::BoundSocket& at) {
    std::vector<std::string> args = {"--view", "127.0.0.1:" + std::to_string(at.port)};
    args.insert(args.end(), login.begin(), login.end());
    return args;
  };
  const Case cases[] = {
      // "the connection was closed", shown from inside a tick: that tick
      // cannot run again until the box closes.
      {"link closed before the log-in, said from a tick", view(hangingUp), false},
      // "Could not connect", shown from an event of its own while the ticks
      // go on inside the box.
      {"could not connect, said outside the ticks", view(refusing), false},
      // Shown before the application's loop runs at all.
      {"damaged preferences, at start-up", {}, true},
  };
  const fs::path prefs = fs::path(data) / kPrefsFileName;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::create_directories(data);
    if (c.damagedFile)
      std::ofstream(prefs, std::ios::binary)
          .write(reinterpret_cast<const char*>(noise.data()),
                 static_cast<std::streamsize>(noise.size()));
    std::vector<std::string> args = {NUVRO_APP_BINARY, "--data-dir", data};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess p;
    ASSERT_TRUE(p.start(args, dir / "run.log", {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"}));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!boxOnScreen(dpy) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(boxOnScreen(dpy)) << p.output();
    // What is on disk now is not what the shutdown must write.
    if (!c.damagedFile) fs::remove(prefs);

    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(30s), 0) << "ends by itself with success, not killed\n" << p.output();
    EXPECT_FALSE(boxOnScreen(dpy));

    std::string why;
    EXPECT_NE(FolderLock::take(data, why), nullptr) << why;
    PrefsStore onDisk;
    prefsLoad(onDisk, prefs.string());
    EXPECT_FALSE(onDisk.damaged);
    EXPECT_TRUE(prefsExists(onDisk, "verifypacketsin")) << "saved at the shutdown";
    if (c.damagedFile) {
      std::ifstream in(prefs.string() + ".bad", std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), noise) << "the damaged file is kept";
    } else {
      EXPECT_EQ(prefsStringOr(onDisk, "defaultdesktop", ""), "127.0.0.1");
    }
  }
  done.store(true);
  hangUp.join();
  XCloseDisplay(dpy);
}

// A preferences file cut short (a full disk, a crash while something else
// wrote it) is kept as it was, even when what it lost stops --share at once.
TEST_F(SettingsEndToEnd, AFileCutShortIsKeptWhetherOrNotSharingStarts) {
  test::XvfbServer x;
  ASSERT_TRUE(x.start(640, 480, 24));
  std::ofstream(dir / "pw") << "secret\n";
  // A free port below the ephemeral range: other tests' floods of outgoing
  // links on loopback take ephemeral ports, which made listening on one fail
  // now and then.
  std::uint16_t port = 0;
  std::mt19937 pick(static_cast<unsigned>(::getpid()));
  for (int tries = 0; tries < 200 && port == 0; ++tries) {
    const auto candidate = static_cast<std::uint16_t>(20000 + pick() % 12000);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(candidate);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = candidate;
    if (fd >= 0) ::close(fd);
  }
  ASSERT_NE(port, 0);
  ASSERT_EQ(
      runToEnd({"--data-dir", data, "--add-share-account", "ann", "--password-file",
                (dir / "pw").string(), "--port", std::to_string(port), "--computer-name", "hostA"},
               "setup.log"),
      0)
      << lastOutput;
  const fs::path prefs = fs::path(data) / kPrefsFileName;
  std::ifstream in(prefs, std::ios::binary);
  const Bytes whole(std::istreambuf_iterator<char>(in), {});
  // Where each entry's record starts: the marker, then the entries in key order.
  PrefsStore sound;
  prefsLoad(sound, prefs.string());
  ASSERT_FALSE(sound.damaged);
  const auto recordOf = [&](const std::string& key) {
    const auto it = sound.entries.find(key);
    EXPECT_NE(it, sound.entries.end()) << key;
    return 66 * (1 + static_cast<std::size_t>(std::distance(sound.entries.begin(), it)));
  };

  struct Case {
    const char* name;
    std::size_t keep;     // bytes of the file left
    const char* refusal;  // why --share stops, or null when it shares
  };
  const Case cases[] = {
      {"inside the computer's name", recordOf("computernameb") + 40,
       "Please give this computer a name before sharing."},
      {"inside the account count", recordOf("numberofusers") + 10,
       "You must first create at least one user."},
      {"inside the last entry", whole.size() - 20, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
    fs::remove_all(data);
    fs::create_directories(data);
    std::ofstream(prefs, std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));

    ChildProcess p;
    ASSERT_TRUE(p.start({NUVRO_APP_BINARY, "--headless", "--data-dir", data, "--share"},
                        dir / "share.log", {"DISPLAY=" + x.display()}));
    if (c.refusal) {
      EXPECT_EQ(p.wait(30s), 2) << p.output();
      EXPECT_NE(p.output().find(std::string("sharing did not start on port ")), std::string::npos)
          << p.output();
      EXPECT_NE(p.output().find(c.refusal), std::string::npos) << p.output();
    } else {
      ASSERT_TRUE(p.waitFor("Sharing at ", 30s)) << p.output();
      EXPECT_EQ(p.stop(SIGTERM), 0) << p.output();
    }
    const std::string kept = prefs.string() + ".bad";
    EXPECT_NE(p.output().find("The damaged preferences file was kept as " + kept + "."),
              std::string::npos)
        << p.output();
    std::ifstream back(kept, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(back), {}), cut);
  }
}

TEST_F(SettingsEndToEnd, EveryStopSignalEndsEitherProgramInOrder) {
  struct Case {
    bool windowed;
    int sig;
  };
  const Case cases[] = {{false, SIGTERM}, {false, SIGINT}, {false, SIGHUP},
                        {true, SIGTERM},  {true, SIGINT},  {true, SIGHUP}};
  test::XvfbServer x;
  ASSERT_TRUE(x.start(640, 480, 24));
  for (const Case& c : cases) {
    SCOPED_TRACE((c.windowed ? "windowed, signal " : "headless, signal ") + std::to_string(c.sig));
    fs::remove_all(data);
    std::vector<std::string> args = {NUVRO_APP_BINARY, "--data-dir", data};
    if (!c.windowed) args.push_back("--headless");
    ChildProcess p;
    ASSERT_TRUE(p.start(args, dir / "run.log", {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"}));
    ASSERT_TRUE(waitForSavedFile()) << p.output();
    EXPECT_EQ(p.stop(c.sig), 0) << "ends by itself with success, not killed\n" << p.output();

    // The folder is free again and the file is whole.
    std::string why;
    EXPECT_NE(FolderLock::take(data, why), nullptr) << why;
    PrefsStore onDisk;
    prefsLoad(onDisk, (fs::path(data) / kPrefsFileName).string());
    EXPECT_FALSE(onDisk.damaged);
    EXPECT_TRUE(prefsExists(onDisk, "verifypacketsin"));
  }
}

}  // namespace
}  // namespace nuvro
