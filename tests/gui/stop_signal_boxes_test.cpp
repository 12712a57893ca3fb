// A stop signal while a modal box of the windowed program is open: the box
// ends as if cancelled, whatever kind it is, so the code that opened it
// returns and the shutdown can run. Each case runs in a process of its own
// (a stop signal is for good), and a box opened after the signal is not
// shown at all.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/app_state.h"
#include "app/shutdown.h"
#include "gui/folder_chooser.h"
#include "gui/qt_dialogs.h"
#include "gui/qt_host.h"

namespace nuvro {
namespace {

// Opens a box through `open`, raises SIGTERM once the box is up, and exits
// 0 when `open` returned the cancelled box's answer (true from `open`) and
// a second box then returns without showing; 1 for a wrong answer, 2 when
// the second box showed, 3 when no box was ever up, 4 when it did not end.
[[noreturn]] void signalWhileOpen(const std::function<bool()>& open) {
  AppState app;
  QtHost host;
  appCatchStopSignals();
  host.watchStopSignals(app);
  bool raised = false;
  QTimer raiser;
  raiser.setInterval(20);
  QObject::connect(&raiser, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() == nullptr) return;  // not up yet
    raiser.stop();
    raised = true;
    std::raise(SIGTERM);
  });
  raiser.start();
  QTimer::singleShot(30000, [] { std::_Exit(4); });
  if (!open()) std::_Exit(1);
  if (!raised) std::_Exit(3);
  bool shown = false;
  QTimer::singleShot(0, [&] { shown = QApplication::activeModalWidget() != nullptr; });
  QtDialogs().messageBox("after the signal", kAppTitle);
  std::_Exit(shown ? 2 : 0);
}

TEST(StopSignalBoxes, EveryKindOfBoxEndsAsIfCancelled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<bool()> open;
  };
  const Case cases[] = {
      {"message", [] { return QtDialogs().messageBox("text", kAppTitle), true; }},
      {"question", [] { return QtDialogs().questionBox("Are you sure?") == kAnswerNo; }},
      {"prompt", [] { return !QtDialogs().textPrompt("Name:", "x").has_value(); }},
      {"choice",
       [] {
         return QtDialogs().choiceBox("Which?", {"One", "Two", "OK"}) == 2;
       }},
      {"folder",
       [] {
         std::string chosen;
         return !QtFolderChooser().chooseFolder("/", chosen) && chosen.empty();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(signalWhileOpen(c.open), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace nuvro
