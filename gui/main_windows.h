// The Qt widgets that mirror the application's window states.
#pragma once

#include <QMainWindow>
#include <QWidget>
#include <cstdint>
#include <string>

class QLineEdit;
class QTextEdit;
class QLabel;

#include "gui/window_registry.h"

namespace nuvro {

struct AppCore;
struct WindowState;

// "Alert Messages": read-only text and "OK", which hides the window.
class AlertWindow : public QWidget, public MirrorWindow {
 public:
  explicit AlertWindow(AppCore& app);
  void sync() override;
  QTextEdit* textArea() const { return text_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppCore& app_;
  QTextEdit* text_;
  std::uint64_t shownTotal_ = 0;  // AlertWindowState::total() when last shown
  std::uint64_t shownDropped_ = 0;
};

class AboutWindow : public QWidget, public MirrorWindow {
 public:
  explicit AboutWindow(AppCore& app);
  void sync() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppCore& app_;
};

// Sets a line edit's text only when it differs, so the caret and selection of
// a field being edited survive a sync.
void setTextIfChanged(QLineEdit* e, const std::string& text);

// Mirrors a window state on a widget: title, visibility, raise requests.
void windowSync(QWidget* w, WindowState& s);

// A shown window with news (`flash`) asks once for attention (the window
// manager's urgency hint, which the desktop shows its own way) until it is in
// front; in front, the news counts as seen.
void attentionSync(QWidget* w, bool& flash, bool& alerted);

}  // namespace nuvro
