// The console of a headless login (--console): commands from a file
// descriptor (standard input), one per line, and every event of the service
// as one JSON object per line. Scripts and the end-to-end tests drive the
// service through it, as a user drives it through the windows.
#pragma once

#include <cstddef>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace nuvro {

struct AppState;

// A command line is never longer than this; a longer one is refused whole.
inline constexpr std::size_t kConsoleLineMax = 16 * 1024;

struct ConsoleState {
  bool active = false;
  int inFd = -1;
  std::ostream* out = nullptr;
  std::string partial;              // bytes of a line not yet ended
  bool discarding = false;          // the rest of an over-long line is dropped
  std::deque<std::string> waiting;  // commands that wait for the login
  bool inputEnded = false;          // end of input: quit once `waiting` is done
  std::string lastNotice;           // the notice whose message box is not repeated
};

// The commands, for --help and the "help" command.
std::string consoleHelp();

// Starts the console on `inFd` (not closed by it) writing to `out`.
void consoleStart(AppState& app, int inFd, std::ostream& out);

// Reads what is ready (without blocking) and runs the complete lines.
void consoleTick(AppState& app);

// Runs one command line now (waits for the login where the command needs it).
void consoleCommand(AppState& app, const std::string& line);

// What a window would have shown goes to the console as JSON too: message
// boxes as "message", questions as "question" with the answer given.
class ConsoleDialogs : public Dialogs {
 public:
  ConsoleDialogs(Dialogs* inner, ConsoleState& console) : inner_(inner), console_(console) {}
  void messageBox(const std::string& text, const std::string& title) override;
  int questionBox(const std::string& text) override;
  std::optional<std::string> textPrompt(const std::string& question,
                                        const std::string& defaultText) override;

 private:
  Dialogs* inner_;
  ConsoleState& console_;
};

}  // namespace nuvro
