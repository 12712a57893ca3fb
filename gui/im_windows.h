// The instant-message windows: one Qt window per record of the IM table
// (service/im.h), made the first time its record is used and kept for the
// run. Keys typed into the input box go through the record's rules (limit,
// typing notice, the peer's live copy) before the box takes them.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

#include "gui/window_registry.h"
#include "service/im.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTextBrowser;

namespace nuvro {

struct AppCore;
struct ServiceSubsystem;

// The own input box: every edit is a key of imKey.
class ImInput : public QLineEdit {
 public:
  ImInput(AppCore& app, ServiceSubsystem& service, int index);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // One character at the caret (over the selection); false when refused.
  bool typeCharacter(const QString& ch);
  // Backspace or Delete with the selection before it; false when refused.
  bool erase(ImKey key);
  // The box's selection (or caret) in characters.
  void selection(std::size_t& start, std::size_t& end) const;
  void store();

  AppCore& app_;
  ServiceSubsystem& service_;
  int index_;
};

class ImWindowView : public QWidget {
 public:
  ImWindowView(AppCore& app, ServiceSubsystem& service, int index);
  void sync();

  QTextBrowser* transcript() const { return transcript_; }
  QLineEdit* peerLine() const { return peerLine_; }
  ImInput* input() const { return input_; }
  QLabel* peerLabel() const { return peerLabel_; }
  QLabel* ownLabel() const { return ownLabel_; }
  QLabel* status() const { return status_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* addFriendButton() const { return addFriend_; }
  QComboBox* actionList() const { return actions_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  ImWindow& record() const;
  void appendNewLines();

  AppCore& app_;
  ServiceSubsystem& service_;
  int index_;
  QTextBrowser* transcript_;
  QLabel* peerLabel_;
  QLineEdit* peerLine_;
  QLabel* ownLabel_;
  ImInput* input_;
  QPushButton* send_;
  QLabel* status_;
  QComboBox* actions_;
  QPushButton* addFriend_;
  std::uint64_t rendered_ = 0;  // ImWindow::linesAppended when last drawn
  std::uint64_t revision_ = ~std::uint64_t{0};
  bool placed_ = false;
  bool alerted_ = false;  // the urgency hint is set for the current flash
};

// The registry's entry: never shown itself, it owns the 50 windows.
class ImWindowsHost : public QWidget, public MirrorWindow {
 public:
  ImWindowsHost(AppCore& app, ServiceSubsystem& service);
  ~ImWindowsHost() override;
  void sync() override;
  // The window of record `index`; null until the record was first used.
  ImWindowView* view(int index) const { return views_[static_cast<std::size_t>(index)].get(); }

 private:
  AppCore& app_;
  ServiceSubsystem& service_;
  std::array<std::unique_ptr<ImWindowView>, kImWindowCount> views_;
};

}  // namespace nuvro
