/*
 * Tests the shell helpers: window placement and show mode, opening web addresses and documents,
 * launching detached programs, error text, link resolution and finding the music folder. The open
 * tests pass a RecordingRunner, so each argument vector is checked without running xdg-open.
 * TempDir and EnvOverride give each test its own files and environment, and their destructors
 * restore things when the scope ends. The music-folder tests rely on those destructors running in
 * reverse order, so the environment is reset before the temporary folders are removed.
 */
#include "base/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialogs.h"

namespace nuvro {
namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the six X characters in place, which is why the template is a writable
    // std::string; if it fails, path_ stays empty.
    std::string t = (fs::temp_directory_path() / "nuvro_shell_XXXXXX").string();
    if (mkdtemp(t.data()) != nullptr) path_ = t;
  }
  ~TempDir() {
    // The error_code overload is used so a failed removal is ignored instead of throwing from a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets or clears an environment variable for one scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    // The old value is copied now, because setenv may overwrite the storage that getenv's pointer
    // refers to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvOverride() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name passed in must outlive this object; the tests pass
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// The cases expect two rules. A left or top edge 10 or fewer pixels before the limit moves to the
// limit minus 150: 1270 and 1014 become 1130 and 874. A window showing fewer than 75 pixels is
// moved so exactly 75 show: -400 + 300 leaves -100, so x becomes -225. A 40x30 window at -9000
// therefore lands at 75 - 40 = 35 and 75 - 30 = 45.
TEST(WindowPlacement, KeepsWindowsReachable) {
  const struct {
    int x, y, w, h, right, bottom;
    WindowPoint expected;
  } cases[] = {
      {5000, 100, 400, 300, 1280, 1024, {1130, 100}},  // past the right edge
      {1270, 100, 400, 300, 1280, 1024, {1130, 100}},  // exactly 10 before it
      {1269, 100, 400, 300, 1280, 1024, {1269, 100}},  // just inside
      {-400, 100, 300, 200, 1280, 1024, {-225, 100}},  // 75 pixels stay on the left
      {-100, 100, 300, 200, 1280, 1024, {-100, 100}},
      {100, -500, 300, 200, 1280, 1024, {100, -125}},  // and on top
      {100, 1014, 300, 200, 1280, 1024, {100, 874}},   // exactly 10 above the bottom
      {100, 1013, 300, 200, 1280, 1024, {100, 1013}},
      {9000, 9000, 300, 200, 1280, 1024, {1130, 874}},
      {-9000, -9000, 40, 30, 1280, 1024, {35, 45}},  // a tiny window is pulled fully in
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowPlacement(c.x, c.y, c.w, c.h, c.right, c.bottom), c.expected)
        << "(" << c.x << ", " << c.y << ") " << c.w << "x" << c.h;
  }
}

TEST(WindowPlacement, ModeChoosesHowTheWindowIsShown) {
  EXPECT_EQ(windowPlaceShow(0), WindowShow::Unchanged);
  EXPECT_EQ(windowPlaceShow(10), WindowShow::Minimized);
  // Every mode other than 0 and 10 means shown, including a negative one.
  for (int mode : {1, 5, 9, 11, -1}) EXPECT_EQ(windowPlaceShow(mode), WindowShow::Shown) << mode;
}

// Records what would be run instead of running it.
struct RecordingRunner {
  std::vector<std::vector<std::string>> runs;
  bool result = true;
  // The lambda captures this, so the RecordingRunner must outlive the runner. It reads result on
  // each call, so changing result affects the next launch.
  ProgramRunner runner() {
    return [this](const std::vector<std::string>& argv) {
      runs.push_back(argv);
      return result;
    };
  }
};

TEST(ShellOpen, WebAddressGetsThePlainPageSchemeAndGoesToXdgOpen) {
  RecordingRunner r;
  // Spaces, & and $(id) reach xdg-open unchanged as one element, because no shell parses the
  // argument vector.
  EXPECT_TRUE(shellOpenWebAddress("www.example.com/a b?x=1&y=$(id)", r.runner()));
  ASSERT_EQ(r.runs.size(), 1u);
  EXPECT_EQ(r.runs[0],
            (std::vector<std::string>{"xdg-open", "http://www.example.com/a b?x=1&y=$(id)"}));
  r.result = false;
  EXPECT_FALSE(shellOpenWebAddress("x", r.runner())) << "a launch failure is reported";
}

TEST(ShellOpen, DocumentIsPassedAsOneArgument) {
  const struct {
    const char* target;
    const char* argument;
  } cases[] = {
      {"/home/u/My Music/a;b.mp3", "/home/u/My Music/a;b.mp3"},
      {"notes.txt", "notes.txt"},
      {"-help.txt", "./-help.txt"},  // never read as an option of xdg-open
      {"http://example.com/", "http://example.com/"},
  };
  for (const auto& c : cases) {
    RecordingRunner r;
    EXPECT_TRUE(shellOpenDocument(c.target, r.runner()));
    ASSERT_EQ(r.runs.size(), 1u);
    EXPECT_EQ(r.runs[0], (std::vector<std::string>{"xdg-open", c.argument}));
  }
  RecordingRunner r;
  // An empty target is rejected before anything is launched.
  EXPECT_FALSE(shellOpenDocument("", r.runner()));
  EXPECT_TRUE(r.runs.empty());
}

TEST(RunProgramDetached, PassesArgumentsWithoutAShell) {
  TempDir dir;
  // The name holds shell syntax; the checks below fail if any of it was run as a command.
  const fs::path name = dir.path() / "a; touch injected $(touch injected2)";
  ASSERT_TRUE(runProgramDetached({"touch", name.string()}));
  // A detached launch returns without waiting, so the file is polled for up to 30 seconds.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !fs::exists(name) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(name));
  EXPECT_FALSE(fs::exists(dir.path() / "injected"));
  EXPECT_FALSE(fs::exists("injected2"));

  // An unknown program or an empty vector must be reported as failures, not as a launch.
  EXPECT_FALSE(runProgramDetached({"nuvro-no-such-program"}));
  EXPECT_FALSE(runProgramDetached({}));
}

TEST(ShellSystemError, ShowsTheTextOfErrno) {
  ScriptedDialogs dialogs;
  // errno is set just before the call, because the helper reads it at call time and any other
  // library call could change it.
  errno = ENOENT;
  shellShowSystemError(dialogs);
  EXPECT_EQ(dialogs.messages(), (std::vector<std::string>{std::strerror(ENOENT)}));
  errno = EACCES;
  EXPECT_EQ(shellSystemErrorText(), std::strerror(EACCES));
}

TEST(ShellResolveShortcut, LinksResolveToTheirTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "song.mp3";
  writeFile(target, "ID3");
  fs::create_symlink(target, dir.path() / "absolute");
  fs::create_symlink("song.mp3", dir.path() / "Song.lnk");
  // The dangling link still resolves to its target path, so resolution reads the link without
  // needing the target to exist.
  fs::create_symlink(dir.path() / "gone.mp3", dir.path() / "dangling.lnk");

  const struct {
    fs::path link;
    fs::path expected;
  } cases[] = {
      {dir.path() / "absolute", target},
      {dir.path() / "Song.lnk", dir.path() / "song.mp3"},  // relative to the link's folder
      {dir.path() / "dangling.lnk", dir.path() / "gone.mp3"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(shellResolveShortcut(c.link.string(), out), 1) << c.link;
    EXPECT_EQ(out, c.expected.string());
  }
}

TEST(ShellResolveShortcut, AnythingElseGivesZeroAndAnEmptyPath) {
  TempDir dir;
  writeFile(dir.path() / "plain.lnk", "not a link");
  for (const fs::path& p :
       {dir.path() / "plain.lnk", dir.path(), dir.path() / "missing.lnk", fs::path()}) {
    // The "stale" start value shows that out is cleared on failure, not left as it was.
    std::string out = "stale";
    EXPECT_EQ(shellResolveShortcut(p.string(), out), 0) << p;
    EXPECT_EQ(out, "") << p;
  }
}

TEST(ShellMusicFolder, ReadsTheXdgMusicDirectory) {
  TempDir home;
  TempDir config;
  // HOME and XDG_CONFIG_HOME point into temporary folders, so the real user's settings are never
  // read.
  EnvOverride h("HOME", home.path().c_str());
  EnvOverride x("XDG_CONFIG_HOME", config.path().c_str());
  const fs::path dirs = config.path() / "user-dirs.dirs";

  const struct {
    const char* file;
    std::string expected;
  } cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n",
       (home.path() / "Tunes").string()},
      {"XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
      {"  XDG_MUSIC_DIR=\"$HOME/My \\\"Songs\\\"\"\n", home.path().string() + "/My \"Songs\""},
      {"XDG_MUSIC_DIR=\"$HOME/Old\"\nXDG_MUSIC_DIR=\"$HOME/New\"\n",
       (home.path() / "New").string()},  // shell syntax: the last one wins
      {"#XDG_MUSIC_DIR=\"$HOME/Commented\"\n", (home.path() / "Music").string()},
      {"XDG_MUSIC_DIR=\"relative/music\"\n", (home.path() / "Music").string()},
      {"XDG_MUSIC_DIR=\"$HOMEWORK/x\"\n", (home.path() / "Music").string()},
      {"XDG_MUSIC_DIR=\"$HOME/unterminated\n", (home.path() / "Music").string()},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case, so no earlier case carries over.
    writeFile(dirs, c.file);
    EXPECT_EQ(shellMusicFolder(), c.expected) << c.file;
  }

  fs::remove(dirs);
  EXPECT_EQ(shellMusicFolder(), (home.path() / "Music").string()) << "no file";
}

TEST(ShellMusicFolder, DefaultsToTheConfigFolderInHome) {
  TempDir home;
  EnvOverride h("HOME", home.path().c_str());
  // Unsetting the variable makes the lookup fall back to $HOME/.config.
  EnvOverride x("XDG_CONFIG_HOME", nullptr);
  fs::create_directory(home.path() / ".config");
  writeFile(home.path() / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Audio\"\n");
  EXPECT_EQ(shellMusicFolder(), (home.path() / "Audio").string());

  // This override is destroyed before x, so x afterwards restores the caller's original value.
  EnvOverride relative("XDG_CONFIG_HOME", "not/absolute");  // ignored, as XDG says
  EXPECT_EQ(shellMusicFolder(), (home.path() / "Audio").string());
}

}  // namespace
}  // namespace nuvro
