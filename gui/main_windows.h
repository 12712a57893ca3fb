// The Qt widgets that mirror the application's window states.
#pragma once

#include <QMainWindow>
#include <QWidget>
#include <cstdint>
#include <string>

class QLineEdit;
class QTextEdit;
class QLabel;
class QListWidget;

#include "gui/window_registry.h"

namespace nuvro {

struct AppState;
struct WindowState;

// "Alert Messages": read-only text and "OK", which hides the window.
class AlertWindow : public QWidget, public MirrorWindow {
 public:
  explicit AlertWindow(AppState& app);
  void sync() override;
  QTextEdit* textArea() const { return text_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppState& app_;
  QTextEdit* text_;
  std::uint64_t shownTotal_ = 0;  // AlertWindowState::total() when last shown
  std::uint64_t shownDropped_ = 0;
};

// "Friends List": the main window, carrying the menu bar.
class FriendsWindow : public QMainWindow, public MirrorWindow {
 public:
  explicit FriendsWindow(AppState& app);
  void sync() override;
  void rebuildMenus();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppState& app_;
  QListWidget* list_;
  QLabel* counter_;
  std::uint64_t menuRevision_ = 0;  // of the IM Windows menus now shown
};

class AboutWindow : public QWidget, public MirrorWindow {
 public:
  explicit AboutWindow(AppState& app);
  void sync() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  AppState& app_;
};

// Sets a line edit's text only when it differs, so the caret and selection of
// a field being edited survive a sync.
void setTextIfChanged(QLineEdit* e, const std::string& text);

// Mirrors a window state on a widget: title, visibility, raise requests.
void windowSync(QWidget* w, WindowState& s);

}  // namespace nuvro
