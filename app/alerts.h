// The alert facility: background reports collected in "Alert Messages".
#pragma once

#include <string>

#include "platform/alert_sink.h"

namespace nuvro {

struct AppState;

// The application's alert facility as lower layers see it: on the GUI thread
// it posts at once, on any other thread it queues for the next guiTick.
class AppAlertSink : public AlertSink {
 public:
  explicit AppAlertSink(AppState& app) : app_(app) {}
  void alert(const std::string& text, bool show) override;

 private:
  AppState& app_;
};

// GUI thread: appends the text and a line break; with `show`, brings the
// Alert Messages window forward.
void postAlert(AppState& app, const std::string& text, bool show);

// Any thread: queues the text for the next guiTick. A text queued while one is
// pending is appended after a line break.
void queueAlert(AppState& app, const std::string& text);

// GUI thread (guiTick): shows what is queued, if anything.
void alertFlush(AppState& app);

}  // namespace nuvro
