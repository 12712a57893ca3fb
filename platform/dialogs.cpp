#include "platform/dialogs.h"

#include <algorithm>

namespace nuvro {

void LoggingDialogs::messageBox(const std::string& text, const std::string& title) {
  log_ << "[" << title << "] " << text << std::endl;
}

int LoggingDialogs::questionBox(const std::string& text) {
  log_ << "[" << kQuestionTitle << "] " << text << " -> "
       << (questionDefault_ == kAnswerYes ? "Yes" : "No") << std::endl;
  return questionDefault_;
}

std::optional<std::string> LoggingDialogs::textPrompt(const std::string& question,
                                                      const std::string& defaultText) {
  log_ << "[Prompt] " << question << " -> \"" << defaultText << "\"" << std::endl;
  return defaultText;
}

void ScriptedDialogs::messageBox(const std::string& text, const std::string& title) {
  shown.push_back({Kind::Message, text, title});
}

int ScriptedDialogs::questionBox(const std::string& text) {
  shown.push_back({Kind::Question, text, kQuestionTitle});
  if (questionAnswers.empty()) return questionDefault;
  int a = questionAnswers.front();
  questionAnswers.pop_front();
  return a;
}

std::optional<std::string> ScriptedDialogs::textPrompt(const std::string& question,
                                                       const std::string& defaultText) {
  shown.push_back({Kind::Prompt, question, ""});
  if (promptAnswers.empty()) return defaultText;
  auto a = promptAnswers.front();
  promptAnswers.pop_front();
  return a;
}

std::vector<std::string> ScriptedDialogs::messages() const {
  std::vector<std::string> out;
  for (const auto& s : shown)
    if (s.kind == Kind::Message) out.push_back(s.text);
  return out;
}

void NotingDialogs::messageBox(const std::string& text, const std::string& title) {
  ++shown_;
  recent_.push_back(text);
  if (recent_.size() > kKept) recent_.pop_front();
  if (inner_) inner_->messageBox(text, title);
}

int NotingDialogs::questionBox(const std::string& text) {
  return inner_ ? inner_->questionBox(text) : kAnswerNo;
}

std::optional<std::string> NotingDialogs::textPrompt(const std::string& question,
                                                     const std::string& defaultText) {
  return inner_ ? inner_->textPrompt(question, defaultText) : std::nullopt;
}

int NotingDialogs::choiceBox(const std::string& text, const std::vector<std::string>& buttons) {
  ++shown_;
  recent_.push_back(text);
  if (recent_.size() > kKept) recent_.pop_front();
  return inner_ ? inner_->choiceBox(text, buttons) : static_cast<int>(buttons.size()) - 1;
}

std::vector<std::string> NotingDialogs::since(std::size_t mark) const {
  const std::size_t n = std::min(shown_ - std::min(mark, shown_), recent_.size());
  return {recent_.end() - static_cast<std::ptrdiff_t>(n), recent_.end()};
}

int ScriptedDialogs::choiceBox(const std::string& text, const std::vector<std::string>& buttons) {
  shown.push_back({Kind::Choice, text, kAppTitle});
  if (choiceAnswers.empty()) return static_cast<int>(buttons.size()) - 1;
  const int a = choiceAnswers.front();
  choiceAnswers.pop_front();
  return a;
}

}  // namespace nuvro
