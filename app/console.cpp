/*
 * Runs the --console mode: commands are read line by line from a file descriptor and carried out
 * on the service client, and every result and service event is written as one JSON object per
 * line. consoleStart resets ConsoleState and routes the client's events to the output.
 * consoleTick, called again and again, first runs the commands held back until the login, then
 * reads whatever input is ready without blocking. It ends the run once the input has ended and
 * nothing waits. ConsoleDialogs passes each box to an inner Dialogs and reports it as a "message"
 * or "question" event too.
 */
#include "app/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "app/app_state.h"
#include "app/shutdown.h"
#include "base/text_util.h"
#include "service/friends.h"
#include "service/im.h"
#include "service/service_client.h"

namespace nuvro {

namespace {

// Commands that wait for the login are refused beyond this many.
constexpr std::size_t kWaitingMax = 1000;

// Builds one JSON object by appending: the constructor opens it with the "event" field, and each
// setter adds ",key:value" with the key escaped by jsonString. raw inserts its value unchanged, so
// that value must already be JSON.
class JsonLine {
 public:
  explicit JsonLine(std::string_view event) : s_("{\"event\":" + jsonString(event)) {}
  JsonLine& str(std::string_view key, std::string_view value) {
    return raw(key, jsonString(value));
  }
  JsonLine& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  JsonLine& num(std::string_view key, long long value) { return raw(key, std::to_string(value)); }
  JsonLine& raw(std::string_view key, std::string_view json) {
    s_ += ',';
    s_ += jsonString(key);
    s_ += ':';
    s_ += json;
    return *this;
  }
  // Each call appends another closing brace, so emit calls it exactly once per line.
  const std::string& done() {
    s_ += '}';
    return s_;
  }

 private:
  std::string s_;
};

// Without an output stream nothing is written. Flushing after every line lets a reader on a pipe
// see each event as it happens.
void emit(ConsoleState& c, JsonLine& line) {
  if (c.out) *c.out << line.done() << '\n' << std::flush;
}

// The size test puts commas only between entries, so an empty list gives "[]".
std::string friendsJson(const FriendsList& f) {
  std::string out = "[";
  for (const ServiceFriend& e : f.entries) {
    if (out.size() > 1) out += ',';
    out += "{\"user\":" + jsonString(e.name) + ",\"online\":" + (e.online ? "true" : "false") + "}";
  }
  return out + "]";
}

void refuse(ConsoleState& c, const std::string& command, const std::string& why) {
  JsonLine l("error");
  l.str("command", command).str("text", why);
  emit(c, l);
}

// The event's kind becomes the JSON "event" name, and the fields depend on the kind. A notice's
// text is remembered in lastNotice so that ConsoleDialogs::messageBox does not print the same text
// a second time.
void onServiceEvent(AppState& app, const ServiceEvent& e) {
  ConsoleState& c = app.service.console;
  JsonLine l(e.kind);
  if (e.kind == "loggedIn") {
    l.str("user", e.user)
        .str("address", e.text)
        .raw("friends", friendsJson(app.service.client.friends));
  } else if (e.kind == "presence" || e.kind == "friendAdded") {
    l.str("user", e.user).flag("online", e.online);
  } else if (e.kind == "im" || e.kind == "imConfirmed") {
    l.str("user", e.user).str("text", e.text);
  } else if (e.kind == "keys") {
    l.str("user", e.user).str("line", e.text);
  } else if (e.kind == "notice") {
    l.str("text", e.text);
    c.lastNotice = e.text;
  } else if (!e.user.empty() && e.kind != "ended") {
    l.str("user", e.user);
  }
  emit(c, l);
}

// Splits off the first word of `rest`; `rest` keeps what follows its one
// separating space (texts keep their own spacing).
std::string word(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // std::min turns a missing space (npos) into the end of rest. "  im bob hi  there" gives "im"
  // and leaves "bob hi  there"; the text keeps its double space.
  const std::size_t end = std::min(rest.find(' '), rest.size());
  std::string w(rest.substr(0, end));
  rest.remove_prefix(end);
  if (!rest.empty()) rest.remove_prefix(1);
  return w;
}

// Characters of UTF-8 text, one string each.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// These are the verbs that act on friends or conversations. Any other verb, besides help, quit and
// logout, is refused as unknown.
bool needsLogin(const std::string& verb) {
  return verb == "friend" || verb == "friends" || verb == "open" || verb == "im" ||
         verb == "type" || verb == "erase" || verb == "close";
}

// Types `text` at the end of the peer's input box, key by key, as a window
// does; stops at the first refused key.
void typeInto(AppState& app, const std::string& line, const std::string& peer,
              std::string_view text) {
  ServiceClient& s = app.service.client;
  ConsoleState& c = app.service.console;
  // The key always goes at the end of the box: the character count is given as both ends of the
  // selection. The box's text then changes only through imSetInput, after imKey has accepted the
  // key.
  const int w = imOpen(s, peer, true);
  for (const std::string& ch : characters(text)) {
    ImWindow& iw = s.ims.windows[static_cast<std::size_t>(w)];
    const std::size_t at = imCharacters(iw.input);
    if (!imKey(s, w, ImKey::kChar, ch, at, at)) {
      refuse(c, line,
             "The key was refused: the box holds " + std::to_string(at) + " characters (at most " +
                 std::to_string(kImInputMax) + ").");
      // Keys typed before the refused one stay in the box, and the "typed" event below still
      // reports the final count.
      break;
    }
    imSetInput(s, w, iw.input + ch);
  }
  JsonLine l("typed");
  l.str("user", peer)
      .num("characters",
           static_cast<long long>(imCharacters(s.ims.windows[static_cast<std::size_t>(w)].input)));
  emit(c, l);
}

// Order of the checks: help, quit and logout work in any state. Then unknown verbs are refused.
// Then, while not logged in, commands are queued or refused. Only after that are the arguments
// checked.
void run(AppState& app, const std::string& line) {
  ServiceClient& s = app.service.client;
  ConsoleState& c = app.service.console;
  std::string_view rest = line;
  const std::string verb = word(rest);
  if (verb.empty()) return;
  if (verb == "help") {
    JsonLine l("help");
    l.str("text", consoleHelp());
    emit(c, l);
    return;
  }
  if (verb == "quit") {
    serviceLogout(s);
    appShutdown(app);
    return;
  }
  if (verb == "logout") {
    c.waiting.clear();
    serviceLogout(s);
    JsonLine l("loggedOut");
    emit(c, l);
    return;
  }
  if (!needsLogin(verb)) {
    refuse(c, line, "Unknown command; \"help\" lists the commands.");
    return;
  }
  if (!serviceLoggedIn(s)) {
    // Still connecting or logging in: the command runs once logged in.
    if (!serviceConnected(s) && !s.autoReconnect) {
      refuse(c, line, "Not logged in.");
    } else if (c.waiting.size() >= kWaitingMax) {
      refuse(c, line, "Too many commands are waiting for the login.");
    } else {
      c.waiting.push_back(line);
    }
    return;
  }
  if (verb == "friends") {
    JsonLine l("friends");
    l.raw("friends", friendsJson(s.friends));
    emit(c, l);
    return;
  }
  // Only "friend" has a sub-command, so only it takes an extra word before the name.
  const std::string sub = verb == "friend" ? word(rest) : std::string();
  if (verb == "friend" && sub != "add" && sub != "remove") {
    refuse(c, line, "Use \"friend add NAME\" or \"friend remove NAME\".");
    return;
  }
  const std::string name = word(rest);
  if (name.empty() || name.size() > kCityNameMax) {
    refuse(c, line, "The command needs a user name.");
    return;
  }
  // A conversation is opened with a friend, or goes on with whoever wrote;
  // anyone else's name is most likely a typing error.
  if ((verb == "open" || verb == "type" || verb == "erase") && !friendsListed(s.friends, name) &&
      imFind(s.ims, name) < 0) {
    refuse(c, line, friendsNotListedText(name));
    return;
  }
  if (verb == "friend" && sub == "add") {
    if (friendsListed(s.friends, name)) {
      refuse(c, line, friendsAlreadyListedText(name));
      return;
    }
    friendsAddName(s, name);
  } else if (verb == "friend") {
    if (!friendsListed(s.friends, name)) {
      refuse(c, line, friendsNotListedText(name));
      return;
    }
    friendsRemoveName(s, name);
  } else if (verb == "open") {
    imOpen(s, name, true);
    JsonLine l("opened");
    l.str("user", name);
    emit(c, l);
  } else if (verb == "im") {
    const int w = imOpen(s, name, true);
    // A given text replaces the box's contents, with the limit counted in characters. "im NAME"
    // alone sends what "type" put there.
    if (!rest.empty()) {
      if (imCharacters(std::string(rest)) > kImInputMax) {
        refuse(c, line, "The text is longer than " + std::to_string(kImInputMax) + " characters.");
        return;
      }
      imSetInput(s, w, std::string(rest));
    }
    // The text is copied before imSend, so the imSent event shows what was sent.
    const std::string text = s.ims.windows[static_cast<std::size_t>(w)].input;
    if (text.empty()) {
      refuse(c, line, "Nothing to send.");
    } else if (!imSend(s, w)) {
      refuse(c, line, "The message could not be sent: the connection to NuvroCity is down.");
    } else {
      // Shown as waiting until imConfirmed comes (at once for a peer online).
      JsonLine l("imSent");
      l.str("user", name).str("text", text);
      emit(c, l);
    }
  } else if (verb == "type") {
    typeInto(app, line, name, rest);
  } else if (verb == "erase") {
    const std::string count = word(rest);
    int n = 1;
    if (!count.empty()) {
      // Only digits, and fewer than 5 of them, keep std::stoi in range (at most 9999). Anything
      // else becomes -1 and is refused. "0" presses nothing but still reports the count.
      n = count.find_first_not_of("0123456789") == std::string::npos && count.size() < 5
              ? std::stoi(count)
              : -1;
    }
    if (n < 0) {
      refuse(c, line, "The count is a number of characters.");
      return;
    }
    const int w = imOpen(s, name, true);
    for (int i = 0; i < n; ++i) {
      ImWindow& iw = s.ims.windows[static_cast<std::size_t>(w)];
      const std::size_t at = imCharacters(iw.input);
      // Stops at an empty box or at the first refused key.
      if (at == 0 || !imKey(s, w, ImKey::kBackspace, {}, at, at)) break;
      std::string text = iw.input;
      // Steps back over continuation bytes to the lead byte of the last character. For "aé" (61 C3
      // A9), cut moves from 2 to 1 and the box keeps "a".
      std::size_t cut = text.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.erase(cut);
      imSetInput(s, w, text);
    }
    JsonLine l("typed");
    l.str("user", name)
        .num("characters", static_cast<long long>(
                               imCharacters(s.ims.windows[static_cast<std::size_t>(w)].input)));
    emit(c, l);
  } else if (verb == "close") {
    // Unlike the other verbs, close never opens a conversation: an unknown peer is refused.
    const int w = imFind(s.ims, name);
    if (w < 0) {
      refuse(c, line, "No conversation with " + name + " is open.");
      return;
    }
    imClose(s, w);
    JsonLine l("conversationClosed");
    l.str("user", name);
    emit(c, l);
  }
}

}  // namespace

std::string consoleHelp() {
  return "  friends              print the friends list\n"
         "  friend add NAME      add a friend\n"
         "  friend remove NAME   remove a friend\n"
         "  open NAME            open the conversation with NAME (typing shows there)\n"
         "  im NAME TEXT         send TEXT to NAME\n"
         "  im NAME              send what was typed for NAME\n"
         "  type NAME TEXT       type TEXT for NAME, key by key (NAME sees it live)\n"
         "  erase NAME [N]       press Backspace N times (default 1) there\n"
         "  close NAME           close the conversation with NAME\n"
         "  logout               log out (the run goes on)\n"
         "  quit                 log out and exit\n"
         "  help                 this list\n";
}

void consoleStart(AppState& app, int inFd, std::ostream& out) {
  ConsoleState& c = app.service.console;
  // Clears any state left from an earlier console. The handler captures app by reference, so app
  // must outlive the client's use of onEvent.
  c = ConsoleState{};
  c.active = true;
  c.inFd = inFd;
  c.out = &out;
  app.service.client.onEvent = [&app](const ServiceEvent& e) { onServiceEvent(app, e); };
}

void consoleCommand(AppState& app, const std::string& line) { run(app, line); }

void consoleTick(AppState& app) {
  ConsoleState& c = app.service.console;
  if (!c.active) return;
  // Commands that waited for the login run first, in order.
  while (!c.waiting.empty() && serviceLoggedIn(app.service.client)) {
    const std::string line = c.waiting.front();
    c.waiting.pop_front();
    run(app, line);
  }
  while (!c.inputEnded && c.inFd >= 0) {
    pollfd p{c.inFd, POLLIN, 0};
    // The poll has a zero timeout, so a tick never blocks. A hang-up or error is let through to
    // read, which then reports the end.
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
    char buf[4096];
    const ssize_t n = ::read(c.inFd, buf, sizeof buf);
    // An interrupted or would-block read leaves the input for the next tick. Zero bytes or any
    // other error ends the input for good.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (n <= 0) {
      c.inputEnded = true;
      // A last line without a line break still runs, unless it was over-long.
      if (!c.partial.empty() && !c.discarding) run(app, c.partial);
      c.partial.clear();
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char ch = buf[i];
      if (ch == '\n') {
        // Drops the carriage return of Windows-style line ends.
        if (!c.partial.empty() && c.partial.back() == '\r') c.partial.pop_back();
        if (c.discarding) {
          // An over-long line is not run. It is reported by its first 40 bytes followed by "...".
          refuse(c, c.partial.substr(0, 40) + "...",
                 "The line is longer than " + std::to_string(kConsoleLineMax) + " bytes.");
        } else {
          run(app, c.partial);
        }
        c.partial.clear();
        c.discarding = false;
        // After "quit" the rest of this buffer is dropped and not run.
        if (app.shutdownStarted) return;
      } else if (c.partial.size() < kConsoleLineMax) {
        c.partial += ch;
      } else {
        // Bytes beyond kConsoleLineMax are dropped until the next line break ends the discarding.
        c.discarding = true;
      }
    }
  }
  // The end of the input ends the run once nothing waits any more.
  if (c.inputEnded && c.waiting.empty() && !app.shutdownStarted) {
    serviceLogout(app.service.client);
    appShutdown(app);
  }
}

void ConsoleDialogs::messageBox(const std::string& text, const std::string& title) {
  if (inner_) inner_->messageBox(text, title);
  // A notice was already printed as such.
  if (!console_.lastNotice.empty() && text == console_.lastNotice) {
    console_.lastNotice.clear();
    return;
  }
  JsonLine l("message");
  l.str("text", text);
  emit(console_, l);
}

int ConsoleDialogs::questionBox(const std::string& text) {
  // Without an inner Dialogs, the answer is No. The event records both the question and the
  // answer.
  const int answer = inner_ ? inner_->questionBox(text) : kAnswerNo;
  JsonLine l("question");
  l.str("text", text).str("answer", answer == kAnswerYes ? "yes" : "no");
  emit(console_, l);
  return answer;
}

std::optional<std::string> ConsoleDialogs::textPrompt(const std::string& question,
                                                      const std::string& defaultText) {
  // Prompts are passed through and not printed. Without an inner Dialogs there is no answer.
  return inner_ ? inner_->textPrompt(question, defaultText) : std::nullopt;
}

}  // namespace nuvro
