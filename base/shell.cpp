/*
 * Gives the program its small links to the desktop: starting outside programs without waiting for
 * them, finding the home and music folders, reading a symbolic link, and placing windows. The
 * openers hand their argument list to a ProgramRunner, so a caller can pass runProgramDetached or
 * a runner of its own. runProgramDetached starts the child and returns at once, leaving a detached
 * thread to collect its exit. The helpers share no state.
 */
#include "base/shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/dialogs.h"

extern char** environ;

namespace nuvro {

namespace fs = std::filesystem;

namespace {

// HOME wins when it is set and not empty; otherwise the passwd entry of the real user is used, and
// an empty result means neither gave a folder.
std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

// The value of an `XDG_MUSIC_DIR="..."` line: "$HOME/..." or an absolute
// path, with backslash escapes. Empty when the line is not of that form.
std::string parseUserDir(const std::string& raw, const std::string& home) {
  // A backslash takes the next character as it is. For example, "$HOME/Music" with home "/home/u"
  // gives "/home/u/Music", while "$HOMEX" is neither the home prefix nor absolute and gives empty.
  if (raw.size() < 2 || raw.front() != '"') return {};
  std::string value;
  std::size_t i = 1;
  for (; i < raw.size() && raw[i] != '"'; ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value += raw[i];
  }
  if (i == raw.size()) return {};  // unterminated
  const std::string kHome = "$HOME";
  if (value.compare(0, kHome.size(), kHome) == 0 &&
      (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    if (home.empty()) return {};
    return home + value.substr(kHome.size());
  }
  return value.front() == '/' ? value : std::string();
}

}  // namespace

// Returns false for an empty argv, an argument holding a NUL, or a failed spawn, and true as soon
// as the child has started, whatever it later exits with. posix_spawnp searches PATH for args[0].
bool runProgramDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return false;  // cannot travel in argv
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  // Listening sockets and files of this process must not live on in the
  // launched browser or viewer.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;

  try {
    // Waiting on the child in a detached thread collects its exit, so it does not remain a zombie;
    // the wait is retried when a signal interrupts it.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the child stays a zombie until exit.
  }
  return true;
}

bool shellOpenWebAddress(const std::string& address, const ProgramRunner& run) {
  return run({"xdg-open", "http://" + address});
}

bool shellOpenDocument(const std::string& target, const ProgramRunner& run) {
  if (target.empty()) return false;
  // xdg-open takes a leading '-' for an option.
  return run({"xdg-open", target.front() == '-' ? "./" + target : target});
}

std::string shellSystemErrorText() { return std::strerror(errno); }

void shellShowSystemError(Dialogs& dialogs) { dialogs.messageBox(shellSystemErrorText()); }

// XDG_CONFIG_HOME counts only when it is absolute. Without a usable user-dirs entry the answer is
// home plus "Music", or the relative path "Music" when no home is known.
std::string shellMusicFolder() {
  const std::string home = homeDir();
  fs::path config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/')
    config = c;
  else if (!home.empty())
    config = fs::path(home) / ".config";

  std::string music;
  if (!config.empty()) {
    std::ifstream in(config / "user-dirs.dirs");
    const std::string kKey = "XDG_MUSIC_DIR=";
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
      // The file is shell syntax: a later assignment wins.
      if (std::string v = parseUserDir(line.substr(start + kKey.size()), home); !v.empty())
        music = v;
    }
  }
  if (!music.empty()) return music;
  return (fs::path(home) / "Music").string();
}

// Reads one level of link only. A relative target is joined to the link's folder without being
// normalised, so /a/b pointing to ../c gives /a/../c.
int shellResolveShortcut(const std::string& path, std::string& out) {
  out.clear();
  std::error_code ec;
  const fs::path link(path);
  if (path.empty() || !fs::is_symlink(fs::symlink_status(link, ec))) return 0;
  fs::path target = fs::read_symlink(link, ec);
  if (ec || target.empty()) return 0;
  if (target.is_relative()) target = link.parent_path() / target;
  out = target.string();
  return 1;
}

// Keeps at least 75 pixels of the window on screen at the top and left. For example, w=200 with
// x=-300 becomes -125, and x=1915 with screenRight=1920 becomes 1770.
WindowPoint windowPlacement(int x, int y, int w, int h, int screenRight, int screenBottom) {
  x = std::max(x, 75 - w);
  y = std::max(y, 75 - h);
  if (x >= screenRight - 10) x = screenRight - 150;
  if (y >= screenBottom - 10) y = screenBottom - 150;
  return {x, y};
}

// Any mode other than the two named constants shows the window.
WindowShow windowPlaceShow(int mode) {
  if (mode == kPlaceMoveOnly) return WindowShow::Unchanged;
  if (mode == kPlaceMinimized) return WindowShow::Minimized;
  return WindowShow::Shown;
}

}  // namespace nuvro
