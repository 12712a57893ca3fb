// The application's settings as processes live and die: one process per
// data folder, and a stop signal (a session logout, Ctrl+C, a closed
// terminal) saves before the process ends, in the windowed program too.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/folder_lock.h"
#include "base/prefs.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace nuvro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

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
