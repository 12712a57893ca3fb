// A viewer session table without any window, set up to view HOST:PORT as
// USER over TCP: what the benchmark programs measure our host with.
#pragma once

#include <iostream>
#include <string>

#include "base/prefs.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "view/viewer.h"

namespace nuvro::bench {

struct HeadlessViewer {
  PrefsStore prefs;
  RecordingAlertSink alerts;
  LoggingDialogs dialogs{std::cerr};
  ViewerTable table;

  HeadlessViewer(const std::string& host, int port, const std::string& user, ViewerUi& ui) {
    viewerOptionsDefaults(prefs);
    prefsSetString(prefs, "defaultdesktop", host);
    prefsSetInt(prefs, "defaultportV", port);
    prefsSetString(prefs, "desktopusernameV", user);
    table.deps.prefs = &prefs;
    table.deps.dialogs = &dialogs;
    table.deps.alerts = &alerts;
    table.deps.clock = &realClock();
    table.deps.ui = &ui;
    table.udtEnabled = false;  // every server in the comparison is measured over TCP
  }
};

}  // namespace nuvro::bench
