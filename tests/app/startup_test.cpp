#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app/alerts.h"
#include "app/app_main.h"
#include "app/app_state.h"
#include "app/args.h"
#include "app/headless.h"
#include "app/shutdown.h"
#include "app/tick.h"
#include "platform/dialogs.h"

namespace nuvro {
namespace {

namespace fs = std::filesystem;

struct LocationCase {
  const char* path;
  bool refused;
};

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
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("nuvro-start-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    app.dialogs = &dialogs;
    app.options.dataDir = dir.string();
    app.options.exePathOverride = "/opt/nuvroapp/bin/nuvroapp";
  }
  void TearDown() override {
    if (app.pump) app.pump->stop();
    fs::remove_all(dir);
  }
  fs::path dir;
  ScriptedDialogs dialogs;
  AppState app;
};

TEST_F(StartupTest, RefusedLocationShowsTheMessageAndStops) {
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
  EXPECT_TRUE(app.ui.friends.win.visible);
  EXPECT_FALSE(app.ui.alerts.win.visible);
  EXPECT_TRUE(app.pump) << "the pump starts with the application";
}

TEST_F(StartupTest, StartupChoicesComeFromThePreferences) {
  {
    AppState first;
    first.options.dataDir = dir.string();
    prefsSetInt(first.prefs, "autoshare", 1);
    prefsSetInt(first.prefs, "autodetectlan", 0);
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
  EXPECT_EQ(app.gate.guiTickBusy.load(), 1) << "guiTickBusy is held for good";

  AppState again;
  again.options.dataDir = dir.string();
  prefsLoad(again.prefs, appPrefsPath(again));
  EXPECT_EQ(prefsStringOr(again.prefs, "desktopusernameV", ""), "ann");
}

TEST_F(StartupTest, ShareAccountsSurviveARestart) {
  ASSERT_TRUE(appStart(app));
  ASSERT_TRUE(app.share.accounts.loaded);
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
  again.pump->stop();
}

TEST_F(StartupTest, ClosingTheFriendsListAsksBeforeQuitting) {
  ASSERT_TRUE(appStart(app));
  dialogs.questionAnswers = {kAnswerNo, kAnswerYes};
  EXPECT_FALSE(appConfirmQuit(app));
  EXPECT_FALSE(app.quitRequested.load());
  EXPECT_TRUE(appConfirmQuit(app));
  EXPECT_TRUE(app.quitRequested.load());
  ASSERT_EQ(dialogs.shown.size(), 2u);
  for (const auto& s : dialogs.shown) {
    EXPECT_EQ(s.kind, ScriptedDialogs::Kind::Question);
    EXPECT_EQ(s.text, "Are you sure you want to quit?");
    EXPECT_EQ(s.title, "Question");
  }
}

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
  other.pump->stop();
}

TEST_F(StartupTest, HeadlessLoopLogsAlertsAndStopsOnQuit) {
  std::ostringstream log;
  HeadlessHost host(log);
  app.host = &host;
  ASSERT_TRUE(appStart(app));
  queueAlert(app, "Error with IP name: nowhere");
  host.step(app);
  EXPECT_NE(log.str().find("[Alert Messages] Error with IP name: nowhere\n"), std::string::npos);
  appShutdown(app);
  EXPECT_EQ(host.runMessageLoop(app), 0) << "the loop returns once quit was asked";
}

TEST_F(StartupTest, HostSetupFromTheCommandLineIsSavedAndStartupStops) {
  const std::string pwFile = (dir / "pw").string();
  std::ofstream(pwFile) << "0123\n";
  app.options.addAccountName = "ann";
  app.options.passwordFile = pwFile;
  app.options.computerName = "server1";
  app.options.port = "7100";
  EXPECT_EQ(appMain(app), 0) << "set-up alone exits with success";
  EXPECT_FALSE(app.pump) << "and runs nothing";

  AppState again;
  again.options.dataDir = dir.string();
  again.options.exePathOverride = app.options.exePathOverride;
  again.options.listAccounts = true;
  ScriptedDialogs quiet;
  again.dialogs = &quiet;
  std::ofstream(pwFile) << "newer\n";
  again.options.addAccountName = "ann";  // updates, does not add
  again.options.passwordFile = pwFile;
  testing::internal::CaptureStdout();
  EXPECT_EQ(appMain(again), 0);
  const std::string listed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(listed, "ann\n") << "names only, never passwords";
  ASSERT_EQ(again.share.accounts.accounts.size(), 1u);
  EXPECT_EQ(again.share.accounts.accounts[0].password, "newer");
  EXPECT_EQ(prefsStringOr(again.prefs, "computernameb", ""), "server1");
  EXPECT_EQ(prefsStringOr(again.prefs, "defaultport", ""), "7100");
}

TEST_F(StartupTest, UnreadablePasswordFileStopsWithAnError) {
  app.options.addAccountName = "ann";
  app.options.passwordFile = (dir / "missing").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(appMain(app), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot read the password file"),
            std::string::npos);
  EXPECT_TRUE(app.share.accounts.accounts.empty());
}

TEST_F(StartupTest, CommandLineAccountFollowsTheEditorsPasswordRule) {
  const std::string pwFile = (dir / "pw").string();
  std::ofstream(pwFile) << "p\xC3\xA4ss word\n";
  app.options.addAccountName = "ann";
  app.options.passwordFile = pwFile;
  testing::internal::CaptureStderr();
  EXPECT_EQ(appMain(app), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot add the account \"ann\": the password may only have printable"),
            std::string::npos)
      << err;
  EXPECT_TRUE(app.share.accounts.accounts.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / kPrefsFileName)) << "nothing was saved";
}

struct ArgsCase {
  std::vector<const char*> argv;
  bool ok;
  bool headless;
  const char* dataDir;
};

TEST(CommandLine, ParsesOptionsAndRejectsUnknownOnes) {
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
  };
  for (const auto& c : cases) {
    auto r = appParseArgs(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(r.error.empty(), c.ok) << c.argv.back() << ": " << r.error;
    if (!c.ok) continue;
    EXPECT_EQ(r.options.headless, c.headless);
    EXPECT_EQ(r.options.dataDir, c.dataDir);
  }
  const char* help[] = {"nuvroapp", "--help"};
  EXPECT_TRUE(appParseArgs(2, help).help);
  EXPECT_NE(appUsage().find("--data-dir DIR"), std::string::npos);
}

}  // namespace
}  // namespace nuvro
