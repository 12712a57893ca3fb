#include "app/alerts.h"

#include <thread>

#include "app/app_core.h"
#include "service/service_client.h"

namespace nuvro {

namespace {

// Appends text that is timed already.
void appendAlert(AppCore& app, const std::string& text, bool show) {
  auto& a = app.ui.alerts;
  alertTextAppend(a, text + '\n');
  if (show) a.win.visible = a.win.raiseRequested = true;
  uiChanged(app.ui);
}

}  // namespace

std::string alertTimed(const std::string& text) { return serviceTimeText() + "  " + text; }

void alertTextAppend(AlertWindowState& a, std::string_view text, std::size_t max) {
  a.text += text;
  if (a.text.size() <= max) return;
  std::size_t cut = a.text.size() - max;
  // Whole lines: up to the line break at or after the cut, when there is one.
  const std::size_t nl = a.text.find('\n', cut == 0 ? 0 : cut - 1);
  if (nl != std::string::npos && nl + 1 < a.text.size()) cut = nl + 1;
  a.text.erase(0, cut);
  a.dropped += cut;
}

void postAlert(AppCore& app, const std::string& text, bool show) {
  appendAlert(app, alertTimed(text), show);
}

void queueAlert(AppCore& app, const std::string& text) {
  std::lock_guard<std::mutex> lock(app.alertMutex);
  if (app.alertPending.load() && !app.alertBuffer.empty())
    app.alertBuffer += '\n';
  else
    app.alertBuffer.clear();
  // Timed when it happened, not when the tick shows it.
  app.alertBuffer += alertTimed(text);
  // The pump thread may queue faster than ticks post: keep the newest.
  if (app.alertBuffer.size() > kAlertTextMax)
    app.alertBuffer.erase(0, app.alertBuffer.size() - kAlertTextMax);
  app.alertPending.store(1);
}

void AppAlertSink::alert(const std::string& text, bool show) {
  if (std::this_thread::get_id() == app_.guiThread)
    postAlert(app_, text, show);
  else
    queueAlert(app_, text);
}

void alertFlush(AppCore& app) {
  if (!app.alertPending.load()) return;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(app.alertMutex);
    app.alertPending.store(0);
    text.swap(app.alertBuffer);
  }
  appendAlert(app, text, true);
}

}  // namespace nuvro
