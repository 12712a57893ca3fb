// Sharing as the person at the host sees it: a viewer's log-in is announced
// (a desktop notification, or Alert Messages brought forward without one)
// and taken back when the viewer leaves, the tray lists who is connected,
// Stop Sharing asks first while someone would be cut off, ends it all and
// Share starts again, and quitting asks first too.
#include "app/sharing_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/menus.h"
#include "app/share_control.h"
#include "app/shutdown.h"
#include "app/tick.h"
#include "platform/dialogs.h"
#include "platform/notifier.h"
#include "share/share_form.h"
#include "share/share_host.h"
#include "tests/support/auto_viewer.h"
#include "tests/support/memory_screen.h"
#include "tests/support/share_host_env.h"

namespace nuvro {
namespace {

using namespace std::chrono_literals;

class SharingWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    app.dialogs = &dialogs;
    app.notifier = &notifier;
    app.share.accounts.loaded = true;
    app.share.accounts.accounts = {{"ann", "secret", false, false}};
    prefsSetString(app.prefs, "defaultport", std::to_string(test::freePort()));
    prefsSetString(app.prefs, "computernameb", "desk");
    app.share.screen = std::make_unique<test::MemoryScreen>(64, 48);
    appShareInit(app);
  }
  void TearDown() override { appShutdown(app); }

  std::uint16_t share() {
    shareWindowLoad(app.share.windows.sharing.form, app.share.accounts, app.prefs);
    EXPECT_EQ(appShareButton(app, app.share), ShareButtonResult::StartSharing);
    return app.share.host.cm ? app.share.host.cm->listenPort : 0;
  }
  // Runs the host's tick and the viewers until `done`, at most 30 s.
  template <typename Done>
  bool runUntil(std::initializer_list<test::AutoViewer*> viewers, Done done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      guiTick(app);
      for (test::AutoViewer* v : viewers) cmTick(v->cm);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  template <typename Done>
  bool runUntil(test::AutoViewer& v, Done done) {
    return runUntil({&v}, done);
  }

  ScriptedDialogs dialogs;
  RecordingNotifier notifier;
  AppState app;
};

TEST_F(SharingWatch, ALogInIsAnnouncedAndTheTrayListsTheViewer) {
  test::AutoViewer ann("ann", "secret");
  ASSERT_TRUE(ann.connect(share()));
  ASSERT_TRUE(runUntil(ann, [&] { return !notifier.entries.empty(); })) << app.ui.alerts.text;

  ASSERT_EQ(notifier.entries.size(), 1u);
  EXPECT_EQ(notifier.entries[0].body, "ann is viewing this desktop from 127.0.0.1");
  EXPECT_NE(app.ui.alerts.text.find("ann is viewing this desktop from 127.0.0.1"),
            std::string::npos)
      << "kept in Alert Messages too";
  EXPECT_FALSE(app.ui.alerts.win.visible) << "the notification said it; nothing pops up";

  const SharingTrayState& tray = app.ui.tray;
  EXPECT_TRUE(tray.visible);
  EXPECT_EQ(tray.tooltip, "NuvroApp: 1 viewer connected to this desktop");
  ASSERT_EQ(tray.viewers.size(), 1u);
  EXPECT_EQ(tray.viewers[0].label, "ann (127.0.0.1)");

  // The tray's Disconnect ends that viewer, and the tray goes with it.
  appSharingDisconnect(app, app.share, tray.viewers[0].slot);
  ASSERT_TRUE(runUntil(ann, [&] { return !app.ui.tray.visible; }));
  EXPECT_TRUE(app.share.windows.sharing.form.listening) << "still sharing for the next viewer";
  EXPECT_EQ(notifier.entries.size(), 1u);
}

TEST_F(SharingWatch, WithoutANotificationServiceAlertMessagesComesForward) {
  notifier.available = false;
  test::AutoViewer ann("ann", "secret");
  ASSERT_TRUE(ann.connect(share()));
  ASSERT_TRUE(runUntil(ann, [&] { return app.ui.tray.visible; }));
  guiTick(app);
  EXPECT_TRUE(app.ui.alerts.win.visible);
  EXPECT_NE(app.ui.alerts.text.find("ann is viewing this desktop from 127.0.0.1"),
            std::string::npos);
}

TEST_F(SharingWatch, QuitAsksWhileViewersAreConnectedAndStopSharingEndsThem) {
  EXPECT_EQ(appQuitQuestion(app), "") << "nothing to cut off";
  test::AutoViewer ann("ann", "secret");
  ASSERT_TRUE(ann.connect(share()));
  ASSERT_TRUE(runUntil(ann, [&] { return app.ui.tray.visible; }));

  const std::string question =
      "Are you sure you want to quit?  1 viewer is connected to this desktop; quitting "
      "disconnects it.";
  EXPECT_EQ(appQuitQuestion(app), question);
  // The menu's Quit (Ctrl+Q) and closing the window ask alike.
  dialogs.questionAnswers = {kAnswerNo, kAnswerNo};
  menuCommand(app, MenuAction::Quit);
  EXPECT_FALSE(appConfirmQuit(app));
  EXPECT_FALSE(app.quitRequested.load());
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].text, question);
  EXPECT_EQ(dialogs.shown[1].text, question);

  // Stop Sharing: the viewer is let go, the listener closes, the tray goes;
  // Share starts again on the same port.
  const std::uint16_t port = app.share.host.cm->listenPort;
  appStopSharing(app, app.share);
  EXPECT_FALSE(app.share.windows.sharing.form.listening);
  EXPECT_FALSE(app.ui.tray.visible);
  EXPECT_EQ(appQuitQuestion(app), "");
  EXPECT_FALSE(app.share.host.cm) << "nothing listens any more";
  EXPECT_TRUE(shareViewerRows(app.share.host).empty());
  EXPECT_EQ(share(), port);
  EXPECT_TRUE(app.share.windows.sharing.form.listening);
}

TEST_F(SharingWatch, StopSharingAsksFirstWhileViewersAreConnected) {
  // Nobody to cut off: it stops at once.
  share();
  EXPECT_EQ(appStopSharingQuestion(app.share), "");
  EXPECT_TRUE(appConfirmStopSharing(app, app.share));
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_FALSE(app.share.windows.sharing.form.listening);

  test::AutoViewer ann("ann", "secret");
  test::AutoViewer again("ann", "secret");  // the same account from a second viewer
  ASSERT_TRUE(ann.connect(share()));
  ASSERT_TRUE(runUntil(ann, [&] { return shareViewerRows(app.share.host).size() == 1; }));
  EXPECT_EQ(appStopSharingQuestion(app.share),
            "Are you sure you want to stop sharing?  1 viewer is connected to this desktop; "
            "stopping disconnects it.");
  ASSERT_TRUE(again.connect(app.share.host.cm->listenPort));
  ASSERT_TRUE(
      runUntil({&ann, &again}, [&] { return shareViewerRows(app.share.host).size() == 2; }));
  const std::string question =
      "Are you sure you want to stop sharing?  2 viewers are connected to this desktop; "
      "stopping disconnects them.";
  EXPECT_EQ(appStopSharingQuestion(app.share), question);

  // No: the viewers stay and sharing goes on.
  dialogs.questionAnswers = {kAnswerNo};
  EXPECT_FALSE(appConfirmStopSharing(app, app.share));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, ScriptedDialogs::Kind::Question);
  EXPECT_EQ(dialogs.shown[0].text, question);
  EXPECT_TRUE(app.share.windows.sharing.form.listening);
  EXPECT_EQ(shareViewerRows(app.share.host).size(), 2u);
  EXPECT_TRUE(app.ui.tray.visible);

  // Yes: both go and nothing listens.
  dialogs.questionAnswers = {kAnswerYes};
  EXPECT_TRUE(appConfirmStopSharing(app, app.share));
  EXPECT_EQ(dialogs.shown.size(), 2u);
  EXPECT_FALSE(app.share.windows.sharing.form.listening);
  EXPECT_TRUE(shareViewerRows(app.share.host).empty());
  EXPECT_FALSE(app.ui.tray.visible);
}

TEST_F(SharingWatch, AViewersNotificationIsTakenBackWhenTheyLeaveOrSharingStops) {
  test::AutoViewer ann("ann", "secret");
  test::AutoViewer again("ann", "secret");
  ASSERT_TRUE(ann.connect(share()));
  ASSERT_TRUE(runUntil(ann, [&] { return notifier.entries.size() == 1; }));
  ASSERT_TRUE(again.connect(app.share.host.cm->listenPort));
  ASSERT_TRUE(runUntil({&ann, &again}, [&] { return notifier.entries.size() == 2; }));
  const std::string first = notifier.entries[0].tag;
  const std::string second = notifier.entries[1].tag;
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second) << "each viewer's notification is its own";
  EXPECT_TRUE(notifier.withdrawn.empty());

  // The first viewer leaves by their own hand: only theirs goes.
  cmClose(ann.conn);
  ann.conn = nullptr;
  ASSERT_TRUE(runUntil({&ann, &again}, [&] { return !notifier.withdrawn.empty(); }));
  EXPECT_EQ(notifier.withdrawn, std::vector<std::string>{first});
  EXPECT_TRUE(app.ui.tray.visible);

  // Stopping takes back the other at once, and announces nothing new.
  dialogs.questionAnswers = {kAnswerYes};
  ASSERT_TRUE(appConfirmStopSharing(app, app.share));
  EXPECT_EQ(notifier.withdrawn, (std::vector<std::string>{first, second}));
  EXPECT_EQ(notifier.entries.size(), 2u);

  // Sharing again, the same viewer coming back is announced anew.
  test::AutoViewer back("ann", "secret");
  ASSERT_TRUE(back.connect(share()));
  ASSERT_TRUE(runUntil(back, [&] { return notifier.entries.size() == 3; }));
  EXPECT_EQ(notifier.entries[2].body, "ann is viewing this desktop from 127.0.0.1");
}

}  // namespace
}  // namespace nuvro
