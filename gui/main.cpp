// nuvroapp: the application's entry point.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/app_main.h"
#include "app/app_state.h"
#include "app/args.h"
#include "app/console.h"
#include "app/headless.h"
#include "app/shutdown.h"
#include "gui/desktop_notifier.h"
#include "gui/gated_application.h"
#include "gui/qt_dialogs.h"
#include "gui/qt_host.h"

namespace {

bool haveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

}  // namespace

int main(int argc, char** argv) {
  nuvro::ParsedArgs args = nuvro::appParseArgs(argc, argv);
  if (!args.error.empty()) {
    std::fprintf(stderr, "nuvroapp: %s\n\n%s", args.error.c_str(), nuvro::appUsage().c_str());
    return 2;
  }
  if (args.help) {
    std::fputs(nuvro::appUsage().c_str(), stdout);
    return 0;
  }

  nuvro::AppState app;
  app.options = args.options;

  // Set-up from the command line opens no window, so it needs no display
  // (an administrator over SSH); what it has to say goes to standard error.
  const bool setupOnly = app.options.setupOnly() || app.options.showService;
  if (app.options.headless || setupOnly) {
    // A console's standard output carries only its JSON events; the log goes
    // to standard error then.
    std::ostream& log = app.options.console || setupOnly ? std::cerr : std::cout;
    nuvro::LoggingDialogs dialogs(log,
                                  app.options.answerYes ? nuvro::kAnswerYes : nuvro::kAnswerNo);
    nuvro::ConsoleDialogs consoleDialogs(&dialogs, app.service.console);
    nuvro::HeadlessHost host(log);
    app.dialogs = app.options.console ? static_cast<nuvro::Dialogs*>(&consoleDialogs) : &dialogs;
    app.host = &host;
    return nuvro::appMain(app);
  }

  if (!haveDisplay()) {
    std::fputs(
        "nuvroapp: no X display to open windows on (DISPLAY is not set).\n"
        "Run it from a desktop session, under a virtual X server with\n"
        "  xvfb-run -a nuvroapp\n"
        "or without any window with\n"
        "  nuvroapp --headless\n",
        stderr);
    return 2;
  }
  // The X11 back end of Qt, as screen capture and input injection are X11's.
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM"));

  nuvro::GatedApplication qapp(argc, argv);
  qapp.setGate(&app.gate);
  QApplication::setApplicationName("NuvroApp");
  QApplication::setQuitOnLastWindowClosed(false);  // hidden windows live on; Quit ends the loop

  nuvro::QtDialogs dialogs;
  nuvro::QtHost host;
  nuvro::DesktopNotifier notifier;
  app.dialogs = &dialogs;
  app.notifier = &notifier;
  app.host = &host;
  // From here on, not only once the loop runs: a box of the start-up (a
  // damaged preferences file) must not leave a stop signal to kill the
  // process unsaved.
  nuvro::appCatchStopSignals();
  host.watchStopSignals(app);
  return nuvro::appMain(app);
}
