/*
 * Check the Qt side of the app's windows and menus under a single QApplication that a gtest
 * environment creates for the whole test binary. Most tests build their own AppState and QtHost,
 * call createWindows, and compare what the widgets show after host.sync with the model state. The
 * checks cover the Friends List menus against the model menus, the Login menu following the
 * connection, closing the main window quitting and saving, and the alert window. They also cover
 * edit actions on tagged line edits, window placement by mode, folder validation and where tool
 * windows first open.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/alerts.h"
#include "app/app_state.h"
#include "app/menus.h"
#include "base/shell.h"
#include "gui/folder_chooser.h"
#include "gui/friends_window.h"
#include "gui/login_windows.h"
#include "gui/main_windows.h"
#include "gui/menu_bar.h"
#include "gui/qt_host.h"
#include "gui/window_place.h"
#include "platform/dialogs.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

namespace fs = std::filesystem;

// Creates the one QApplication before any test runs and deletes it after all tests have finished.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // argc and argv are static because QApplication keeps references to them for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
// Registered during static initialisation; gtest takes ownership of the environment and runs its
// SetUp before the first test.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Only actions that carry a submenu count; null when no menu has that title.
QMenu* menuTitled(QMenuBar* bar, const QString& title) {
  for (QAction* a : bar->actions())
    if (a->menu() && a->text() == title) return a->menu();
  return nullptr;
}

// The Qt menu bar is compared item by item with the model from menuBarBuild: separators, titles,
// enabled state, and a shortcut 'Q' turned into "Ctrl+Q".
TEST(FriendsWindowMenuBar, EveryMenuTitleAndShortcutIsBuilt) {
  AppState app;
  QtHost host;
  host.createWindows(app);
  QMenuBar* bar = host.window<FriendsWindow>()->menuBar();

  QStringList titles;
  for (QAction* a : bar->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"Main", "Edit", "Login", "IM Windows"}));

  // Every item of the model appears in its Qt menu with Ctrl+key.
  for (const Menu& m : menuBarBuild(app, MenuOwner::FriendsList)) {
    QMenu* qm = menuTitled(bar, QString::fromStdString(m.title));
    ASSERT_NE(qm, nullptr) << m.title;
    const auto actions = qm->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(m.items.size())) << m.title;
    for (qsizetype i = 0; i < actions.size(); ++i) {
      const MenuItem& it = m.items[static_cast<std::size_t>(i)];
      if (it.action == MenuAction::Separator) {
        EXPECT_TRUE(actions[i]->isSeparator());
        continue;
      }
      EXPECT_EQ(actions[i]->text().toStdString(), it.title);
      EXPECT_EQ(actions[i]->isEnabled(), it.enabled) << it.title;
      QKeySequence expected =
          it.shortcut ? QKeySequence(QString("Ctrl+%1").arg(QChar(it.shortcut))) : QKeySequence();
      EXPECT_EQ(actions[i]->shortcut(), expected) << it.title;
    }
  }
  QMenu* main = menuTitled(bar, "Main");
  // Quit is the last item of Main.
  EXPECT_EQ(main->actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  QMenu* im = menuTitled(bar, "IM Windows");
  ASSERT_EQ(im->actions().size(), 1);
  // With no conversation open, the IM Windows menu holds a single "None" item.
  EXPECT_EQ(im->actions()[0]->text(), "None");
}

TEST(FriendsWindowMenuBar, ShowAlertMessagesOpensTheAlertWindow) {
  AppState app;
  QtHost host;
  host.createWindows(app);
  QMenu* main = menuTitled(host.window<FriendsWindow>()->menuBar(), "Main");
  for (QAction* a : main->actions())
    if (a->text() == "Show Alert Messages Window...") a->trigger();
  host.sync(app);
  EXPECT_TRUE(app.ui.alerts.win.visible);
  EXPECT_TRUE(host.window<AlertWindow>()->isVisible());
}

// Null when no item has that title.
QAction* itemTitled(QMenu* menu, const QString& title) {
  for (QAction* a : menu->actions())
    if (a->text() == title) return a;
  return nullptr;
}

// The Login menu offers what applies now: logging in or out changes it at
// the next sync, in both windows that carry the menus, even when no window
// changed.
TEST(LoginMenu, FollowsTheLoginStateInBothMenuBars) {
  AppState app;
  QtHost host;
  host.createWindows(app);
  host.sync(app);
  // Only this object's address is used, to mark the client as connected.
  Connection link;
  const QMenuBar* bars[] = {host.window<FriendsWindow>()->menuBar(),
                            host.window<LoginWindow>()->menuBar()};
  struct Case {
    bool connected;
    const char* title;
    bool enabled;
  };
  const Case cases[] = {
      {false, "Logout...", false},
      {false, "Change My Login Password...", false},
      {false, "Login As User...", true},
      {true, "Logout...", true},
      {true, "Change My Login Password...", true},
      {true, "Login As User...", false},
  };
  for (const Case& c : cases) {
    // The link pointer alone decides logged in or out for the menus; both bars must follow it at
    // the same sync.
    app.service.client.link.conn = c.connected ? &link : nullptr;
    host.sync(app);
    for (const QMenuBar* bar : bars) {
      QAction* a = itemTitled(menuTitled(const_cast<QMenuBar*>(bar), "Login"), c.title);
      ASSERT_NE(a, nullptr) << c.title;
      EXPECT_EQ(a->isEnabled(), c.enabled) << c.title << (c.connected ? " logged in" : " out");
      // A disabled item says why on its tooltip.
      if (!c.enabled) EXPECT_FALSE(a->statusTip().isEmpty()) << c.title;
    }
  }
  // `link` is destroyed before `app`, so the pointer is cleared first to keep `app` from holding
  // it.
  app.service.client.link.conn = nullptr;
}

// Closing the window that carries the menus (the login window while logged
// out, the Friends List once logged in) quits as Quit does: at once, saving,
// when nothing would be cut off; with viewers or remote desktops connected
// it asks first (app tests cover the question).
TEST(ClosingTheMainWindow, QuitsAndSavesWithoutAQuestionWhenNothingIsConnected) {
  // Runs once for the Friends List and once for the login window.
  for (const bool friendsList : {true, false}) {
    SCOPED_TRACE(friendsList ? "Friends List" : "login window");
    const fs::path dir = fs::temp_directory_path() /
                         ("nuvro-close-" + std::to_string(::getpid()) + (friendsList ? "f" : "l"));
    fs::remove_all(dir);
    fs::create_directories(dir);
    AppState app;
    ScriptedDialogs dialogs;  // a question would be answered No
    app.dialogs = &dialogs;
    app.options.dataDir = dir.string();
    QtHost host;
    // The host is registered with the app for the close path; it is cleared at the end because
    // `host` is destroyed before `app`.
    app.host = &host;
    host.createWindows(app);
    WindowState& state = friendsList ? app.ui.friends.win : app.service.windows.login.win;
    QWidget* window = friendsList ? static_cast<QWidget*>(host.window<FriendsWindow>())
                                  : static_cast<QWidget*>(host.window<LoginWindow>());
    windowShow(app.ui, state);
    host.sync(app);
    ASSERT_TRUE(window->isVisible());

    QCloseEvent close;
    // A close event sent directly, as the window system would deliver it.
    QApplication::sendEvent(window, &close);
    EXPECT_TRUE(app.quitRequested.load()) << "the process does not stay on without a window";
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front().text;
    // Saving on the way out writes the prefs file into the test's data folder.
    EXPECT_TRUE(fs::exists(dir / kPrefsFileName)) << "saved on the way out";
    app.host = nullptr;
    fs::remove_all(dir);
  }
}

TEST(AlertWindow, MirrorsTheAlertsAndOkHidesIt) {
  AppState app;
  QtHost host;
  host.createWindows(app);
  AlertWindow* w = host.window<AlertWindow>();
  // The size is set when the window is created, but the title only comes with the first sync.
  EXPECT_EQ(w->size(), QSize(320, 400));
  EXPECT_EQ(w->windowTitle(), QString());  // titled when first synced
  postAlert(app, "Can't resolve IP name: nowhere", true);
  host.sync(app);
  EXPECT_EQ(w->windowTitle(), "Alert Messages");
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->textArea()->isReadOnly());
  // The line starts with its time.
  const std::string said = "Can't resolve IP name: nowhere";
  const std::string shown = w->textArea()->toPlainText().toStdString();
  // The text is the timed line plus its newline.
  EXPECT_EQ(shown.size(), alertTimed(said).size() + 1) << shown;
  // The alert text is 30 characters, so the last 33 are two spaces, the text and the newline.
  EXPECT_EQ(shown.substr(shown.size() - said.size() - 3), "  " + said + "\n") << shown;

  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == "OK") b->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(app.ui.alerts.win.visible);
}

TEST(EditActions, TaggedLineEditRefusesCutPasteAndClear) {
  QLineEdit plain, tagged;
  // The tag marks the field as one that refuses edit actions that would destroy its text.
  tagged.setProperty(kTagProperty, kNoEditTag);
  for (QLineEdit* e : {&plain, &tagged}) {
    e->setText("secret");
    e->selectAll();
  }
  EXPECT_TRUE(editApply(&plain, MenuAction::Clear));
  EXPECT_EQ(plain.text(), "");
  EXPECT_FALSE(editApply(&tagged, MenuAction::Clear));
  EXPECT_FALSE(editApply(&tagged, MenuAction::Cut));
  EXPECT_EQ(tagged.text(), "secret");
  // Select All still works on a tagged field, since it changes nothing.
  EXPECT_TRUE(editApply(&tagged, MenuAction::SelectAll));

  QLineEdit noSelection;
  noSelection.setText("abc");
  noSelection.setCursorPosition(0);
  // Clear reports success yet deletes nothing when nothing is selected.
  EXPECT_TRUE(editApply(&noSelection, MenuAction::Clear));
  EXPECT_EQ(noSelection.text(), "abc") << "Clear deletes the selection only";
}

TEST(WindowPlace, MovesByTheRuleThenShowsByMode) {
  QWidget probe;
  const QRect area = probe.screen()->availableGeometry();
  const int right = area.x() + area.width();

  QWidget moved;
  moved.resize(300, 200);
  // Move-only mode pulls the window back toward the screen without showing or resizing it: x =
  // 5000 puts it at the area's right edge minus 150, and y = -400 becomes -125.
  windowPlace(&moved, 5000, -400, kPlaceMoveOnly);
  EXPECT_EQ(moved.pos(), QPoint(right - 150, -125));
  EXPECT_EQ(moved.size(), QSize(300, 200)) << "never resized";
  EXPECT_FALSE(moved.isVisible());

  QWidget shown;
  shown.resize(300, 200);
  // Mode 1 shows the window at exactly the given point.
  windowPlace(&shown, area.x() + 40, area.y() + 50, 1);
  EXPECT_TRUE(shown.isVisible());
  EXPECT_EQ(shown.pos(), QPoint(area.x() + 40, area.y() + 50));

  QWidget minimised;
  minimised.resize(300, 200);
  windowPlace(&minimised, area.x() + 60, area.y() + 70, kPlaceMinimized);
  // A minimised window keeps its placed position, which shows again after showNormal.
  EXPECT_TRUE(minimised.windowState() & Qt::WindowMinimized);
  minimised.showNormal();
  EXPECT_EQ(minimised.pos(), QPoint(area.x() + 60, area.y() + 70)) << "restores where placed";
}

TEST(FolderChoice, AcceptsRealFoldersThatFitAndRefusesLinks) {
  std::string base = (fs::temp_directory_path() / "nuvro_fc_XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, hence the writable buffer.
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  fs::create_symlink(base, base + "/link");
  // Folders whose full paths are exactly 259 and 260 bytes long.
  const std::string fits = base + "/" + std::string(258 - base.size(), 'f');
  const std::string tooLong = base + "/" + std::string(259 - base.size(), 'g');
  ASSERT_EQ(fits.size(), kFolderPathSize - 1);
  fs::create_directory(fits);
  fs::create_directory(tooLong);
  std::ofstream(base + "/file") << "x";

  const struct {
    std::string chosen;
    bool accepted;
  } cases[] = {
      {base, true},
      {fits, true},
      {tooLong, false},
      {base + "/link", false},
      {base + "/file", false},
      {base + "/missing", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Starting from "stale" shows that the output is set to the chosen path on acceptance and
    // cleared on refusal.
    std::string out = "stale";
    EXPECT_EQ(folderChoiceAccept(c.chosen, out), c.accepted) << c.chosen;
    EXPECT_EQ(out, c.accepted ? c.chosen : "") << c.chosen;
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace nuvro

namespace nuvro {
namespace {

// The alert and About windows must not share a position, and the alert window must not sit at the
// origin.
TEST(WindowCascade, ToolWindowsOpenAtDistinctPlacesNotAllInTheCorner) {
  AppState app;
  QtHost host;
  host.createWindows(app);
  menuCommand(app, MenuAction::ShowAlerts);
  menuCommand(app, MenuAction::About);
  host.sync(app);
  const QPoint alerts = host.window<AlertWindow>()->pos();
  QWidget* about = nullptr;
  // The About window is found among the top-level widgets by its title.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "About NuvroApp") about = w;
  ASSERT_NE(about, nullptr);
  EXPECT_NE(alerts, about->pos());
  EXPECT_NE(alerts, QPoint(0, 0));
}

}  // namespace
}  // namespace nuvro
