// "Friends List": the main window once logged in. It carries the menu bar
// and mirrors the friends list (service/friends.h): search box and "Go",
// "Add" and "Remove", the counter, the online/offline view, the list, the
// action list, "SendIM", "Minimize" and the rotating banner.
#pragma once

#include <QMainWindow>
#include <cstdint>

#include "gui/window_registry.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace nuvro {

struct AppState;

// The banner area: one of four drawn banners, a click opens its address.
class BannerView : public QWidget {
 public:
  explicit BannerView(AppState& app);
  QSize sizeHint() const override { return {240, 60}; }
  int shown() const { return shown_; }
  void setShown(int banner);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  AppState& app_;
  int shown_ = 1;
};

class FriendsWindow : public QMainWindow, public MirrorWindow {
 public:
  explicit FriendsWindow(AppState& app);
  void sync() override;
  void rebuildMenus();

  QLineEdit* searchField() const { return search_; }
  QPushButton* goButton() const { return go_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* removeButton() const { return remove_; }
  QLabel* counterLabel() const { return counter_; }
  QRadioButton* onlineButton() const { return online_; }
  QRadioButton* offlineButton() const { return offline_; }
  QListWidget* friendsList() const { return list_; }
  QComboBox* actionList() const { return actions_; }
  QPushButton* sendImButton() const { return sendIm_; }
  QPushButton* minimizeButton() const { return minimize_; }
  BannerView* banner() const { return banner_; }
  // The line over the list while a lost connection is made again.
  QLabel* reconnectingLabel() const { return reconnecting_; }
  // Everything below that line: greyed while reconnecting.
  QWidget* content() const { return content_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  // Enter on the list opens the selected friend's conversation.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void openConversation();

  AppState& app_;
  QLineEdit* search_;
  QPushButton* go_;
  QPushButton* add_;
  QPushButton* remove_;
  QLabel* counter_;
  QRadioButton* online_;
  QRadioButton* offline_;
  QListWidget* list_;
  QComboBox* actions_;
  QPushButton* sendIm_;
  QPushButton* minimize_;
  BannerView* banner_;
  QLabel* reconnecting_;
  QWidget* content_;
  std::uint64_t menuRevision_ = 0;  // of the IM Windows menus now shown
  std::uint64_t listRevision_ = ~std::uint64_t{0};
  bool syncing_ = false;  // the list is being refilled: its signals are not the user's
  bool alerted_ = false;  // the urgency hint is set for the current flash
};

}  // namespace nuvro
