// The service client: the one connection to NuvroCity and the router of its
// messages to the feature modules (service/module.h), with the session
// start (mutual challenge and key switch), the login watcher, the service
// tick with its reconnect, and the end of a connection.
//
// Everything runs on the thread of the application's tick. The windows and
// the user's answers live above this: the client tells its owner through
// ServiceUi and asks through Dialogs. Each feature (login, friends, instant
// messages, and each to come) is one module registered when the client is
// made; the feature's window state stays here, where the windows find it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "city/messages.h"
#include "service/friends.h"
#include "service/im.h"
#include "service/login_forms.h"
#include "service/module.h"
#include "service/tarot.h"
#include "wire/buf.h"

namespace nuvro {

class AlertSink;
class Clock;
class Dialogs;
struct Connection;
struct ConnectionManager;
struct PrefsStore;
struct ServiceClient;

inline constexpr std::uint16_t kServicePortFirst = 80;
inline constexpr std::uint16_t kServicePortSecond = 13013;
inline constexpr std::uint32_t kServiceReconnectMs = 15000;
// A login the user started that the service has not answered in this time
// is given up (and said so in the login window): well before the link's
// own inactivity limit, since a service that sends keep-alives but never
// answers keeps the link alive.
inline constexpr std::uint32_t kServiceLoginAnswerMs = 20000;
// Where the service runs unless the build or the user says otherwise.
inline constexpr const char* kServiceDefaultHost = "localhost";
// The server challenge and the client challenge are kept to this length.
inline constexpr std::size_t kServiceChallengeMax = 255;

inline constexpr const char* kMsgServiceHacker =
    "It appears your connection attempt to NuvroCity has been intercepted by a hacker.\n "
    "\t\t\t\tPlease quit NuvroApp and try connecting again.";
inline constexpr const char* kMsgReconnectedFormat = "Re-Connected to NuvroCity on %s.";
inline constexpr const char* kMsgTerminatedFormat =
    "The connection to NuvroCity has been terminated on %s.";
inline constexpr const char* kMsgLoggedOutElsewhere =
    "You are being logged out here because you logged in from another location.";
inline constexpr const char* kMsgUpdateStartedFormat = "An automatic update has started on %s.";

// One friend as the friends list (message 11) gives it.
struct ServiceFriend {
  std::string name;
  bool online = false;
};

// What happened, for a log or a script: the kind and the fields it has.
// Kinds: "loggedIn", "ended", "presence", "friendAdded", "friendRemoved",
// "im", "imConfirmed", "typing", "keys", "closed", "notice".
struct ServiceEvent {
  std::string kind;
  std::string user;
  std::string text;
  bool online = false;
};

// What the client tells its owner. Every call has a do-nothing default.
class ServiceUi {
 public:
  virtual ~ServiceUi() = default;
  virtual void showLogin() {}
  virtual void hideLogin() {}
  // The Create New User window; `clear` empties its fields first.
  virtual void showCreateUser(bool clear) { (void)clear; }
  virtual void hideCreateUser() {}
  // The password was changed: its window goes.
  virtual void hideChangePassword() {}
  // The connection ended: the friends list, the chat rooms list and the
  // chat room window go (their subsystems hide them). A lost login that
  // reconnects by itself keeps them (FriendsList::reconnecting) and this
  // comes only if the reconnect is given up.
  virtual void serviceEnded() {}
  // The friends list arrived: the user is logged in.
  virtual void loggedIn(const std::vector<ServiceFriend>& friends) { (void)friends; }
  // An account was made (149 with 1).
  virtual void userCreated(const std::string& name) { (void)name; }
  // The service refused to make it (149 with 0); its notice says why.
  virtual void userRefused(const std::string& name) { (void)name; }
  // The browser opens the maker's download page.
  virtual void openDownloadPage() {}
};

// What the client works with; all must outlive it.
struct ServiceDeps {
  PrefsStore* prefs = nullptr;
  AlertSink* alerts = nullptr;
  Dialogs* dialogs = nullptr;
  Clock* clock = nullptr;
  ServiceUi* ui = nullptr;
};

// The per-connection part of the session start.
struct ServiceLink {
  Connection* conn = nullptr;
  std::string serverChallenge;
  std::string clientChallenge;
  int failedLogins = 0;  // refusals the service gave on this connection
  bool serverProven = false;
  bool loginAccepted = false;
  bool receiveKeySwitched = false;
  bool sendKeySwitched = false;
  bool loginRefused = false;  // set by 20 with 0; the login watcher reports it
  bool creationOnly = false;  // opened to create a user: challenges are not answered
  bool byUser = false;        // the Login button started a login here (not a reconnect)
  bool proofSent = false;     // an answer to the challenge waits for the login result
};

enum class LoginMode { kCity, kMp3 };

struct ServiceClient {
  ServiceDeps deps;
  std::unique_ptr<ConnectionManager> cm;
  ServiceLink link;  // of the current connection, when there is one

  // Where the service is: a host name and a port (0: 80, then 13013).
  std::string host = kServiceDefaultHost;
  std::uint16_t port = 0;

  bool autoReconnect = false;
  std::uint32_t lastReconnect = 0;  // 0: no attempt yet

  // A login the user started waits for the service's result (since
  // loginStarted); the login window says so.
  bool loggingIn = false;
  std::uint32_t loginStarted = 0;
  // The end of the current link: the user caused it (Logout, a declined
  // question), so Alert Messages is not told; and why, for the login window.
  bool quietEnd = false;
  std::string endReason;

  LoginMode mode = LoginMode::kCity;
  std::string userName;  // as sent: with "MP3" appended in remote-MP3 mode
  std::string password;
  std::uint32_t userNumber = 0;
  std::string publicAddress;

  bool noticePending = false;
  std::string notice;
  bool firstLoginPending = false;
  bool unattendedControl = false;  // notices go to Alert Messages instead of boxes

  LoginForms forms;  // the login windows' plain state
  FriendsList friends;
  ImTable ims;
  TarotTable tarot;

  // Every event, for a console or a log; optional.
  std::function<void(const ServiceEvent&)> onEvent;

  // The feature modules, in the order they were added.
  std::vector<ServiceModule> modules;

  ServiceClient();
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;
};

// The current connection, or null.
Connection* serviceConnection(const ServiceClient& s);
// Connected: a current connection exists.
bool serviceConnected(const ServiceClient& s);
// Logged in: the service accepted this login on the current connection.
bool serviceLoggedIn(const ServiceClient& s);

// Opens the connection (port 80, then 13013; only `port` when one is set),
// sends 302 and makes it current. Null when neither port answers.
Connection* serviceConnect(ServiceClient& s);

// One message of type 1: the body built by the caller (code first). False
// when there is no connection or the message could not be sent.
bool serviceSend(ServiceClient& s, const ByteVec& body);
// Message M with its fields.
template <class M>
bool serviceSend(ServiceClient& s, const M& m) {
  static_assert(M::kDir == CityDir::kC, "the client sends what the table gives the client");
  return serviceSend(s, cityEncode(m));
}

// Adds a feature module; its handlers take the codes it names.
void serviceAddModule(ServiceClient& s, ServiceModule m);

// The client closes the connection: its manager drops it on the next tick
// and the termination runs. `keepReconnect` leaves auto-reconnect as it is
// (the refused first-login prompt); otherwise it is cleared.
void serviceClose(ServiceClient& s, bool keepReconnect = false);

// Answers the stored server challenge with the user name and password,
// unless there is none yet, an answer waits for its result or the login is
// in. True when the answer went out.
bool serviceAnswerChallenge(ServiceClient& s);

// Logout: clears auto-reconnect and closes the connection at once.
void serviceLogout(ServiceClient& s);

// The periodic work, once per application tick.
void serviceTick(ServiceClient& s);

// Receives one message body (code first), as the connection's handler does,
// and routes it by the table to its feature's module; for tests and fuzzing.
void serviceDispatch(ServiceClient& s, const std::uint8_t* body, std::size_t n);

// Tells onEvent, when set.
void serviceEvent(ServiceClient& s, ServiceEvent e);

// The local time as service texts show it: asctime without its line feed.
std::string serviceTimeText();

}  // namespace nuvro
