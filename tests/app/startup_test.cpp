/*
 * Tests start-up and the command line: where the executable may run from, how preferences, the
 * data folder and its one-instance lock behave, the order in which the drivers call subsystems,
 * recovery of a damaged preferences file, headless sharing that fails, and argument parsing. The
 * StartupTest fixture gives each test a fresh data folder, scripted dialogs that record what would
 * be shown, and an executable path the location check accepts. TearDown stops only the fixture's
 * pump, so tests that start another AppState stop that pump themselves.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/alerts.h"
#include "app/app_main.h"
#include "app/app_state.h"
#include "app/args.h"
#include "app/headless.h"
#include "app/instance_link.h"
#include "app/share_control.h"
#include "app/shutdown.h"
#include "app/subsystem.h"
#include "app/tick.h"
#include "base/text_util.h"
#include "platform/dialogs.h"
#include "share/accounts.h"
#include "tests/support/memory_screen.h"

namespace nuvro {
namespace {

namespace fs = std::filesystem;

// One path for the location check and whether it must be refused.
struct LocationCase {
  const char* path;
  bool refused;
};

// Refusal needs ".zip" followed by a separator, or a folder named exactly "temp" in any case.
// "Temporary", a file ending in ".zip" and a bare /tmp all pass, and so does an empty path.
TEST(LocationCheck, RefusesArchivesAndTempFoldersIgnoringCase) {
  const LocationCase cases[] = {
      {"/home/ann/Downloads/pack.ZIP/nuvroapp", true},
      {"/home/ann/pack.zip/bin/nuvroapp", true},
      {"/home/ann/Temp/nuvroapp", true},
      {"/home/ann/TEMP/x/nuvroapp", true},
      {"/tmp/temp/nuvroapp", true},
      {"/home/ann/pack.zipper/nuvroapp", false},  // ".zip" not followed by a separator
      {"/home/ann/Temporary/nuvroapp", false},
      {"/home/ann/nuvroapp.zip", false},
      {"/opt/nuvroapp/bin/nuvroapp", false},
      {"/tmp/nuvroapp", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(appLocationRefused(c.path), c.refused) << c.path;
}

class StartupTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so parallel test processes and
  // separate tests never share a data folder.
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("nuvro-start-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier run that ended without TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir);
    app.dialogs = &dialogs;
    app.options.dataDir = dir.string();
    // An accepted location, so appMain is not stopped by the location check before it reaches what
    // a test wants.
    app.options.exePathOverride = "/opt/nuvroapp/bin/nuvroapp";
  }
  void TearDown() override {
    // The pump is stopped before the folder goes, so nothing it runs can write into a removed
    // folder.
    if (app.pump) app.pump->stop();
    fs::remove_all(dir);
  }
  fs::path dir;
  ScriptedDialogs dialogs;
  AppState app;
};

TEST_F(StartupTest, RefusedLocationShowsTheMessageAndStops) {
  // The mixed-case "Pack.Zip" checks that the archive test ignores case. This refusal exits with
  // 1, unlike the data-folder failures, which exit with 2.
  app.options.exePathOverride = "/home/ann/Downloads/Pack.Zip/nuvroapp";
  EXPECT_EQ(appMain(app), 1);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0], kMsgMoveOutOfZip);
  EXPECT_FALSE(app.pump) << "no timer may start";
}

TEST_F(StartupTest, WithoutPreferencesFileTheDefaultsApply) {
  ASSERT_TRUE(appStart(app));
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_FALSE(app.autoShare);
  EXPECT_TRUE(app.autoDetectLan);
  EXPECT_FALSE(app.loginStartsInMp3Mode);
  EXPECT_TRUE(app.service.windows.login.win.visible) << "the user starts at the login window";
  EXPECT_EQ(app.service.windows.login.win.title, "NuvroCity Login");
  EXPECT_FALSE(app.ui.friends.win.visible) << "until logged in";
  EXPECT_FALSE(app.ui.alerts.win.visible);
  EXPECT_TRUE(app.pump) << "the pump starts with the application";
}

// A separate AppState writes the preferences file into the same folder before the fixture's app
// starts, so appStart must read these values from disk.
TEST_F(StartupTest, StartupChoicesComeFromThePreferences) {
  {
    AppState first;
    first.options.dataDir = dir.string();
    prefsSetInt(first.prefs, "autoshare", 1);
    prefsSetInt(first.prefs, "autodetectlan", 0);
    // A setting of 2 is what makes the login window start in MP3 mode.
    prefsSetInt(first.prefs, "loginFormShowSetting", 2);
    ASSERT_TRUE(prefsSave(first.prefs, appPrefsPath(first)));
  }
  ASSERT_TRUE(appStart(app));
  EXPECT_TRUE(app.autoShare);
  EXPECT_FALSE(app.autoDetectLan);
  EXPECT_TRUE(app.loginStartsInMp3Mode);
}

TEST_F(StartupTest, ADataFolderThatDoesNotExistIsMadeAndUsed) {
  app.options.dataDir = (dir / "new" / "deeper").string();
  ASSERT_TRUE(appStart(app));
  EXPECT_TRUE(dialogs.shown.empty());
  appShutdown(app);
  EXPECT_TRUE(fs::exists(dir / "new" / "deeper" / kPrefsFileName));
}

// A plain file where a folder is needed makes folder creation fail. The operating system's reason,
// "Not a directory", must reach the message along with the path.
TEST_F(StartupTest, ADataFolderThatCannotBeMadeStopsWithTheReason) {
  std::ofstream(dir / "file") << "x";
  app.options.dataDir = (dir / "file" / "sub").string();
  EXPECT_EQ(appMain(app), 2);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_NE(dialogs.messages()[0].find("Cannot create the data folder " + app.options.dataDir),
            std::string::npos);
  EXPECT_NE(dialogs.messages()[0].find("Not a directory"), std::string::npos)
      << dialogs.messages()[0];
}

TEST_F(StartupTest, ShutdownSavesThePreferencesAndEndsTheLoop) {
  ASSERT_TRUE(appStart(app));
  prefsSetString(app.prefs, "desktopusernameV", "ann");
  appShutdown(app);
  EXPECT_TRUE(app.quitRequested.load());
  // After shutdown the GUI tick flag stays at 1, so no later tick can run against the shut-down
  // state.
  EXPECT_EQ(app.gate.guiTickBusy.load(), 1) << "guiTickBusy is held for good";

  AppState again;
  again.options.dataDir = dir.string();
  prefsLoad(again.prefs, appPrefsPath(again));
  EXPECT_EQ(prefsStringOr(again.prefs, "desktopusernameV", ""), "ann");
}

// Checks that settings are written by the ticks, not only by the quit.
TEST_F(StartupTest, ChangedSettingsAreOnDiskWithoutAQuit) {
  ASSERT_TRUE(appStart(app));
  guiTick(app);  // what start-up wrote (option defaults) is saved at once
  ASSERT_TRUE(fs::exists(dir / kPrefsFileName));

  app.share.windows.shareOptions.form.computerName = "desk7";
  appShareOptionsOk(app, app.share);
  // Resetting the time of the last save stands for the once-a-second pacing having passed, so the
  // next tick writes the change.
  app.settingsSavedAt = {};  // the once-a-second pacing has passed
  guiTick(app);

  // As if the process had been killed here: the file already holds it.
  PrefsStore onDisk;
  prefsLoad(onDisk, (dir / kPrefsFileName).string());
  EXPECT_EQ(prefsStringOr(onDisk, "computernameb", ""), "desk7");
  // The store reports nothing unsaved once the tick has written it.
  EXPECT_FALSE(prefsUnsaved(app.prefs));
  EXPECT_TRUE(dialogs.shown.empty());
}

// What the drivers did to two recording subsystems, in order. Only the test
// thread drives them here (no pump thread is started).
std::vector<std::string> g_driven;

// Appends the recorder's letter, so one log shows which of the two subsystems ran each hook.
template <char N>
void driven(const std::string& what) {
  g_driven.push_back(what + " " + N);
}

// The five hooks, in the order tick, after-tick, pump, save and shutdown, each record their own
// call and whether it came in the expected context. The tick hook checks tickInProgress, the
// after-tick hook expects it cleared, and the shutdown hook expects the gate closed. Only the
// shutdown save writes a preference ("recorder" plus the letter), so the final file shows that the
// shutdown save came last.
template <char N>
const Subsystem kRecorder{
    "recorder",
    [](AppState& app) { driven<N>(app.tickInProgress ? "tick" : "tick outside the pass"); },
    [](AppState& app) {
      driven<N>(app.tickInProgress ? "after-tick inside the pass" : "after-tick");
    },
    [](AppState&) { driven<N>("pump"); },
    [](AppState& app, SaveWhen when) {
      driven<N>(when == SaveWhen::Periodic ? "periodic save" : "save");
      if (when == SaveWhen::Shutdown)
        prefsSetString(app.prefs, std::string("recorder") + N, "kept");
    },
    [](AppState& app) {
      driven<N>(app.gate.closed() ? "shutdown" : "shutdown with the gate open");
    }};

// appStart is not called here, so the folder lock is taken by hand, and the subsystem list is just
// the two recorders.
TEST_F(StartupTest, DriversRunEverySubsystemInTheListsOrder) {
  std::string why;
  app.dataLock = FolderLock::take(app.options.dataDir, why);
  ASSERT_TRUE(app.dataLock) << why;
  app.subsystems = {&kRecorder<'a'>, &kRecorder<'b'>};
  g_driven.clear();

  guiTick(app);
  // One tick calls each phase for every subsystem before the next phase begins: tick, then the
  // periodic save, then after-tick. "tick" rather than "tick outside the pass" shows that
  // tickInProgress was set.
  EXPECT_EQ(g_driven,
            (std::vector<std::string>{"tick a", "tick b", "periodic save a", "periodic save b",
                                      "after-tick a", "after-tick b"}));
  g_driven.clear();
  // The pump pass calls only the pump hooks, in list order.
  sharePump(app);
  EXPECT_EQ(g_driven, (std::vector<std::string>{"pump a", "pump b"}));
  g_driven.clear();
  appShutdown(app);
  EXPECT_EQ(g_driven, (std::vector<std::string>{"shutdown a", "shutdown b", "save a", "save b"}))
      << "every session ends, with the gate closed, before anything is saved";

  // What the save hooks put in the preferences is in the file written last.
  PrefsStore onDisk;
  prefsLoad(onDisk, (dir / kPrefsFileName).string());
  EXPECT_EQ(prefsStringOr(onDisk, "recordera", ""), "kept");
  EXPECT_EQ(prefsStringOr(onDisk, "recorderb", ""), "kept");
}

// The second AppState copies the options, so it names the same data folder while the first still
// holds it.
TEST_F(StartupTest, ASecondInstanceOnTheFolderIsRefusedUntilTheFirstQuits) {
  ASSERT_TRUE(appStart(app));
  AppState second;
  ScriptedDialogs secondDialogs;
  second.dialogs = &secondDialogs;
  second.options = app.options;
  second.options.computerName = "other";  // a command-line edit is refused the same way
  EXPECT_EQ(appMain(second), 2);
  ASSERT_EQ(secondDialogs.messages().size(), 1u);
  // The refusal names the folder and the holder's process id. Here that is this process, since
  // both instances run in it.
  EXPECT_EQ(secondDialogs.messages()[0],
            "NuvroApp is already running with the data folder " + dir.string() + " (process " +
                std::to_string(::getpid()) +
                "). Only one NuvroApp at a time can use a data folder; quit that one first, or "
                "give this one another folder with --data-dir.");

  appShutdown(app);
  // Once the first has quit, the same second instance starts, and its computer-name edit is what
  // the file then holds.
  EXPECT_EQ(appMain(second), 0) << "the folder is free once the first has quit";
  PrefsStore onDisk;
  prefsLoad(onDisk, (dir / kPrefsFileName).string());
  EXPECT_EQ(prefsStringOr(onDisk, "computernameb", ""), "other");
}

TEST_F(StartupTest, ShareAccountsSurviveARestart) {
  ASSERT_TRUE(appStart(app));
  ASSERT_TRUE(app.share.accounts.loaded);
  // The third field is the administrator flag, checked after the restart. An all-digit password is
  // stored so that it comes back as the same text.
  app.share.accounts.accounts.push_back({"ann", "0123", true, false});
  appShutdown(app);

  AppState again;
  again.options = app.options;
  ScriptedDialogs quiet;
  again.dialogs = &quiet;
  ASSERT_TRUE(appStart(again));
  ASSERT_EQ(again.share.accounts.accounts.size(), 1u);
  EXPECT_EQ(again.share.accounts.accounts[0].name, "ann");
  EXPECT_EQ(again.share.accounts.accounts[0].password, "0123") << "a digit password keeps its text";
  EXPECT_TRUE(again.share.accounts.accounts[0].administrator);
  // This AppState is never shut down, so its pump is stopped by hand.
  again.pump->stop();
}

// Closing the main window quits as Quit does: with nothing to cut off, at
// once and without a question (a No would leave a process without windows
// that the user believes closed). With viewers connected it asks (see
// sharing_watch_test).
TEST_F(StartupTest, ClosingTheMainWindowQuitsAtOnceWhenNothingIsConnected) {
  ASSERT_TRUE(appStart(app));
  // With No as the default answer, any question would have refused the quit; the true result shows
  // that none was asked.
  dialogs.questionDefault = kAnswerNo;
  EXPECT_TRUE(appConfirmQuit(app));
  EXPECT_TRUE(app.quitRequested.load());
  // The streamed message, and so front(), is evaluated only when the check fails, that is, when
  // shown is not empty.
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front().text;
  EXPECT_TRUE(fs::exists(dir / kPrefsFileName)) << "saved on the way out";
  // The second close finds a quit already requested and returns false.
  EXPECT_FALSE(appConfirmQuit(app)) << "only the first close shuts down";
}

// A second start on the folder asks the running instance to show its window:
// the login window while logged out, the Friends List once it is shown. A
// start on another folder reaches nobody.
// Another user who takes the folder's name first is not asked: a second
// start does not believe a stranger's "shown" (it is refused as before).
TEST_F(StartupTest, ASecondStartAsksNoOtherUsersListener) {
  // The listener must belong to another user. The test switches its effective uid to 65534 to make
  // it, then back to root, so it can only run as root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ASSERT_EQ(::seteuid(65534), 0);  // nobody
  const int squatter = instanceLinkListen(app.options.dataDir);
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_GE(squatter, 0);
  std::atomic<bool> done{false};
  // The stranger thread answers "shown" to every connection until done is set after the ask
  // returns.
  std::thread stranger([&] {
    while (!done) {
      const int peer = ::accept(squatter, nullptr, nullptr);
      if (peer >= 0) {
        (void)::send(peer, "shown\n", 6, MSG_NOSIGNAL);
        ::close(peer);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The ask must return false even though it got the answer it looks for, because the listener
  // belongs to another user.
  EXPECT_FALSE(instanceLinkAskToShow(app.options.dataDir, std::chrono::seconds(5)));
  done = true;
  stranger.join();
  ::close(squatter);
}

TEST_F(StartupTest, ASecondStartOnTheFolderBringsTheMainWindowForward) {
  // This test plays the running instance itself: it holds the folder's listener and polls it.
  const int fd = instanceLinkListen(app.options.dataDir);
  ASSERT_GE(fd, 0);
  // A second listen on the same folder must fail while the first is open.
  EXPECT_LT(instanceLinkListen(app.options.dataDir), 0) << "one listener per folder";
  // The running instance answers from its GUI thread; here, this loop.
  const auto ask = [&](const std::string& folder) {
    std::atomic<int> answer{-1};
    std::thread second([&] { answer = instanceLinkAskToShow(folder, std::chrono::seconds(20)); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answer.load() < 0 && std::chrono::steady_clock::now() < until) {
      instanceLinkPoll(app, fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    second.join();
    return answer.load() == 1;
  };
  struct Case {
    const char* name;
    bool friendsShown;  // the Friends List is up (logged in)
    bool friendsRaised;
  };
  // Logged out, the login window is shown and raised. With the Friends List up, that window is
  // raised and the login window stays hidden.
  const Case cases[] = {{"logged out", false, false}, {"friends list up", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both windows are reset for each case, so one case's raise flags cannot leak into the next.
    app.ui.friends.win = {};
    app.service.windows.login.win = {};
    app.ui.friends.win.visible = c.friendsShown;
    EXPECT_TRUE(ask(app.options.dataDir));
    EXPECT_EQ(app.ui.friends.win.raiseRequested, c.friendsRaised);
    EXPECT_EQ(app.service.windows.login.win.visible, !c.friendsRaised);
    EXPECT_EQ(app.service.windows.login.win.raiseRequested, !c.friendsRaised);
  }
  // The same folder named another way is the same instance.
  app.service.windows.login.win = {};
  app.ui.friends.win = {};
  // The trailing "/./" must lead to the same listener, so the folder name is normalised before it
  // is used.
  EXPECT_TRUE(ask(app.options.dataDir + "/./"));
  EXPECT_TRUE(app.service.windows.login.win.raiseRequested);
  const fs::path other = dir / "other";
  fs::create_directories(other);
  // A folder with no listener gets no answer, so the ask returns false.
  EXPECT_FALSE(instanceLinkAskToShow(other.string(), std::chrono::seconds(5)));
  ::close(fd);
  EXPECT_FALSE(instanceLinkAskToShow(app.options.dataDir, std::chrono::seconds(5)))
      << "nobody listens once it closed";
}

// Two AppStates on separate folders in one process: shutting one down must leave the other's quit
// flag and tick flag untouched.
TEST_F(StartupTest, TwoInstancesInOneProcessKeepTheirOwnState) {
  AppState other;
  ScriptedDialogs otherDialogs;
  other.dialogs = &otherDialogs;
  other.options = app.options;
  other.options.dataDir = (dir / "other").string();
  fs::create_directories(other.options.dataDir);
  ASSERT_TRUE(appStart(app));
  ASSERT_TRUE(appStart(other));
  appShutdown(other);
  EXPECT_TRUE(other.quitRequested.load());
  EXPECT_FALSE(app.quitRequested.load());
  EXPECT_EQ(app.gate.guiTickBusy.load(), 0);
  // Only the fixture's pump is stopped by TearDown; this one is stopped here.
  other.pump->stop();
}

// The headless host writes each alert to its log, tagged "[Alert Messages]" and preceded by a
// timestamp.
TEST_F(StartupTest, HeadlessLoopLogsAlertsAndStopsOnQuit) {
  std::ostringstream log;
  HeadlessHost host(log);
  app.host = &host;
  ASSERT_TRUE(appStart(app));
  queueAlert(app, "Error with IP name: nowhere");
  host.step(app);
  // The line starts with its time.
  EXPECT_TRUE(
      std::regex_search(log.str(), std::regex(R"(\[Alert Messages\] [A-Z][a-z]{2} [A-Z][a-z]{2} )"
                                              R"([ 0-9][0-9] [0-9:]{8} [0-9]{4}  )"
                                              R"(Error with IP name: nowhere\n)")))
      << log.str();
  appShutdown(app);
  // Quit was asked before the loop started, so the loop returns 0 without waiting.
  EXPECT_EQ(host.runMessageLoop(app), 0) << "the loop returns once quit was asked";
}

// Options that only set up the host (an account, a computer name, a port, desk upgrades) are
// saved, and the run exits 0 without starting the pump.
TEST_F(StartupTest, HostSetupFromTheCommandLineIsSavedAndStartupStops) {
  const std::string pwFile = (dir / "pw").string();
  std::ofstream(pwFile) << "0123\n";
  app.options.addAccountName = "ann";
  app.options.passwordFile = pwFile;
  app.options.computerName = "server1";
  app.options.port = "7100";
  app.options.deskUpgrades = "off";
  EXPECT_EQ(appMain(app), 0) << "set-up alone exits with success";
  EXPECT_FALSE(app.pump) << "and runs nothing";

  AppState again;
  again.options.dataDir = dir.string();
  again.options.exePathOverride = app.options.exePathOverride;
  again.options.listAccounts = true;
  ScriptedDialogs quiet;
  again.dialogs = &quiet;
  // The password file is rewritten, and adding the same account name replaces its password instead
  // of adding a second account.
  std::ofstream(pwFile) << "newer\n";
  again.options.addAccountName = "ann";  // updates, does not add
  again.options.passwordFile = pwFile;
  testing::internal::CaptureStdout();
  EXPECT_EQ(appMain(again), 0);
  // stdout holds the account names, then a summary of what was saved and where. No password
  // appears in it.
  const std::string listed = testing::internal::GetCapturedStdout();
  // The list (names only, never passwords), then what the run saved.
  EXPECT_EQ(listed,
            "ann\nSaved in " + (dir / kPrefsFileName).string() + ":\n  share account: ann\n");
  ASSERT_EQ(again.share.accounts.accounts.size(), 1u);
  EXPECT_EQ(again.share.accounts.accounts[0].password, "newer");
  EXPECT_EQ(prefsStringOr(again.prefs, "computernameb", ""), "server1");
  EXPECT_EQ(prefsStringOr(again.prefs, "defaultport", ""), "7100");
  // "off" is stored as 0. The fallback of 1 means a missing key would fail this check.
  EXPECT_EQ(prefsIntOr(again.prefs, "deskupgrades", 1), 0);
}

// A password file that does not exist stops the run with exit 2 and a message on stderr, and adds
// no account.
TEST_F(StartupTest, UnreadablePasswordFileStopsWithAnError) {
  app.options.addAccountName = "ann";
  app.options.passwordFile = (dir / "missing").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(appMain(app), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot read the password file"),
            std::string::npos);
  EXPECT_TRUE(app.share.accounts.accounts.empty());
}

TEST_F(StartupTest, PasswordFilesFollowTheWindowsPasswordRule) {
  const std::string pwFile = (dir / "pw").string();
  // The password contains bytes outside ASCII, which kPasswordRuleText does not allow.
  std::ofstream(pwFile) << "p\xC3\xA4ss\n";
  const std::string said =
      "the password in " + pwFile + " cannot be used: " + std::string(kPasswordRuleText);

  // A host account the windows could never log in to is not made.
  app.options.addAccountName = "ann";
  app.options.passwordFile = pwFile;
  testing::internal::CaptureStderr();
  EXPECT_EQ(appMain(app), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_TRUE(app.share.accounts.accounts.empty());
  // The rejection comes before any save, so no preferences file is written.
  EXPECT_FALSE(std::filesystem::exists(dir / kPrefsFileName)) << "nothing was saved";

  // Nor does the viewer send one that no window could have typed.
  AppState viewer;
  ScriptedDialogs quiet;
  viewer.dialogs = &quiet;
  viewer.options.dataDir = (dir / "viewer").string();
  viewer.options.exePathOverride = app.options.exePathOverride;
  viewer.options.viewHost = "127.0.0.1";
  viewer.options.viewUser = "ann";
  viewer.options.passwordFile = pwFile;
  testing::internal::CaptureStderr();
  EXPECT_EQ(appMain(viewer), 2);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(said), std::string::npos) << err;
}

// A preferences file damaged between two runs: the run that finds it keeps
// it beside the new one as it starts (a run may end before it saves), so the
// accounts it had can be recovered.
struct DamageAtStartCase {
  const char* name;
  std::size_t keep;                        // bytes of the saved file kept (0: all)
  std::size_t flip;                        // a byte changed in the marker (0: none)
  std::vector<std::string> startMessages;  // before the one that says where it was kept
  std::size_t accountsLoaded;
};

// In both cases the damaged file is kept beside the new one, and its message comes last among the
// start messages. A changed marker byte alone loads both accounts. A cut of 20 bytes reports a
// read error first, but still loads both accounts, because only the last record is lost.
TEST_F(StartupTest, DamagedPreferencesAreKeptAsFoundWithTheAccounts) {
  const DamageAtStartCase cases[] = {
      // A changed marker is damage, not an older format: the accounts load.
      {"changed marker", 0, 40, {}, 2},
      {"cut short", 20, 0, {"Error reading setting from prefs."}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied for each case, so every case starts from a freshly written file.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    {
      AppState first;
      ScriptedDialogs quiet;
      first.dialogs = &quiet;
      first.options = app.options;
      // The first run writes a sound file with two accounts, which each case then damages.
      ASSERT_TRUE(appStart(first));
      first.share.accounts.accounts = {{"ann", "secret", true, false},
                                       {"bob", "0123", false, true}};
      appShutdown(first);
      first.pump->stop();
    }
    const fs::path file = dir / kPrefsFileName;
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The file must be long enough that offset 40 and a 20-byte cut both lie inside it.
    ASSERT_GT(bytes.size(), 66u * 4);
    // The last record holds no account ("verifypacketsout" sorts last).
    if (c.keep) bytes.resize(bytes.size() - c.keep);
    if (c.flip) bytes[c.flip] = '#';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    AppState next;
    ScriptedDialogs shown;
    next.dialogs = &shown;
    next.options = app.options;
    ASSERT_TRUE(appStart(next));
    // The damaged file is kept under the preferences name with ".bad" appended.
    const fs::path kept = dir / (std::string(kPrefsFileName) + ".bad");
    std::vector<std::string> startMessages = c.startMessages;
    startMessages.push_back("The damaged preferences file was kept as " + kept.string() + ".");
    EXPECT_EQ(shown.messages(), startMessages);
    EXPECT_EQ(next.share.accounts.accounts.size(), c.accountsLoaded);
    // The start messages are cleared, so the check after shutdown sees only what shutdown showed.
    shown.shown.clear();
    appShutdown(next);
    next.pump->stop();
    EXPECT_TRUE(shown.messages().empty()) << "kept once, at the start";

    std::ifstream in(kept, std::ios::binary);
    std::string keptBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    // The kept copy must hold the damaged bytes exactly as they were found.
    ASSERT_EQ(keptBytes, bytes);

    // What the user (or support) does with it: mend the marker, load it.
    if (c.flip) keptBytes[c.flip] = '*';
    PrefsStore recovered;
    prefsLoadFromBytes(recovered, std::span(reinterpret_cast<const std::uint8_t*>(keptBytes.data()),
                                            keptBytes.size()));
    AccountTable accounts;
    accountsLoad(accounts, recovered);
    ASSERT_EQ(accounts.accounts.size(), 2u);
    EXPECT_EQ(accounts.accounts[0].name, "ann");
    EXPECT_EQ(accounts.accounts[0].password, "secret");
    EXPECT_EQ(accounts.accounts[1].password, "0123");
  }
}

// Holds a port on the loopback address for TCP and UDP, so that a listener
// on it for every address fails.
class PortHolder {
 public:
  // Makes up to 20 attempts. Each binds TCP to a port the system picks on loopback, reads that
  // port back, then binds UDP to the same port. If UDP cannot have that port, the next attempt
  // opens fresh sockets. port_ stays 0 when every attempt failed.
  PortHolder() {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      // Closes the sockets of the previous attempt before opening new ones.
      closeAll();
      tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      // A failed socket() leaves -1 here, so bind fails and the attempt is skipped.
      if (::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(tcp_, 1) != 0 ||
          ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        continue;
      if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port_ = ntohs(a.sin_port);
    }
  }
  ~PortHolder() { closeAll(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void closeAll() {
    if (tcp_ >= 0) ::close(tcp_);
    if (udp_ >= 0) ::close(udp_);
    tcp_ = udp_ = -1;
  }
  int tcp_ = -1;
  int udp_ = -1;
  std::uint16_t port_ = 0;
};

// Which parts of a headless share a case provides, and the reason its failure must give.
struct ShareFailCase {
  const char* name;
  bool computerName;
  bool account;
  bool portInUse;
  const char* reason;  // also shown as a message
};

TEST_F(StartupTest, HeadlessShareThatCannotShareExitsWithTheReason) {
  const ShareFailCase cases[] = {
      {"no computer name", false, true, false, "Please give this computer a name before sharing."},
      {"no account", true, false, false, "You must first create at least one user."},
      {"port in use", true, true, true, "An error occured trying to use this port - TCP."},
  };
  const std::string pwFile = (dir / "pw").string();
  std::ofstream(pwFile) << "secret\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The holder is built in place, so it has a port held on loopback.
    std::optional<PortHolder> held(std::in_place);
    const std::uint16_t port = held->port();
    ASSERT_NE(port, 0);
    // When the port should be free, the holder is dropped, leaving a port that was just shown to
    // be bindable.
    if (!c.portInUse) held.reset();
    AppState run;
    ScriptedDialogs shown;
    std::ostringstream log;
    HeadlessHost host(log);
    run.dialogs = &shown;
    run.host = &host;
    run.options = app.options;
    run.options.headless = true;
    run.options.share = true;
    if (c.computerName) run.options.computerName = "server1";
    if (c.account) {
      run.options.addAccountName = "ann";
      run.options.passwordFile = pwFile;
    }
    run.options.port = std::to_string(port);
    run.share.screen = std::make_unique<test::MemoryScreen>(64, 48);

    testing::internal::CaptureStderr();
    // appStart reports the failure through run.exitCode.
    const bool started = appStart(run);  // not appMain: the loop would run on
    const std::string err = testing::internal::GetCapturedStderr();
    // The pump, if one was started, is stopped before the checks, so the AppState can be
    // destroyed.
    if (run.pump) run.pump->stop();
    EXPECT_FALSE(started);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(err.find("nuvroapp: --share: sharing did not start on port " + std::to_string(port)),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    bool told = false;
    // The reason must appear in at least one of the messages sent to the dialogs.
    for (const auto& m : shown.messages()) told = told || m.find(c.reason) != std::string::npos;
    EXPECT_TRUE(told) << "the message still reaches the dialogs";
    EXPECT_FALSE(run.pump) << "nothing was started";
    // A failed start leaves the folder with no preferences file.
    EXPECT_FALSE(fs::exists(dir / kPrefsFileName)) << "a failed start changes nothing";
  }
}

// An argument list and the expected parse; headless and dataDir are checked only when ok.
struct ArgsCase {
  std::vector<const char*> argv;
  bool ok;
  bool headless;
  const char* dataDir;
};

TEST(CommandLine, ParsesOptionsAndRejectsUnknownOnes) {
  // Rejected are: --data-dir with no value or an empty one; --add-share-account without
  // --password-file; ports outside 1..65535 or not a number; --desk-upgrades other than "off"; and
  // --console without --headless or without --login.
  const ArgsCase cases[] = {
      {{"nuvroapp"}, true, false, ""},
      {{"nuvroapp", "--headless"}, true, true, ""},
      {{"nuvroapp", "--data-dir", "/srv/n", "--headless"}, true, true, "/srv/n"},
      {{"nuvroapp", "--data-dir"}, false, false, ""},
      {{"nuvroapp", "--data-dir", ""}, false, false, ""},
      {{"nuvroapp", "--bogus"}, false, false, ""},
      {{"nuvroapp", "--add-share-account", "ann"}, false, false, ""},  // no password file
      {{"nuvroapp", "--add-share-account", "ann", "--password-file", "/p"}, true, false, ""},
      {{"nuvroapp", "--port", "0"}, false, false, ""},
      {{"nuvroapp", "--port", "65536"}, false, false, ""},
      {{"nuvroapp", "--port", "7x"}, false, false, ""},
      {{"nuvroapp", "--headless", "--port", "7000", "--share"}, true, true, ""},
      {{"nuvroapp", "--headless", "--login", "ann", "--password-file", "/p", "--console"},
       true,
       true,
       ""},
      {{"nuvroapp", "--desk-upgrades", "off"}, true, false, ""},
      {{"nuvroapp", "--desk-upgrades", "no"}, false, false, ""},
      {{"nuvroapp", "--headless", "--console"}, false, false, ""},  // nobody to log in
      {{"nuvroapp", "--login", "ann", "--password-file", "/p", "--console"}, false, false, ""},
  };
  for (const auto& c : cases) {
    auto r = appParseArgs(static_cast<int>(c.argv.size()), c.argv.data());
    // A failure names the last argument of the case with the parser's error.
    EXPECT_EQ(r.error.empty(), c.ok) << c.argv.back() << ": " << r.error;
    if (!c.ok) continue;
    EXPECT_EQ(r.options.headless, c.headless);
    EXPECT_EQ(r.options.dataDir, c.dataDir);
  }
  // --help sets the help flag instead of producing an error.
  const char* help[] = {"nuvroapp", "--help"};
  EXPECT_TRUE(appParseArgs(2, help).help);
  EXPECT_NE(appUsage().find("--data-dir DIR"), std::string::npos);
  // The console's commands are listed in the help.
  EXPECT_NE(appUsage().find("friend add NAME"), std::string::npos);
}

}  // namespace
}  // namespace nuvro
