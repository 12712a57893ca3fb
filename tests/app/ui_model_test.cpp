/*
 * Tests for the menu bar, the Login menu's state rules, the IM Windows menu, the Edit menu's tag
 * rule, the Alert Messages text, and the windows that menu commands and option screens open. Each
 * test builds its own AppState and drives it through the public calls (menuBarBuild, menuCommand,
 * guiTick, postAlert, queueAlert) and then reads the resulting window and menu state. Alert text
 * carries a time at the start of every line, so untimed strips it before comparing. findMenu looks
 * a menu up by title and returns a reference, so each bar it searches must outlive its use.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app/alerts.h"
#include "app/app_state.h"
#include "app/menus.h"
#include "app/share_control.h"
#include "app/tick.h"
#include "platform/dialogs.h"
#include "platform/x11/x11_screen.h"
#include "service/login.h"
#include "transport/cm.h"

namespace nuvro {
namespace {

// Alert Messages text with the time each line starts with taken out; a
// failure when a line does not start with one.
std::string untimed(const std::string& text) {
  // The pattern is anchored with ^, so only a stamp at the very start of a line counts: two
  // three-letter capitalised words, a space-padded day, hh:mm:ss, a four-digit year, then two
  // spaces.
  static const std::regex stamp(
      "^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}  ");
  std::string out;
  std::size_t at = 0;
  // The text is cut at each '\n' and the newline stays with its line, so the output keeps the same
  // line breaks. For "a\nb" the pieces are "a\n" and then "b".
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // When no newline is left, npos as the length makes substr take the rest of the text.
    const std::string line = text.substr(at, end == std::string::npos ? end : end - at + 1);
    std::smatch m;
    if (std::regex_search(line, m, stamp)) {
      // m.length() covers the whole match, including the two trailing spaces. Because the match
      // starts at position 0, this drops exactly the stamp prefix.
      out += line.substr(m.length());
    } else {
      // The failure is non-fatal. The line is kept whole, so the later string comparison also
      // shows where it went wrong.
      ADD_FAILURE() << "a line without its time: " << line;
      out += line;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Returns the first menu with that title. When there is none, it records a failure and returns an
// empty menu, so callers keep running and their later checks fail instead of crashing.
const Menu& findMenu(const std::vector<Menu>& bar, const std::string& title) {
  for (const auto& m : bar)
    if (m.title == title) return m;
  ADD_FAILURE() << "no menu " << title;
  // The empty menu is static so that the returned reference stays valid after the function
  // returns.
  static Menu none;
  return none;
}

TEST(MenuBar, HasEveryMenuInOrderWithItsShortcuts) {
  AppState app;
  auto bar = menuBarBuild(app, MenuOwner::FriendsList);
  ASSERT_EQ(bar.size(), 4u);
  EXPECT_EQ(bar[0].title, "Main");
  EXPECT_EQ(bar[1].title, "Edit");
  EXPECT_EQ(bar[2].title, "Login");
  EXPECT_EQ(bar[3].title, "IM Windows");

  struct Expect {
    const char* title;
    char key;
  };
  // A key of 0 means the item must have no shortcut.
  const Expect main[] = {{"About NuvroApp...", 0},
                         {"Advanced Sharing Method...", 'I'},
                         {"Advanced Viewing Method...", 'J'},
                         {"Desktop Viewing Qualities...", 'K'},
                         {"Video Camera Window...", 'L'},
                         {"Network Statistics...", 'N'},
                         {"Show Alert Messages Window...", 'F'},
                         {"Manage Connected Viewers...", 'D'},
                         {"Manage Connected Shares...", 'E'},
                         {"Edit Music Folder Locations...", 'M'},
                         {"MP3 Player...", 'Z'},
                         {"Quit", 'Q'}};
  const Expect edit[] = {{"Cut", 'X'},        {"Copy", 'C'}, {"Paste", 'V'},       {"Clear", 0},
                         {"Select All", 'A'}, {"-", 0},      {"Show Clipboard", 0}};
  // An ASSERT inside the lambda returns only from the lambda, so a count mismatch skips that
  // menu's item checks but still lets the next menu be checked.
  auto check = [](const Menu& m, const Expect* e, std::size_t n) {
    ASSERT_EQ(m.items.size(), n) << m.title;
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(m.items[i].title, e[i].title);
      EXPECT_EQ(m.items[i].shortcut, e[i].key) << e[i].title;
    }
  };
  check(bar[0], main, std::size(main));
  check(bar[1], edit, std::size(edit));
}

TEST(MenuBar, FriendsListOmitsItsOwnLoginEntry) {
  AppState app;
  auto has = [](const Menu& m, const char* t) {
    for (const auto& i : m.items)
      if (i.title == t) return true;
    return false;
  };
  EXPECT_FALSE(
      has(findMenu(menuBarBuild(app, MenuOwner::FriendsList), "Login"), "Show Friends List..."));
  // The bar is kept in a named variable because findMenu returns a reference into it. The
  // temporary on the line above lives only to the end of its own expression.
  const auto loginBar = menuBarBuild(app, MenuOwner::Login);
  const Menu& login = findMenu(loginBar, "Login");
  EXPECT_TRUE(has(login, "Show Friends List..."));
  EXPECT_EQ(login.items.front().title, "Login As User...");
  EXPECT_EQ(login.items.back().title, "Logout...");
}

TEST(MenuBar, ItemsWithoutTheirWindowAreDisabled) {
  AppState app;
  // Logged in, so that only the missing features are disabled.
  Connection link;
  // Any non-null conn counts as logged in. It is cleared right after building, so that app never
  // points at link, which is destroyed before app.
  app.service.client.link.conn = &link;
  auto bar = menuBarBuild(app, MenuOwner::Login);
  app.service.client.link.conn = nullptr;
  for (const auto& m : bar)
    for (const auto& i : m.items) {
      bool shouldWork =
          i.action == MenuAction::ShowAlerts || i.action == MenuAction::Quit ||
          i.action == MenuAction::About || i.action == MenuAction::AdvancedSharing ||
          i.action == MenuAction::ManageViewers || i.action == MenuAction::AdvancedViewing ||
          i.action == MenuAction::DesktopViewingQualities || i.action == MenuAction::ManageShares ||
          m.title == "Edit" || m.title == "IM Windows";
      // The Login menu, but for the features still to come and logging in
      // again.
      if (m.title == "Login")
        shouldWork = i.action != MenuAction::ShowChatRooms && i.action != MenuAction::PortTester &&
                     i.action != MenuAction::LoginAsUser && i.action != MenuAction::RemoteMp3Login;
      // This rule comes last, so Show Clipboard stays disabled even though every other Edit item
      // is expected to be enabled.
      if (i.action == MenuAction::ShowClipboard) shouldWork = false;
      EXPECT_EQ(i.enabled, shouldWork) << i.title;
    }
}

// The Login menu offers what applies in the current state; a disabled item
// says why (the same words its guard says when it is used anyway).
TEST(MenuBar, LoginItemsFollowTheLoginState) {
  // The enum values 0, 1 and 2 are what std::to_string prints in the trace.
  enum State { kLoggedOut, kCity, kMp3 };
  struct Case {
    MenuAction action;
    bool out, city, mp3;  // enabled when logged out, in NuvroCity, in remote MP3
  };
  const Case cases[] = {
      {MenuAction::LoginAsUser, true, false, false},
      {MenuAction::RemoteMp3Login, true, false, true},
      {MenuAction::ShowFriendsList, false, true, true},
      {MenuAction::ChangePassword, false, true, true},
      {MenuAction::Logout, false, true, true},
      // Always open: settings and a new account need no login.
      {MenuAction::ServiceSettings, true, true, true},
      {MenuAction::CreateNewUser, true, true, true},
  };
  AppState app;
  Connection link;
  for (const State state : {kLoggedOut, kCity, kMp3}) {
    // A null conn means logged out. The mode only tells NuvroCity from remote MP3 once a link is
    // set.
    app.service.client.link.conn = state == kLoggedOut ? nullptr : &link;
    app.service.client.mode = state == kMp3 ? LoginMode::kMp3 : LoginMode::kCity;
    const auto bar = menuBarBuild(app, MenuOwner::Login);
    const Menu& login = findMenu(bar, "Login");
    for (const Case& c : cases) {
      // Picks the column of the case row that matches the current state.
      const bool want = state == kLoggedOut ? c.out : state == kCity ? c.city : c.mp3;
      const MenuItem* found = nullptr;
      for (const auto& i : login.items)
        if (i.action == c.action) found = &i;
      ASSERT_NE(found, nullptr);
      SCOPED_TRACE(found->title + " in state " + std::to_string(state));
      EXPECT_EQ(found->enabled, want);
      // An enabled item must carry an empty note.
      if (want) {
        EXPECT_EQ(found->note, "");
        continue;
      }
      // The immediately invoked lambda maps the menu action to the guard's entry. ServiceSettings
      // and CreateNewUser are enabled in every state and never get here, so default is reached
      // only by Logout.
      const auto refusal = loginMenuGuard(app.service.client, [&] {
        switch (c.action) {
          case MenuAction::LoginAsUser:
            return LoginMenuEntry::kLoginAsUser;
          case MenuAction::RemoteMp3Login:
            return LoginMenuEntry::kRemoteMp3Login;
          case MenuAction::ShowFriendsList:
            return LoginMenuEntry::kShowFriendsList;
          case MenuAction::ChangePassword:
            return LoginMenuEntry::kChangePassword;
          default:
            return LoginMenuEntry::kLogout;
        }
      }());
      // If the guard allows an item that the menu disabled, the "(allowed)" marker makes the
      // mismatch visible in the failure.
      EXPECT_EQ(found->note, refusal.value_or("(allowed)"));
    }
  }
  // The guard still answers an item used anyway (a shortcut, a stale menu).
  app.service.client.link.conn = nullptr;
  ScriptedDialogs dialogs;
  app.dialogs = &dialogs;
  // The Logout command is sent directly while logged out, as a shortcut would send it, and the
  // guard's refusal is read from the scripted dialogs.
  menuCommand(app, MenuAction::Logout);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0], "You are not currently logged in.");
}

TEST(ImWindowsMenu, ShowsNoneWithoutWindowsAndOneItemPerWindow) {
  AppState app;
  auto im = findMenu(menuBarBuild(app, MenuOwner::FriendsList), "IM Windows");
  ASSERT_EQ(im.items.size(), 1u);
  EXPECT_EQ(im.items[0].title, "None");
  EXPECT_EQ(im.items[0].action, MenuAction::None);

  // imWindows holds {id, title} pairs.
  app.ui.imWindows = {{1, "IM with bob"}, {2, "IM with carol"}};
  app.imMenuDirty.store(1);
  guiTick(app);  // the tick rebuilds the menus when marked dirty
  // The tick clears the dirty mark after rebuilding.
  EXPECT_EQ(app.imMenuDirty.load(), 0);
  im = findMenu(menuBarBuild(app, MenuOwner::Login), "IM Windows");
  ASSERT_EQ(im.items.size(), 2u);
  EXPECT_EQ(im.items[1].title, "IM with carol");
  // imIndex is the position in imWindows, not the id: carol's id is 2, but her index is 1.
  EXPECT_EQ(im.items[1].imIndex, 1);

  app.ui.imWindows.clear();
  app.imMenuDirty.store(1);
  guiTick(app);
  im = findMenu(menuBarBuild(app, MenuOwner::FriendsList), "IM Windows");
  ASSERT_EQ(im.items.size(), 1u);
  EXPECT_EQ(im.items[0].title, "None");
}

TEST(EditMenu, TaggedControlsRefuseCutPasteAndClearOnly) {
  const struct {
    MenuAction a;
    bool untagged, tagged;
  } cases[] = {{MenuAction::Cut, true, false},
               {MenuAction::Paste, true, false},
               {MenuAction::Clear, true, false},
               {MenuAction::Copy, true, true},
               {MenuAction::SelectAll, true, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(editActionAllowed(c.a, 0), c.untagged);
    EXPECT_EQ(editActionAllowed(c.a, kNoEditTag), c.tagged);
  }
  // The tag value is pinned so that controls tagged elsewhere with the same number keep the rule.
  EXPECT_EQ(kNoEditTag, 0xF1F1);
}

TEST(Alerts, PostAppendsALineAndShowRaisesTheWindow) {
  AppState app;
  postAlert(app, "first", false);
  EXPECT_FALSE(app.ui.alerts.win.visible);
  postAlert(app, "second", true);
  // Each post adds one line ending in '\n'. Only a post with show set makes the window visible and
  // asks for it to be raised.
  EXPECT_EQ(untimed(app.ui.alerts.text), "first\nsecond\n");
  EXPECT_TRUE(app.ui.alerts.win.visible);
  EXPECT_TRUE(app.ui.alerts.win.raiseRequested);
}

TEST(Alerts, TextsQueuedOffTheGuiThreadAppearOnTheNextTick) {
  AppState app;
  std::thread a([&] { queueAlert(app, "Error sending"); });
  a.join();
  std::thread b([&] { queueAlert(app, "Error again"); });
  b.join();
  // Queuing from another thread leaves the shown text untouched until a tick drains the queue.
  EXPECT_TRUE(app.ui.alerts.text.empty());
  guiTick(app);
  const std::string shown = app.ui.alerts.text;
  EXPECT_EQ(untimed(shown), "Error sending\nError again\n");
  EXPECT_EQ(app.alertPending.load(), 0);
  guiTick(app);
  // A second tick with nothing pending adds nothing, so queued text is taken out once.
  EXPECT_EQ(app.ui.alerts.text, shown) << "shown once only";
}

TEST(Alerts, LowerLayersPostOnTheGuiThreadAndQueueElsewhere) {
  AppState app;
  // Called on the test's own thread, which counts as the GUI thread here, so the text appears at
  // once.
  app.alertSink.alert("Error starting server", false);
  EXPECT_EQ(untimed(app.ui.alerts.text), "Error starting server\n");
  std::thread other([&] { app.alertSink.alert("Unknown recv error", true); });
  other.join();
  EXPECT_EQ(untimed(app.ui.alerts.text), "Error starting server\n")
      << "off-thread text waits for the tick";
  guiTick(app);
  EXPECT_EQ(untimed(app.ui.alerts.text), "Error starting server\nUnknown recv error\n");
}

TEST(Alerts, TheTextKeepsTheNewestWholeLinesWithinItsCap) {
  const struct {
    std::vector<std::string> appends;
    std::size_t max;
    std::string text;
    std::uint64_t dropped;
  } cases[] = {
      {{"ab\n", "cd\n"}, 6, "ab\ncd\n", 0},
      {{"ab\n", "cd\n", "ef\n"}, 6, "cd\nef\n", 3},
      {{"abcd\n", "e\n"}, 6, "e\n", 5},     // a partly dropped line goes whole
      {{"0123456789\n"}, 6, "56789\n", 5},  // one line longer than the cap
      {{"a\n", "b\n", "c\n", "d\n", "e\n"}, 4, "d\ne\n", 6},
  };
  // Worked cases with a cap of 6: "ab\ncd\nef\n" is 9 bytes, so "ab\n" (3 bytes) goes. In
  // "abcd\ne\n" (7 bytes), cutting 1 byte would split "abcd\n", so all 5 bytes of that line go. A
  // single 11-byte line keeps its last 6 bytes and drops 5. With a cap of 4, the 10 bytes "a\n" to
  // "e\n" keep "d\ne\n" and drop 6.
  for (const auto& c : cases) {
    AlertWindowState a;
    std::uint64_t appended = 0;
    for (const auto& t : c.appends) {
      alertTextAppend(a, t, c.max);
      appended += t.size();
      EXPECT_LE(a.text.size(), c.max);
    }
    EXPECT_EQ(a.text, c.text) << c.appends.size();
    EXPECT_EQ(a.dropped, c.dropped) << c.text;
    // total() has to equal every appended byte, so nothing is lost without being counted in
    // dropped.
    EXPECT_EQ(a.total(), appended) << "every byte is either shown or counted as dropped";
  }
}

TEST(Alerts, AFloodOfAlertsStaysWithinTheCap) {
  AppState app;
  // Fifty 190 KiB alerts go down each path, the direct post and the off-thread queue.
  const std::string big(190 * 1024, 'x');
  for (int i = 0; i < 50; ++i) postAlert(app, big, false);
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) app.alertSink.alert(big, false);
  });
  other.join();
  guiTick(app);
  EXPECT_LE(app.ui.alerts.text.size(), kAlertTextMax);
  // The queue buffer's capacity must stay bounded by twice the cap plus one alert, so a flood
  // cannot make it grow without limit.
  EXPECT_LE(app.alertBuffer.capacity(), 2 * kAlertTextMax + big.size());
}

TEST(MenuCommands, ShowAlertsAndAboutOpenTheirWindows) {
  AppState app;
  menuCommand(app, MenuAction::ShowAlerts);
  EXPECT_TRUE(app.ui.alerts.win.visible);
  menuCommand(app, MenuAction::About);
  EXPECT_TRUE(app.ui.about.win.visible);
}

TEST(MenuCommands, AdvancedSharingOpensTheWindowWithTheStoredAccounts) {
  AppState app;
  // Accounts are stored as numberofusers plus indexed username and password keys. computernameb
  // holds the computer name the form shows.
  prefsSetInt(app.prefs, "numberofusers", 1);
  prefsSetString(app.prefs, "username0", "alice");
  prefsSetString(app.prefs, "password0", "secret");
  prefsSetString(app.prefs, "computernameb", "den");
  menuCommand(app, MenuAction::AdvancedSharing);
  EXPECT_TRUE(app.share.windows.sharing.win.visible);
  EXPECT_EQ(app.share.windows.sharing.win.title, "Advanced Sharing Method");
  ASSERT_EQ(app.share.accounts.accounts.size(), 1u);
  EXPECT_EQ(app.share.windows.sharing.form.passwordField, "secret");
  EXPECT_EQ(app.share.windows.sharing.form.computerName, "den");
  // The port is not set in the prefs, so "7000" comes from the form's default.
  EXPECT_EQ(app.share.windows.sharing.form.port, "7000");
}

TEST(MenuCommands, ManageConnectedViewersShowsTheViewersWindow) {
  AppState app;
  menuCommand(app, MenuAction::ManageViewers);
  EXPECT_TRUE(app.share.windows.viewers.win.visible);
  EXPECT_EQ(app.share.windows.viewers.win.title, "Connected Viewers");
  // The window's size is pinned to these numbers.
  EXPECT_EQ(app.share.windows.viewers.win.width, 387);
  EXPECT_EQ(app.share.windows.viewers.win.height, 350);
}

TEST(OptionWindows, OpenFromThePreferencesWithConnectionDefaultsWritten) {
  AppState app;
  prefsSetInt(app.prefs, "usingdib", 1);
  shareOptionsOpen(app, app.share);
  EXPECT_TRUE(app.share.windows.shareOptions.win.visible);
  EXPECT_EQ(app.share.windows.shareOptions.win.title, "Share Options");
  EXPECT_TRUE(app.share.windows.shareOptions.form.usingDib);

  // The pref is absent before opening. Opening the Connection Options window writes its default of
  // 1.
  EXPECT_FALSE(prefsExists(app.prefs, "verifypacketsout"));
  connectionOptionsOpen(app, app.share);
  EXPECT_TRUE(app.share.windows.connectionOptions.win.visible);
  EXPECT_EQ(app.share.windows.connectionOptions.win.title, "Connection Options");
  EXPECT_EQ(prefsIntOr(app.prefs, "verifypacketsout", -1), 1);
  EXPECT_TRUE(app.share.windows.connectionOptions.form.encryptIn);
}

TEST(OptionWindows, SavingANewBackEndWithTheScreenClosedOpensNothing) {
  AppState app;
  appShareInit(app);
  // appShareInit must install the onSaved callback, or the call below would have nothing to run.
  ASSERT_TRUE(app.share.windows.shareOptions.onSaved);
  prefsSetInt(app.prefs, "usingdib", 1);
  ShareOptionsSaved saved;
  saved.usingDib = true;
  saved.usingDibChanged = true;
  app.share.windows.shareOptions.onSaved(saved);
  // dynamic_cast yields null unless the back end really is an X11Screen, and the ASSERT stops the
  // test there.
  auto* screen = dynamic_cast<X11Screen*>(app.share.screen.get());
  ASSERT_NE(screen, nullptr);
  // No users and no shared memory show that saving with the screen closed opened nothing.
  EXPECT_EQ(screen->users(), 0);
  EXPECT_FALSE(screen->usingSharedMemory());
  // The tick/pump exclusion is left as it was: the next tick still runs.
  EXPECT_EQ(app.gate.guiTickBusy.load(), 0);
  int ticks = 0;
  app.tickWorkHook = [&ticks](AppState&) { ++ticks; };
  // A tick after saving must still run its work once, which shows the save left the gate free.
  guiTick(app);
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace nuvro
