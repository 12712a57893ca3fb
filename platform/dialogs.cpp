#include "platform/dialogs.h"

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

}  // namespace nuvro
