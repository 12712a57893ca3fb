#include "gui/qt_dialogs.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace nuvro {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void QtDialogs::messageBox(const std::string& text, const std::string& title) {
  QMessageBox box(QMessageBox::NoIcon, q(title), q(text), QMessageBox::Ok, parent_);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

int QtDialogs::questionBox(const std::string& text) {
  QMessageBox box(QMessageBox::Question, kQuestionTitle, q(text),
                  QMessageBox::Yes | QMessageBox::No, parent_);
  box.setWindowModality(Qt::ApplicationModal);
  return box.exec() == QMessageBox::Yes ? kAnswerYes : kAnswerNo;
}

std::optional<std::string> QtDialogs::textPrompt(const std::string& question,
                                                 const std::string& defaultText) {
  bool ok = false;
  QString answer = QInputDialog::getText(parent_, kAppTitle, q(question), QLineEdit::Normal,
                                         q(defaultText), &ok);
  if (!ok) return std::nullopt;
  return answer.toStdString();
}

int QtDialogs::choiceBox(const std::string& text, const std::vector<std::string>& buttons) {
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, q(text), QMessageBox::NoButton, parent_);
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
