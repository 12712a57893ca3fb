#include "gui/qt_dialogs.h"

#include <QInputDialog>
#include <QMessageBox>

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

}  // namespace nuvro
