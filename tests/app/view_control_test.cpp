// The viewer as the application drives it: the "Connect" button's checks and
// messages, and the --view command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/args.h"
#include "app/tick.h"
#include "app/view_control.h"
#include "platform/dialogs.h"
#include "tests/support/hanging_listener.h"
#include "transport/cm.h"
#include "view/view_dialog.h"

namespace nuvro {
namespace {

namespace fs = std::filesystem;

// Finds a TCP port with no listener on it. A throwaway ConnectionManager listens on port 0 so the
// system picks a free port, and that port is read back from listenPort. The tests then dial it
// expecting a refusal. The result is 0 when the listen itself fails.
std::uint16_t closedPort() {
  RecordingAlertSink a;
  ConnectionManager probe(a);
  return cmListenTcp(probe, 0) ? probe.listenPort : 0;  // closed again when probe goes
}

// Each test gets a fresh AppState whose dialogs point at ScriptedDialogs, so every message the
// viewer would show lands in dialogs.messages() for checking. SetUp sets that pointer before
// appViewerInit runs.
class ViewConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.dialogs = &dialogs;
    appViewerInit(app);
    app.options.viewTransport = "tcp";  // a closed UDT port takes seconds to give up
  }
  ViewDialogState& form() { return app.view.windows.viewDialog.form; }
  ViewConnectingWindowState& connecting() { return app.view.windows.connecting; }
  // The GUI tick, until `done` or 30 s.
  bool tickUntil(const std::function<bool()>& done) {
    // The 30 s deadline bounds a connect that never ends, so the test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // The connect only advances and reports through guiTick, so the loop keeps ticking with
      // about 1 ms between ticks.
      guiTick(app);
      ::usleep(1000);
    }
    // Asks done() once more after the loop, so a condition that became true right at the deadline
    // still counts as success.
    return done();
  }
  // Runs about `ms` ticks, each followed by a 1 ms sleep, so at least `ms` milliseconds pass. It
  // is used to show that nothing happens over a stretch of time.
  void tickFor(int ms) {
    for (int i = 0; i < ms; ++i) {
      guiTick(app);
      ::usleep(1000);
    }
  }
  // Declared before app, so app is destroyed first while the dialogs it points to still exist.
  ScriptedDialogs dialogs;
  AppState app;
};

TEST_F(ViewConnectTest, AnEmptyUserOrPasswordIsRefusedWithTheFocusWhereItIsMissing) {
  // The stored user name is loaded into the form by viewDialogOpen, leaving only the password
  // empty, which is why the focus goes to Password rather than User.
  prefsSetString(app.prefs, "desktopusernameV", "ann");
  viewDialogOpen(app, app.view);
  viewConnect(app, app.view);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0], kMsgEmptyLogin);
  EXPECT_EQ(form().focusRequest, ViewFocus::Password);
  EXPECT_TRUE(app.view.windows.viewDialog.win.visible);
  EXPECT_EQ(viewerSessionCount(app.view.table), 0);
  EXPECT_FALSE(form().connectBusy);
}

// A refused connect shows the connecting window first and reports only when the dial ends.
// Afterwards the address and user are in prefs, the password is not (remember is off), and the
// failed session stays pending with no connection.
TEST_F(ViewConnectTest, AHostThatDoesNotAnswerIsReportedAndTheFieldsAreStored) {
  const std::uint16_t port = closedPort();
  form().address = "127.0.0.1";
  form().port = std::to_string(port);
  form().user = "ann";
  viewPasswordSetStored(form().password, "secret");
  viewConnect(app, app.view);
  // Connect returns with the connect running: it says where it goes.
  EXPECT_TRUE(connecting().win.visible);
  // The window names host and port as typed, followed by an ellipsis character.
  EXPECT_EQ(connecting().text, "Connecting to 127.0.0.1:" + std::to_string(port) + "\u2026");
  EXPECT_TRUE(form().connectBusy);
  EXPECT_TRUE(dialogs.messages().empty()) << "nothing is said before the connect ends";
  // The failure message is delivered only through ticks, so the test ticks until one appears.
  ASSERT_TRUE(tickUntil([&] { return !dialogs.messages().empty(); }));
  EXPECT_FALSE(connecting().win.visible);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0], kMsgCouldNotConnect);
  EXPECT_EQ(prefsStringOr(app.prefs, "defaultdesktop", ""), "127.0.0.1");
  EXPECT_EQ(prefsStringOr(app.prefs, "desktopusernameV", ""), "ann");
  // The default "x" tells an empty stored password apart from an absent key, since both would
  // otherwise read as "".
  EXPECT_EQ(prefsStringOr(app.prefs, "passwordV", "x"), "") << "not remembered";
  ASSERT_NE(app.view.table.pending, nullptr) << "the failed session waits for the next connect";
  EXPECT_EQ(app.view.table.pending->conn, nullptr);
  EXPECT_FALSE(form().connectBusy);
}

// Something that accepts and hangs up at once is no desktop: the connect
// says so, and the password stays as typed for the next try.
TEST_F(ViewConnectTest, ALinkClosedBeforeTheLogInIsSaidAndKeepsTheTypedPassword) {
  // Builds a bare loopback listener on port 0 that accepts once and hangs up, standing in for a
  // peer that is no desktop.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // len must hold the size of `a` before getsockname, which then writes the chosen port back into
  // a.sin_port.
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  form().address = "127.0.0.1";
  form().port = std::to_string(ntohs(a.sin_port));
  form().user = "ann";
  // Pasting fills the field as typing would, unlike viewPasswordSetStored; the copy in `typed` is
  // compared after the failure.
  viewPasswordPaste(form().password, "secret");
  const ViewPasswordField typed = form().password;
  // With a backlog of 1 the kernel completes the handshake before accept, so the viewer's link
  // exists before the test accepts it.
  viewConnect(app, app.view);  // the link is made from the listener's backlog
  // Waits until the link sits in the backlog, then accepts and closes it at once so the viewer
  // sees the link close before any log-in.
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  ::close(::accept(listener, nullptr, nullptr));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Drives the viewer sessions directly with viewerPollAll until a message appears or 30 s pass.
  while (dialogs.messages().empty() && std::chrono::steady_clock::now() < deadline) {
    viewerPollAll(app.view.table);
    ::usleep(1000);
  }
  ::close(listener);
  // The message names the target as host:port, built from the port read back by getsockname.
  EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Could not log in to " + target +
                                                         ": the connection was closed."});
  EXPECT_EQ(form().password.held, typed.held);
  EXPECT_EQ(form().password.display, typed.display);
  EXPECT_EQ(form().focusRequest, ViewFocus::Password);
  EXPECT_TRUE(app.view.windows.viewDialog.win.visible);
  EXPECT_EQ(viewerSessionCount(app.view.table), 0);
}

// Connect returns at once; the connecting window names the host as typed
// and its Cancel gives the dialog back as it was, with nothing said.
TEST_F(ViewConnectTest, ConnectReturnsAtOnceAndCancelGivesTheDialogBack) {
  test::HangingListener hanging;
  ASSERT_NE(hanging.port(), 0);
  form().address = "127.0.0.1";
  form().port = std::to_string(hanging.port());
  form().user = "ann";
  viewPasswordPaste(form().password, "secret");
  const ViewPasswordField typed = form().password;
  const auto start = std::chrono::steady_clock::now();
  viewConnect(app, app.view);
  // viewConnect must come back within 1 s, which shows the dial runs in the background while the
  // GUI keeps ticking.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(connecting().win.visible);
  EXPECT_EQ(connecting().text,
            "Connecting to 127.0.0.1:" + std::to_string(hanging.port()) + "\u2026");
  EXPECT_TRUE(form().connectBusy) << "Cancel and Connect of the dialog wait";
  EXPECT_TRUE(viewerDialing(app.view.table));
  tickFor(200);
  EXPECT_TRUE(connecting().win.visible) << "still connecting";

  // The user gives up.
  form().password = ViewPasswordField{};  // whatever the field shows meanwhile
  app.view.windows.viewDialog.win.visible = false;
  viewConnectCancel(app, app.view);
  EXPECT_FALSE(connecting().win.visible);
  EXPECT_FALSE(form().connectBusy);
  EXPECT_FALSE(viewerDialing(app.view.table));
  EXPECT_EQ(viewerSessionCount(app.view.table), 0);
  EXPECT_EQ(app.view.table.pending, nullptr);
  EXPECT_TRUE(app.view.windows.viewDialog.win.visible);
  EXPECT_EQ(form().password.held, typed.held) << "the password as typed";
  EXPECT_EQ(form().password.display, typed.display);
  // Further ticks show the abandoned dial neither reports later nor leaves a job in the connection
  // manager's dialJobs.
  tickFor(300);
  EXPECT_TRUE(dialogs.messages().empty()) << "nothing alarming";
  EXPECT_TRUE(app.view.table.cm->dialJobs.empty());
}

TEST_F(ViewConnectTest, AnEmptyAddressIsShownAsLocalhost) {
  const std::uint16_t port = closedPort();
  form().address = "";
  form().port = std::to_string(port);
  form().user = "ann";
  viewPasswordSetStored(form().password, "secret");
  viewConnect(app, app.view);
  // An empty address is shown as localhost in the connecting text.
  EXPECT_EQ(connecting().text, "Connecting to localhost:" + std::to_string(port) + "\u2026");
  ASSERT_TRUE(tickUntil([&] { return !dialogs.messages().empty(); }));
  EXPECT_EQ(dialogs.messages(), std::vector<std::string>{kMsgCouldNotConnect});
}

// A host that accepts: Connect ends with the dialog reloaded (the mask of
// the remembered password) and nothing said.
TEST_F(ViewConnectTest, AConnectThatGetsItsLinkReloadsTheDialog) {
  // A real ConnectionManager listening on a system-chosen port, so the viewer's connect gets a
  // link.
  RecordingAlertSink hostAlerts;
  ConnectionManager host(hostAlerts);
  ASSERT_TRUE(cmListenTcp(host, 0));
  form().address = "127.0.0.1";
  form().port = std::to_string(host.listenPort);
  form().user = "ann";
  // With remember on, a successful connect stores the password, and the reloaded field holds it
  // while showing kMaskLength bullets instead of the six typed characters.
  form().remember = true;
  viewPasswordPaste(form().password, "secret");
  viewConnect(app, app.view);
  EXPECT_TRUE(connecting().win.visible);
  // Success is seen by the connecting window closing; the session count of 1 confirms it.
  ASSERT_TRUE(tickUntil([&] { return !connecting().win.visible; }));
  EXPECT_FALSE(form().connectBusy);
  EXPECT_TRUE(dialogs.messages().empty());
  ASSERT_EQ(viewerSessionCount(app.view.table), 1);
  EXPECT_EQ(form().password.held, "secret");
  EXPECT_EQ(form().password.display, std::string(kMaskLength, kMaskBullet)) << "the mask is back";
}

// A reverse connect says nothing when its direct try fails: it listens and
// asks the service to have the host connect back.
TEST_F(ViewConnectTest, AReverseConnectListensOnceItsDirectTryFailed) {
  std::string askedFor;
  std::uint16_t askedPort = 0;
  // Records the single call asking the service for a connect-back, so the test can see when it
  // happens and with which user and port.
  app.view.table.deps.serviceConnectBack = [&](const std::string& who, std::uint16_t port) {
    askedFor = who;
    askedPort = port;
  };
  // The reverse port comes from the "reverseport" pref. The direct try goes to another closed
  // port, so it fails and starts the reverse path.
  const std::uint16_t reverse = closedPort();
  prefsSetInt(app.prefs, "reverseport", reverse);
  app.view.table.udtEnabled = false;  // as the service's set-up left the transports
  viewStartReverse(app, app.view, "127.0.0.1", closedPort(), "ann", "secret", "bob");
  EXPECT_TRUE(connecting().win.visible);
  EXPECT_TRUE(askedFor.empty()) << "not before the direct try failed";
  // Ticks until the connect-back request arrives. By then the window is closed and the pending
  // session is listening, with nothing shown to the user.
  ASSERT_TRUE(tickUntil([&] { return !askedFor.empty(); }));
  EXPECT_EQ(askedFor, "bob");
  EXPECT_EQ(askedPort, reverse);
  EXPECT_FALSE(connecting().win.visible);
  EXPECT_FALSE(form().connectBusy);
  ASSERT_NE(app.view.table.pending, nullptr);
  EXPECT_TRUE(app.view.table.pending->reverseListening);
  EXPECT_TRUE(dialogs.messages().empty()) << "a reverse connect stays silent";
  EXPECT_EQ(prefsStringOr(app.prefs, "desktopusernameV", ""), "ann");
  // Unlike the Connect button with remember off, the reverse path stores the password it was
  // given.
  EXPECT_EQ(prefsStringOr(app.prefs, "passwordV", ""), "secret");
}

TEST_F(ViewConnectTest, ViewingFromTheCommandLineAsksForAMissingPassword) {
  // Options as the --view command line leaves them, without a password; startup then opens the
  // dialog filled in and puts the focus on Password, returning 0.
  app.options.viewHost = "10.0.0.9";
  app.options.viewPort = 7001;
  app.options.viewUser = "ann";
  std::ostringstream err;
  EXPECT_EQ(appViewAtStartup(app, err), 0);
  EXPECT_TRUE(app.view.windows.viewDialog.win.visible);
  EXPECT_EQ(form().address, "10.0.0.9");
  EXPECT_EQ(form().port, "7001");
  EXPECT_EQ(form().user, "ann");
  EXPECT_EQ(form().focusRequest, ViewFocus::Password);
  EXPECT_TRUE(dialogs.messages().empty()) << "it asks by the focus, not with an error";
  EXPECT_EQ(viewerSessionCount(app.view.table), 0);

  // A password file that cannot be read makes startup return 2 and name the file on the error
  // stream.
  app.options.passwordFile = "/nonexistent/pw";
  EXPECT_EQ(appViewAtStartup(app, err), 2);
  EXPECT_NE(err.str().find("/nonexistent/pw"), std::string::npos);
}

TEST(ViewCommandLine, TargetsUsersAndTransports) {
  struct Case {
    std::vector<const char*> argv;
    bool ok;
    std::string host;
    int port;
  };
  // Cases: host alone takes the default port 7000, and host:port with a transport is accepted.
  // Port 0, 70000, an empty port or an empty host are refused, as are a missing user or target, an
  // unknown transport, and --view combined with --headless or --add-share-account.
  const Case cases[] = {
      {{"nuvroapp", "--view", "example.org", "--user", "ann"}, true, "example.org", 7000},
      {{"nuvroapp", "--view", "10.1.2.3:7010", "--user", "ann", "--transport", "udt"},
       true,
       "10.1.2.3",
       7010},
      {{"nuvroapp", "--view", "10.1.2.3:0", "--user", "ann"}, false, "", 0},
      {{"nuvroapp", "--view", "10.1.2.3:70000", "--user", "ann"}, false, "", 0},
      {{"nuvroapp", "--view", "10.1.2.3:", "--user", "ann"}, false, "", 0},
      {{"nuvroapp", "--view", ":7000", "--user", "ann"}, false, "", 0},
      {{"nuvroapp", "--view", "host"}, false, "", 0},  // no user
      {{"nuvroapp", "--user", "ann"}, false, "", 0},   // no target
      {{"nuvroapp", "--view", "host", "--user", "a", "--transport", "tcpx"}, false, "", 0},
      {{"nuvroapp", "--view", "host", "--user", "a", "--headless"}, false, "", 0},
      {{"nuvroapp", "--view", "host", "--user", "a", "--add-share-account", "b", "--password-file",
        "/p"},
       false,
       "",
       0},
  };
  for (const auto& c : cases) {
    const auto r = appParseArgs(static_cast<int>(c.argv.size()), c.argv.data());
    // Every case has at least three arguments, so argv[2] always exists for the failure note.
    EXPECT_EQ(r.error.empty(), c.ok) << c.argv[2] << ": " << r.error;
    // Host and port are checked only for cases meant to parse that did parse.
    if (!c.ok || !r.error.empty()) continue;
    EXPECT_EQ(r.options.viewHost, c.host);
    EXPECT_EQ(r.options.viewPort, c.port);
    // A --view run is not a set-up-only run; it starts the application.
    EXPECT_FALSE(r.options.setupOnly()) << "viewing runs the application";
  }
  // The usage text must document the --view HOST[:PORT] form.
  EXPECT_NE(appUsage().find("--view HOST[:PORT]"), std::string::npos);
}

}  // namespace
}  // namespace nuvro
