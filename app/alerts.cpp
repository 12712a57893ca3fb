#include "app/alerts.h"

#include <thread>

#include "app/app_state.h"

namespace nuvro {

void postAlert(AppState& app, const std::string& text, bool show) {
  auto& a = app.ui.alerts;
  a.text += text;
  a.text += '\n';
  if (show) a.win.visible = a.win.raiseRequested = true;
  uiChanged(app.ui);
}

void queueAlert(AppState& app, const std::string& text) {
  std::lock_guard<std::mutex> lock(app.alertMutex);
  if (app.alertPending.load() && !app.alertBuffer.empty())
    app.alertBuffer += '\n';
  else
    app.alertBuffer.clear();
  app.alertBuffer += text;
  app.alertPending.store(1);
}

void AppAlertSink::alert(const std::string& text, bool show) {
  if (std::this_thread::get_id() == app_.guiThread)
    postAlert(app_, text, show);
  else
    queueAlert(app_, text);
}

void alertFlush(AppState& app) {
  if (!app.alertPending.load()) return;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(app.alertMutex);
    app.alertPending.store(0);
    text.swap(app.alertBuffer);
  }
  postAlert(app, text, true);
}

}  // namespace nuvro
