// "Friends List" and the instant-message windows on the offscreen platform,
// logged in to a scripted service over loopback: titles, labels and the
// counter, list order and selection, transcripts with their colours and
// links, keys typed into the input box, closing, the IM Windows menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QWindow>

#include "app/app_state.h"
#include "app/menus.h"
#include "app/service_control.h"
#include "gui/friends_window.h"
#include "gui/im_windows.h"
#include "gui/qt_host.h"
#include "gui_test_util.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "tests/service/scripted_service.h"

// What the window system's input reaches Qt through; Qt itself makes the
// double click out of two presses by their timestamps and the platform's
// interval, as it does for the events of a display.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button,
                                      QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);
// Qt's namespace is closed again right after the one declaration, so the name matches the function
// QtGui exports; clickRowAt below is its only caller here.
QT_END_NAMESPACE

namespace nuvro {
namespace {

using test::childWithText;

using test::press;
using test::type;

// Every test starts logged in as "ann" to a ScriptedService on loopback, with the friends list amy
// (online), bob (offline) and cat (online) already applied and the windows synced. Programs the
// app would launch are recorded in `opened` instead of being run.
class FriendsAndImWindows : public ::testing::Test {
 protected:
  // The order matters: dialogs and the program runner are set before appServiceInit. The service
  // listens before its port is copied into the client. The windows exist before the login, and the
  // list's acknowledgement is taken off the wire so later take calls in the tests start after it.
  void SetUp() override {
    app.dialogs = &dialogs;
    // Only the last argument is kept, which is the address in these tests; returning true reports
    // the launch as done.
    app.programRunner = [this](const std::vector<std::string>& argv) {
      opened.push_back(argv.back());
      return true;
    };
    appServiceInit(app);
    // The port read on the next lines is only set once listening has succeeded; a failed ASSERT
    // here ends SetUp and the test fails.
    ASSERT_TRUE(service.listen());
    client().host = "127.0.0.1";
    client().port = service.cm.listenPort;
    host.createWindows(app);
    wire.logIn("ann", "secret");
    // Each pair is a name and its online flag, so amy and cat count as online and bob as offline.
    service.send(CityFriendsList{{{"amy", 1}, {"bob", 0}, {"cat", 1}}, 7, "127.0.0.1"});
    wire.take(kCityFriendsListSeen);
    refresh();
  }
  ServiceClient& client() { return app.service.client; }
  FriendsWindow* friends() { return host.window<FriendsWindow>(); }
  // Null when imFind finds no conversation with `peer` (it gives -1); otherwise the view is
  // fetched by the same index the model returned.
  ImWindowView* imView(const std::string& peer) {
    const int w = imFind(client().ims, peer);
    return w < 0 ? nullptr : host.window<ImWindowsHost>()->view(w);
  }
  // One service tick handles whatever has arrived, then the UI is marked changed and the host
  // copies the model into the Qt widgets; tests call this before reading any widget.
  void refresh() {
    appServiceTick(app);
    uiChanged(app.ui);
    host.sync(app);
  }
  // A message of the service, then the windows catch up.
  template <class M>
  void fromService(const M& m) {
    // settle gives the client time to receive the message before the tick in refresh handles it.
    service.send(m);
    wire.settle();
    refresh();
  }
  // Like refresh, but it also rebuilds the IM Windows menu when it was marked dirty.
  void tickMenus() {
    appServiceTick(app);
    // exchange(0) reads and clears the flag in one step, so each marking leads to one rebuild.
    if (app.imMenuDirty.exchange(0)) imMenuRebuild(app);
    uiChanged(app.ui);
    host.sync(app);
  }
  // The row texts in the order the list shows them.
  QStringList rows() {
    QStringList out;
    for (int i = 0; i < friends()->friendsList()->count(); ++i)
      out << friends()->friendsList()->item(i)->text();
    return out;
  }

  ScriptedDialogs dialogs;
  AppState app;
  QtHost host;
  test::ScriptedService service;
  // Declared after `service` and `app` because members are built in declaration order and the link
  // binds to both.
  test::ScriptedLink wire{service, app.service.client};
  std::vector<std::string> opened;  // what the browser was asked to open
};

TEST_F(FriendsAndImWindows, TheFriendsWindowShowsTheListTheServiceGave) {
  FriendsWindow* w = friends();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "ann's Friends List");
  // Two of the three friends from SetUp are online, and only online rows show while Show Online is
  // checked.
  EXPECT_EQ(w->counterLabel()->text(), "2 Online / 1 Offline");
  EXPECT_EQ(rows(), (QStringList{"amy", "cat"}));
  for (const char* label : {"Go", "Add", "Remove", "SendIM", "Minimize"})
    EXPECT_NE(childWithText<QPushButton>(w, label), nullptr) << label;
  EXPECT_EQ(w->onlineButton()->text(), "Show Online");
  EXPECT_TRUE(w->onlineButton()->isChecked());
  EXPECT_EQ(w->offlineButton()->text(), "Show Offline");
  EXPECT_EQ(w->actionList()->currentText(), "Pick An Action");

  // A new name goes to the top; the selected name stays selected.
  w->friendsList()->setCurrentRow(1);  // cat
  // A new online name goes in above amy, which moves cat from row 1 to row 2; the selection
  // follows the item, not the row number.
  fromService(CityPresence{"dan", 1});
  EXPECT_EQ(rows(), (QStringList{"dan", "amy", "cat"}));
  EXPECT_EQ(w->friendsList()->currentItem()->text(), "cat");
  fromService(CityPresence{"amy", 0});
  EXPECT_EQ(rows(), (QStringList{"dan", "cat"}));
  EXPECT_EQ(w->friendsList()->currentItem()->text(), "cat");
  // dan and cat are online; amy and bob are offline.
  EXPECT_EQ(w->counterLabel()->text(), "2 Online / 2 Offline");

  // The offline view lists amy, who just went offline, and bob.
  w->offlineButton()->click();
  refresh();
  EXPECT_EQ(rows(), (QStringList{"amy", "bob"}));
  w->friendsList()->setCurrentRow(0);
  // amy is offline, so SendIM only gives a dialog message and opens no window.
  w->sendImButton()->click();
  EXPECT_EQ(dialogs.messages().back(), "You can only send an instant message to an online user.");
}

TEST_F(FriendsAndImWindows, ADoubleClickOpensTheConversationAndTheMenuListsIt) {
  QListWidget* list = friends()->friendsList();
  list->setCurrentRow(0);
  // Two itemClicked signals on the same item are used as the double click here, with no mouse
  // events or timestamps involved.
  Q_EMIT list->itemClicked(list->item(0));
  Q_EMIT list->itemClicked(list->item(0));
  refresh();
  ImWindowView* v = imView("amy");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->isVisible());
  EXPECT_EQ(v->windowTitle(), "Instant Message with \"amy\"");
  EXPECT_EQ(v->peerLabel()->text(), "amy:");
  EXPECT_EQ(v->ownLabel()->text(), "ann:");
  EXPECT_FALSE(v->addFriendButton()->isVisible()) << "amy is a friend already";
  EXPECT_EQ(v->actionList()->currentText(), "Pick An Action");
  // The menus are ticked first so the IM Windows menu reflects the current conversations before
  // its item titles are collected.
  auto imMenu = [this] {
    tickMenus();
    QStringList items;
    for (QAction* a : friends()->menuBar()->actions())
      if (a->text() == "IM Windows")
        for (QAction* item : a->menu()->actions()) items << item->text();
    return items;
  };
  EXPECT_EQ(imMenu(), QStringList{"Instant Message with \"amy\""});

  v->close();
  // Closing the view tells the service at once, before any refresh.
  EXPECT_EQ(wire.take<CityImClosedSend>().to, "amy");
  refresh();
  EXPECT_FALSE(v->isVisible());
  EXPECT_EQ(imFind(client().ims, "amy"), -1);
  // With no conversation left, the menu holds the single placeholder item.
  EXPECT_EQ(imMenu(), QStringList{"None"});
}

// Presses and releases of the left button on `row` of the list as the
// window system delivers them, each at its time (ms).
void clickRowAt(QListWidget* list, int row, const std::vector<int>& pressTimes) {
  // ASSERT_NE inside a void helper only returns from the helper; the calling test goes on.
  QWindow* window = list->window()->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPoint inList = list->visualItemRect(list->item(row)).center();
  // The row's centre is in viewport coordinates, and qt_handleMouseEvent takes a position local to
  // the top-level window, so it is mapped up to that window.
  const QPointF local = list->viewport()->mapTo(list->window(), inList);
  const QPointF global = window->mapToGlobal(local);
  for (const int at : pressTimes) {
    qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton,
                        QEvent::MouseButtonPress, Qt::NoModifier, at);
    // Each release comes 30 ms after its press and reports no buttons held. processEvents delivers
    // the pair before the next press, so Qt compares consecutive press timestamps.
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton,
                        QEvent::MouseButtonRelease, Qt::NoModifier, at + 30);
    QApplication::processEvents();
  }
}

TEST_F(FriendsAndImWindows, ADoubleClickWithinTheDesktopsIntervalOrEnterOpensTheConversation) {
  FriendsWindow* w = friends();
  QListWidget* list = w->friendsList();
  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  // The interval must exceed 280 ms so that the 250 ms "slow" pair still counts as a double click.
  ASSERT_GT(interval, 280) << "the platform's double-click interval";
  // Each case starts far from the last click (event times only grow).
  int t = 100000;
  // Each case lists its press times relative to t. For the slow case with t = 100000, the presses
  // come at 100000 and 100250.
  const struct {
    const char* what;
    std::vector<int> presses;  // after t
    bool opens;
  } cases[] = {
      {"a quick double click", {0, 60}, true},
      {"a slow double click", {0, 250}, true},
      {"one click", {0}, false},
      {"two clicks half a second apart (the list's own pair)", {0, 500}, true},
  };
  for (const auto& c : cases) {
    // A click on another row first: no case counts on the one before it.
    clickRowAt(list, 0, {t - 5000});
    std::vector<int> at;
    // The times are absolute because Qt compares timestamps across calls.
    for (const int p : c.presses) at.push_back(t + p);
    clickRowAt(list, 1, at);  // cat
    refresh();
    ImWindowView* v = imView("cat");
    // v is null when no conversation was opened, so a single click must leave none.
    EXPECT_EQ(v != nullptr && v->isVisible(), c.opens) << c.what;
    // The click selects cat in every case, including the single click.
    EXPECT_EQ(list->currentItem()->text(), "cat") << c.what;
    // The conversation is closed through the model so the next case starts without a cat window;
    // the if-initialiser skips cases that opened none.
    if (const int iw = imFind(client().ims, "cat"); iw >= 0) imClose(client(), iw);
    refresh();
    // The next case's row-0 click comes at t + 5000 of this case, later than its last release at t
    // + 530, so event times keep growing.
    t += 10000;
  }

  // Enter on the selected friend.
  list->setCurrentRow(0);
  press(list, Qt::Key_Return);
  refresh();
  ImWindowView* amy = imView("amy");
  ASSERT_NE(amy, nullptr);
  EXPECT_TRUE(amy->isVisible());
  // amy's window is closed so the keypad Enter below has to open it again.
  imClose(client(), imFind(client().ims, "amy"));
  press(list, Qt::Key_Enter);
  refresh();
  EXPECT_NE(imView("amy"), nullptr) << "the keypad's Enter too";
}

TEST_F(FriendsAndImWindows, OnlineAndOfflineRowsLookDifferent) {
  FriendsWindow* w = friends();
  QListWidget* list = w->friendsList();
  // Icons are rendered at 12x12 and compared pixel by pixel as images.
  const auto image = [](QListWidgetItem* item) { return item->icon().pixmap(12, 12).toImage(); };
  // Only amy and cat, the online friends, show at first.
  ASSERT_EQ(list->count(), 2);
  QListWidgetItem* amy = list->item(0);
  ASSERT_FALSE(amy->icon().isNull());
  EXPECT_FALSE(amy->font().italic());
  EXPECT_EQ(amy->toolTip(), "Online");
  const QImage online = image(amy);
  const QColor onlineText = amy->foreground().color();
  EXPECT_EQ(image(list->item(1)), online) << "one look for every online row";

  w->offlineButton()->click();
  refresh();
  ASSERT_EQ(list->count(), 1);
  QListWidgetItem* bob = list->item(0);
  EXPECT_EQ(bob->text(), "bob");
  ASSERT_FALSE(bob->icon().isNull());
  // The offline icon must differ from the online one, and so must the text colour and font style.
  EXPECT_NE(image(bob), online);
  EXPECT_TRUE(bob->font().italic());
  EXPECT_NE(bob->foreground().color(), onlineText);
  EXPECT_EQ(bob->toolTip(), "Offline");

  // bob comes online while the offline view is shown: his row leaves it.
  fromService(CityPresence{"bob", 1});
  // bob's row leaves the offline view, which becomes empty.
  EXPECT_EQ(list->count(), 0);
  w->onlineButton()->click();
  refresh();
  // The known name bob returns between amy and cat, not above them as the new name dan did.
  EXPECT_EQ(rows(), (QStringList{"amy", "bob", "cat"}));
  EXPECT_EQ(image(list->item(1)), online);
}

TEST_F(FriendsAndImWindows, AnOwnLineShowsAsWaitingThenDelivered) {
  // The true argument still opens a window with bob offline; the index is only checked to be
  // valid.
  ASSERT_GE(imOpen(client(), "bob", true), 0);  // bob is offline
  refresh();
  ImWindowView* v = imView("bob");
  ASSERT_NE(v, nullptr);
  type(v->input(), "see you");
  press(v->input(), Qt::Key_Return);
  // Return sends the line at once; the transcript only shows it after refresh.
  EXPECT_EQ(wire.take<CityImSend>(), (CityImSend{"bob", "see you"}));
  refresh();
  const QTextDocument* doc = v->transcript()->document();
  ASSERT_EQ(doc->blockCount(), 1);
  EXPECT_EQ(doc->findBlockByNumber(0).text(), QString("ann: see you") + kImMarkWaiting);
  // Qt's cursor reports the format of the character before its position, so moving to column + 1
  // reads the character at `column`.
  const auto colourAt = [&](int block, int column) {
    QTextCursor c(doc->findBlockByNumber(block));
    c.setPosition(c.position() + column + 1);
    return c.charFormat().foreground().color();
  };
  EXPECT_EQ(colourAt(0, 0), QColor(0, 0, 0));
  // "ann: see you" takes columns 0 to 11, so column 14 falls inside the appended mark.
  EXPECT_EQ(colourAt(0, 14), QColor(0x8a, 0x8a, 0x8a)) << "the mark is grey";

  fromService(CityImReceived{"bob", "back now"});
  // The reply arrives before the delivery, so the check below shows that the delivery rewrites
  // block 0 in place and adds no block.
  fromService(CityImDelivered{"bob", "see you"});
  ASSERT_EQ(doc->blockCount(), 2);
  EXPECT_EQ(doc->findBlockByNumber(0).text(), QString("ann: see you") + kImMarkDelivered);
  EXPECT_EQ(colourAt(0, 14), QColor(0x2a, 0x8a, 0x3a)) << "the check mark is green";
  EXPECT_EQ(doc->findBlockByNumber(1).text(), "bob: back now") << "the lines after it stay";
  // The peer's line uses a different colour from ann's black text.
  EXPECT_EQ(colourAt(1, 0), QColor(254, 0, 0));
}

TEST_F(FriendsAndImWindows, TheFriendsListStaysGreyedWhileALostConnectionIsMadeAgain) {
  FriendsWindow* w = friends();
  EXPECT_FALSE(w->reconnectingLabel()->isVisible());
  // The port is kept so the service can listen on it again later; the client still points there.
  const std::uint16_t port = service.cm.listenPort;
  cmStopListening(service.cm);
  // Closing the link while no longer listening lets the client see the drop, and its first
  // attempts to reconnect cannot succeed.
  cmClose(service.link);
  service.link = nullptr;
  // pump runs the client until the predicate holds and reports whether it did.
  ASSERT_TRUE(wire.pump([&] { return !serviceConnected(client()); }));
  refresh();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->reconnectingLabel()->isVisible());
  EXPECT_EQ(w->reconnectingLabel()->text(), kMsgFriendsReconnecting);
  // The list area is greyed while the menu bar stays usable.
  EXPECT_FALSE(w->content()->isEnabled());
  EXPECT_TRUE(w->menuBar()->isEnabled()) << "Quit and Login stay at hand";
  EXPECT_EQ(rows(), (QStringList{"amy", "cat"}));
  EXPECT_FALSE(app.service.windows.login.win.visible) << "not sent back to the login window";

  ASSERT_TRUE(cmListenTcp(service.cm, port));
  // The next attempt is due now rather than 15 s after the failed one.
  client().lastReconnect = realClock().nowMs() - kServiceReconnectMs - 1;
  // logInAgain answers the login exchange on the new link.
  wire.logInAgain();
  service.send(CityFriendsList{{{"amy", 1}, {"bob", 1}}, 7, "127.0.0.1"});
  // The new list has bob online and no cat, so the rows follow it once reconnecting is cleared.
  ASSERT_TRUE(wire.pump([&] { return !client().friends.reconnecting; }));
  refresh();
  EXPECT_FALSE(w->reconnectingLabel()->isVisible());
  EXPECT_TRUE(w->content()->isEnabled());
  EXPECT_EQ(rows(), (QStringList{"amy", "bob"}));
}

TEST_F(FriendsAndImWindows, TranscriptLinesHaveTheirColoursAndLinksOpen) {
  // A message from carol, who is not a friend, opens a conversation by itself and the client
  // acknowledges it.
  fromService(CityImReceived{"carol", "look at http://example.test/x  please"});
  EXPECT_EQ(wire.take<CityImAck>().from, "carol");
  ImWindowView* v = imView("carol");
  ASSERT_NE(v, nullptr);
  // carol is not on the list, so the window offers to add her.
  EXPECT_TRUE(v->addFriendButton()->isVisible());
  // A delivery shows as ann's own line with no mark, because this window never showed that line as
  // waiting.
  fromService(CityImDelivered{"carol", "sure"});
  // carol logging off adds a notice line in the transcript.
  fromService(CityPresence{"carol", 0});

  const QTextDocument* doc = v->transcript()->document();
  ASSERT_EQ(doc->blockCount(), 3);
  EXPECT_EQ(doc->findBlockByNumber(0).text(), "carol: look at http://example.test/x  please");
  EXPECT_EQ(doc->findBlockByNumber(1).text(), "ann: sure");
  EXPECT_EQ(doc->findBlockByNumber(2).text(), "\"carol\" has logged off.");
  // The colour of the character at the start of each part.
  auto colourAt = [&](int block, int column) {
    QTextCursor c(doc->findBlockByNumber(block));
    c.setPosition(c.position() + column + 1);
    return c.charFormat().foreground().color();
  };
  EXPECT_EQ(colourAt(0, 0), QColor(254, 0, 0));
  EXPECT_EQ(colourAt(1, 0), QColor(0, 0, 0));
  EXPECT_EQ(colourAt(2, 0), QColor(128, 0, 128));
  QTextCursor link(doc->findBlockByNumber(0));
  // "carol: look at " is 15 characters, so the address starts at column 15, and position 16 reads
  // its first character.
  link.setPosition(link.position() + 16);
  EXPECT_EQ(link.charFormat().anchorHref(), "http://example.test/x");
  // The link keeps the colour of its line.
  EXPECT_EQ(link.charFormat().foreground().color(), QColor(254, 0, 0));

  // A clicked link goes through programRunner, and the link text ends up selected in the
  // transcript.
  Q_EMIT v->transcript()->anchorClicked(QUrl("http://example.test/x"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "http://example.test/x");
  EXPECT_EQ(v->transcript()->textCursor().selectedText(), "http://example.test/x");
}

TEST_F(FriendsAndImWindows, KeysInTheInputBoxTravelAndEnterSends) {
  ASSERT_GE(imOpen(client(), "amy", true), 0);
  refresh();
  ImWindowView* v = imView("amy");
  ASSERT_NE(v, nullptr);
  type(v->input(), "hix");
  press(v->input(), Qt::Key_Backspace);
  EXPECT_EQ(v->input()->text(), "hi");
  // The first key sends one typing notice ahead of the key messages.
  EXPECT_EQ(wire.take<CityTypingSend>().to, "amy");
  // Each key is sent with the cursor position before it (0 to 3, no selection) and its code: h, i
  // and x as their character codes, Backspace as 8.
  for (const char* key : {"0,0,104", "1,1,105", "2,2,120", "3,3,8"}) {
    const auto m = wire.take<CityImKeySend>();
    EXPECT_EQ(std::to_string(m.selectionStart) + "," + std::to_string(m.selectionEnd) + "," +
                  std::to_string(m.key),
              key);
  }
  press(v->input(), Qt::Key_Return);
  EXPECT_EQ(wire.take<CityImSend>(), (CityImSend{"amy", "hi"}));
  refresh();
  EXPECT_TRUE(v->input()->text().isEmpty());

  // At 950 characters a further character is refused; editing keys still go.
  const QString full(static_cast<int>(kImInputMax), 'a');
  // The box is filled through the model, so the key below meets a full box.
  imSetInput(client(), imFind(client().ims, "amy"), full.toStdString());
  refresh();
  // The cursor moves to the end without selecting, so the refused character would have been
  // appended.
  v->input()->end(false);
  type(v->input(), "b");
  EXPECT_EQ(v->input()->text(), full);
  press(v->input(), Qt::Key_Backspace);
  // Backspace still works on a full box, leaving 949 characters.
  EXPECT_EQ(v->input()->text().size(), full.size() - 1);

  // The peer's typing copy and status follow 14 and 401.
  fromService(CityTyping{"amy"});
  // Each key lands at the position it carries, building "ok" from nothing.
  fromService(CityImKey{"amy", 0, 0, 'o'});
  fromService(CityImKey{"amy", 1, 1, 'k'});
  EXPECT_EQ(v->peerLine()->text(), "ok");
  EXPECT_EQ(v->status()->text(), "Typing...");
}

TEST_F(FriendsAndImWindows, SearchOpensTheBrowserAndTellsTheService) {
  FriendsWindow* w = friends();
  w->searchField()->setFocus();
  type(w->searchField(), "remote desktop");
  w->goButton()->click();
  ASSERT_EQ(opened.size(), 1u);
  // The space in the query is sent as %20.
  EXPECT_EQ(opened[0], "https://duckduckgo.com/?q=remote%20desktop");
  EXPECT_EQ(wire.take<CitySearchText>().text, "remote desktop");
  refresh();
  // The field is cleared, but only once the host has synced.
  EXPECT_TRUE(w->searchField()->text().isEmpty());
}

}  // namespace
}  // namespace nuvro
