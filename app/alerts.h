// The alert facility: background reports collected in "Alert Messages".
#pragma once

#include <string>

#include "platform/alert_sink.h"

namespace nuvro {

struct AppCore;

// The application's alert facility as lower layers see it: on the GUI thread
// it posts at once, on any other thread it queues for the next guiTick.
class AppAlertSink : public AlertSink {
 public:
  explicit AppAlertSink(AppCore& app) : app_(app) {}
  void alert(const std::string& text, bool show) override;

 private:
  AppCore& app_;
};

// The text as an Alert Messages line: the local time first, in the form the
// service's own texts name a time in ("Sun Dec 13 23:40:01 2026").
std::string alertTimed(const std::string& text);

// GUI thread: appends the timed text and a line break; with `show`, brings the
// Alert Messages window forward.
void postAlert(AppCore& app, const std::string& text, bool show);

// Any thread: queues the timed text for the next guiTick. A text queued while one is
// pending is appended after a line break.
void queueAlert(AppCore& app, const std::string& text);

// GUI thread (guiTick): shows what is queued, if anything.
void alertFlush(AppCore& app);

}  // namespace nuvro
