// Desktop shell services: opening web addresses and documents with the
// desktop's handler (xdg-open), the system's error text, the user's music
// folder, link resolution for the music library, and the rule that keeps a
// placed window reachable on the screen.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nuvro {

class Dialogs;

// Starts argv[0] (searched in PATH) with the other entries as its arguments,
// without a shell and without waiting for it to finish. False when it could
// not be started.
using ProgramRunner = std::function<bool(const std::vector<std::string>& argv)>;

// The real runner: spawns the program with stdin from /dev/null and no
// descriptor above stderr inherited; a background thread reaps it.
bool runProgramDetached(const std::vector<std::string>& argv);

// Opens "http://" + `address` in the user's browser.
bool shellOpenWebAddress(const std::string& address, const ProgramRunner& run = runProgramDetached);

// Opens a document path or an address with its default application.
bool shellOpenDocument(const std::string& target, const ProgramRunner& run = runProgramDetached);

// The system's text for the current errno.
std::string shellSystemErrorText();

// Shows the system's text for the current errno in a message box.
void shellShowSystemError(Dialogs& dialogs);

// The user's music folder: XDG_MUSIC_DIR of user-dirs.dirs (in
// $XDG_CONFIG_HOME, else ~/.config), else ~/Music.
std::string shellMusicFolder();

// When `path` is a symbolic link (a ".lnk" name included), `out` becomes its
// target (relative targets taken from the link's folder) and the result is 1;
// otherwise `out` is empty and the result is 0.
int shellResolveShortcut(const std::string& path, std::string& out);

// Where a window of size w x h asked to go to (x, y) is put: at least 75
// pixels stay reachable on the left and top, and a position within 10 pixels
// of the screen's right or bottom edge (or past it) is pulled back to 150
// pixels before that edge.
struct WindowPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const WindowPoint&, const WindowPoint&) = default;
};
WindowPoint windowPlacement(int x, int y, int w, int h, int screenRight, int screenBottom);

// What placing a window does after moving it, by the caller's mode.
inline constexpr int kPlaceMoveOnly = 0;
inline constexpr int kPlaceMinimized = 10;
enum class WindowShow {
  Unchanged,  // mode 0: moved only
  Minimized,  // mode 10: shown minimised, restoring to the placed position
  Shown,      // any other mode
};
WindowShow windowPlaceShow(int mode);

}  // namespace nuvro
