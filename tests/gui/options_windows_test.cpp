// The Qt "Share Options", "Connection Options" and "Connected Viewers"
// windows (the QApplication comes from the environment of windows_test.cpp).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "app/app_state.h"
#include "app/menus.h"
#include "app/share_control.h"
#include "gui/connection_options_window.h"
#include "gui/qt_host.h"
#include "gui/share_options_window.h"
#include "gui/share_window.h"
#include "gui/viewers_window.h"
#include "gui_test_util.h"

namespace nuvro {
namespace {

using test::childWithText;

// Drives the share-options, connection-options and connected-viewers windows through the same
// AppState the Qt host mirrors. Each test changes the state or opens a window through an app-level
// call, then calls host.sync so the host shows or updates the matching widgets. It then acts on
// those widgets and checks both the widgets and the prefs or callbacks they feed. The fixture
// builds every window up front, so tests only look them up with host.window. Widgets are found by
// their visible text, so a relabelled control makes its lookup return null.
class OptionWindowsQt : public ::testing::Test {
 protected:
  void SetUp() override {
    host.createWindows(app);
    host.sync(app);
  }
  AppState app;
  QtHost host;
};

TEST_F(OptionWindowsQt, ShareOptionsShowsEveryBoxAndSavesOnOk) {
  // With usingdib stored as 0, the single click on the bitmap box below turns it to 1, which is
  // what the saved pref and the usingDibChanged flag are checked against.
  prefsSetInt(app.prefs, "usingdib", 0);
  prefsSetString(app.prefs, "computernameb", "den");
  std::vector<ShareOptionsSaved> saved;
  // The callback records each save, so the size check below proves OK saves exactly once.
  app.share.windows.shareOptions.onSaved = [&saved](const ShareOptionsSaved& s) {
    saved.push_back(s);
  };
  shareOptionsOpen(app, app.share);
  host.sync(app);
  ShareOptionsWindow* w = host.window<ShareOptionsWindow>();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Share Options");
  for (const char* label :
       {"Auto-Share Desktop on Launch", "Activate Auto Detection via Internet",
        "Activate Auto Detection via LAN", "Show 1st User With Auto Detect via LAN",
        "Give This Computer Mouse Priority", "Use Device Independent Bitmap"})
    EXPECT_NE(childWithText<QCheckBox>(w, label), nullptr) << label;
  // These two fix the defaults when neither pref is stored: LAN detection starts checked and
  // auto-share starts unchecked.
  EXPECT_TRUE(childWithText<QCheckBox>(w, "Activate Auto Detection via LAN")->isChecked());
  EXPECT_FALSE(childWithText<QCheckBox>(w, "Auto-Share Desktop on Launch")->isChecked());
  EXPECT_NE(childWithText<QLabel>(w, "Computer Name:"), nullptr);
  EXPECT_EQ(w->computerNameField()->text(), "den");
  EXPECT_EQ(w->wanPasswordField()->echoMode(), QLineEdit::Password);

  childWithText<QCheckBox>(w, "Use Device Independent Bitmap")->click();
  w->wanUserField()->setText("carol");
  // setText alone does not emit textEdited, so the signal is emitted by hand to reach the code
  // that copies typed text into the form.
  w->wanUserField()->textEdited("carol");  // as typing would
  childWithText<QPushButton>(w, "OK")->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(prefsIntOr(app.prefs, "usingdib", -1), 1);
  EXPECT_EQ(prefsStringOr(app.prefs, "registeredusernameWAN", ""), "carol");
  ASSERT_EQ(saved.size(), 1u);
  // Only the bitmap box was touched, so only its changed flag is set and the untouched LAN box
  // reports no change.
  EXPECT_TRUE(saved[0].usingDibChanged);
  EXPECT_FALSE(saved[0].autodetectLanChanged);
}

TEST_F(OptionWindowsQt, ShareOptionsCancelRestoresTheStoredValues) {
  shareOptionsOpen(app, app.share);
  host.sync(app);
  ShareOptionsWindow* w = host.window<ShareOptionsWindow>();
  QCheckBox* autoShare = childWithText<QCheckBox>(w, "Auto-Share Desktop on Launch");
  autoShare->click();
  // The click writes straight into the form state, so Cancel has to undo it in the box and also
  // leave the autoshare pref unwritten.
  EXPECT_TRUE(app.share.windows.shareOptions.form.autoShare);
  childWithText<QPushButton>(w, "Cancel")->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(autoShare->isChecked());
  EXPECT_FALSE(prefsExists(app.prefs, "autoshare"));
}

TEST_F(OptionWindowsQt, ConnectionOptionsShowsBoxesAndNoteAndSavesOnOk) {
  connectionOptionsOpen(app, app.share);
  host.sync(app);
  ConnectionOptionsWindow* w = host.window<ConnectionOptionsWindow>();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Connection Options");
  // With no prefs stored, all four integrity and encryption boxes start checked, while the pause
  // box below starts unchecked.
  for (const char* label :
       {"Verify Integrity of All Packets Outbound", "Verify Integrity of All Packets Inbound",
        "Use DES Encryption Outbound", "Use DES Encryption Inbound"})
    EXPECT_TRUE(childWithText<QCheckBox>(w, label)->isChecked()) << label;
  QCheckBox* pause = childWithText<QCheckBox>(w, "Pause Display of Desktop");
  ASSERT_NE(pause, nullptr);
  EXPECT_FALSE(pause->isChecked());
  EXPECT_NE(childWithText<QLabel>(w,
                                  "* Note: Checking An Option Requires The Viewing Computer To "
                                  "Use That Feature If Not Already Chosen By Them."),
            nullptr);

  childWithText<QCheckBox>(w, "Use DES Encryption Inbound")->click();
  pause->click();
  childWithText<QPushButton>(w, "OK")->click();
  EXPECT_FALSE(w->isVisible());
  // Unchecking inbound encryption stores 0 and checking pause stores 1, both written when OK is
  // pressed.
  EXPECT_EQ(prefsIntOr(app.prefs, "useencryptionin", -1), 0);
  EXPECT_EQ(prefsIntOr(app.prefs, "pausedisplay", -1), 1);

  // The same window object is reopened, so the Cancel below is checked against the values the
  // previous OK saved.
  connectionOptionsOpen(app, app.share);
  host.sync(app);
  childWithText<QCheckBox>(w, "Verify Integrity of All Packets Outbound")->click();
  childWithText<QPushButton>(w, "Cancel")->click();
  // Cancel leaves the stored 1 alone and puts the box back to checked.
  EXPECT_EQ(prefsIntOr(app.prefs, "verifypacketsout", -1), 1);
  EXPECT_TRUE(childWithText<QCheckBox>(w, "Verify Integrity of All Packets Outbound")->isChecked());
}

TEST_F(OptionWindowsQt, ConnectedViewersShowsRowsAndDisconnectsTheRowsSlot) {
  std::vector<int> asked;
  app.share.windows.viewers.form.onDisconnect = [&asked](int slot) { asked.push_back(slot); };
  // Two viewers are loaded: slot 4 named alice and slot 1 with an empty name. Only the first fills
  // a row, so every row from 1 on is expected blank with its button hidden.
  viewersWindowRefresh(app.share.windows.viewers.form,
                       {{4, "alice", "Direct (TCP)", ""}, {1, "", "Direct (TCP)", ""}});
  menuCommand(app, MenuAction::ManageViewers);
  host.sync(app);
  ViewersWindow* w = host.window<ViewersWindow>();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Connected Viewers");
  EXPECT_EQ(w->size(), QSize(387, 350));
  EXPECT_EQ(w->font().family(), "Times");
  EXPECT_NE(childWithText<QLabel>(w, "Viewer Name"), nullptr);
  EXPECT_NE(childWithText<QLabel>(w, "Connection Type"), nullptr);

  EXPECT_EQ(w->nameLabel(0)->text(), "alice");
  EXPECT_EQ(w->typeLabel(0)->text(), "Direct (TCP)");
  EXPECT_TRUE(w->disconnectButton(0)->isVisible());
  EXPECT_EQ(w->disconnectButton(0)->text(), "Disconnect");
  for (std::size_t i = 1; i < kViewerRows; ++i) {
    EXPECT_EQ(w->nameLabel(i)->text(), "") << i;
    EXPECT_FALSE(w->disconnectButton(i)->isVisible()) << i;
  }
  w->disconnectButton(0)->click();
  // The button reports the viewer's slot, 4, not its row index 0.
  EXPECT_EQ(asked, (std::vector<int>{4}));
}

TEST_F(OptionWindowsQt, ViewerNamesAreShownAsPlainText) {
  viewersWindowRefresh(app.share.windows.viewers.form, {{0, "<b>bob</b>", "Farlink Service", ""}});
  menuCommand(app, MenuAction::ManageViewers);
  host.sync(app);
  // Plain-text format keeps a name that carries markup from being rendered as rich text, so the
  // tags show literally.
  EXPECT_EQ(host.window<ViewersWindow>()->nameLabel(0)->textFormat(), Qt::PlainText);
  EXPECT_EQ(host.window<ViewersWindow>()->nameLabel(0)->text(), "<b>bob</b>");
}

TEST_F(OptionWindowsQt, TheSharingWindowOpensBothOptionWindows) {
  menuCommand(app, MenuAction::AdvancedSharing);
  host.sync(app);
  ShareWindow* sharing = host.window<ShareWindow>();
  childWithText<QPushButton>(sharing, "Share Options...")->click();
  childWithText<QPushButton>(sharing, "Connection Options...")->click();
  // One sync after both clicks is enough for the host to show both windows.
  host.sync(app);
  EXPECT_TRUE(host.window<ShareOptionsWindow>()->isVisible());
  EXPECT_TRUE(host.window<ConnectionOptionsWindow>()->isVisible());
  EXPECT_TRUE(prefsExists(app.prefs, "useencryptionout"));  // prepared on first showing
}

}  // namespace
}  // namespace nuvro
