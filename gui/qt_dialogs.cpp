#include "gui/qt_dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/shutdown.h"

namespace nuvro {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QWidget* QtDialogs::owner() const {
  // The window the user is working in: the box centres on it and stays above.
  if (parent_ != nullptr) return parent_;
  QWidget* active = QApplication::activeWindow();
  return active != nullptr && active->isVisible() ? active : nullptr;
}

// Once a stop signal came no box opens: the process is on its way out and
// a box would hold the shutdown up. Each answers as if cancelled.
void QtDialogs::messageBox(const std::string& text, const std::string& title) {
  if (appStopRequested()) return;
  QMessageBox box(QMessageBox::NoIcon, q(title), q(text), QMessageBox::Ok, owner());
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

int QtDialogs::questionBox(const std::string& text) {
  if (appStopRequested()) return kAnswerNo;
  QMessageBox box(QMessageBox::Question, kQuestionTitle, q(text),
                  QMessageBox::Yes | QMessageBox::No, owner());
  box.setWindowModality(Qt::ApplicationModal);
  return box.exec() == QMessageBox::Yes ? kAnswerYes : kAnswerNo;
}

std::optional<std::string> QtDialogs::textPrompt(const std::string& question,
                                                 const std::string& defaultText) {
  if (appStopRequested()) return std::nullopt;
  bool ok = false;
  QString answer = QInputDialog::getText(owner(), kAppTitle, q(question), QLineEdit::Normal,
                                         q(defaultText), &ok);
  if (!ok) return std::nullopt;
  return answer.toStdString();
}

int QtDialogs::choiceBox(const std::string& text, const std::vector<std::string>& buttons) {
  if (appStopRequested()) return static_cast<int>(buttons.size()) - 1;
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, q(text), QMessageBox::NoButton, owner());
  box.setWindowModality(Qt::ApplicationModal);
  std::vector<QPushButton*> made;
  for (const auto& b : buttons) made.push_back(box.addButton(q(b), QMessageBox::AcceptRole));
  if (!made.empty()) {
    box.setDefaultButton(made.back());
    box.setEscapeButton(made.back());
  }
  box.exec();
  for (std::size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) return static_cast<int>(i);
  return static_cast<int>(made.size()) - 1;
}

}  // namespace nuvro
