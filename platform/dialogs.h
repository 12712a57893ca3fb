// The one seam through which the logic talks to the user: message box,
// question box and text prompt. The GUI supplies modal Qt dialogs; headless
// runs log the text and answer with defaults; tests script the answers and
// read back every text shown.
#pragma once

#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nuvro {

inline constexpr int kAnswerYes = 1;
inline constexpr int kAnswerNo = -1;
inline constexpr const char* kQuestionTitle = "Question";
inline constexpr const char* kAppTitle = "NuvroApp";

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal box with an OK button.
  virtual void messageBox(const std::string& text, const std::string& title = kAppTitle) = 0;
  // Titled "Question"; Yes answers kAnswerYes (1), No answers kAnswerNo (-1).
  virtual int questionBox(const std::string& text) = 0;
  // Asks for a line of text; nullopt when cancelled.
  virtual std::optional<std::string> textPrompt(const std::string& question,
                                                const std::string& defaultText) = 0;
  // A box with the given buttons (the last is the default and answers Esc);
  // the index of the one chosen. Where a back end has no such box it shows
  // the text and answers the last.
  virtual int choiceBox(const std::string& text, const std::vector<std::string>& buttons) {
    messageBox(text);
    return buttons.empty() ? -1 : static_cast<int>(buttons.size()) - 1;
  }
};

// Writes every text to a log and answers without asking: questions with a
// configurable default (No unless told otherwise, so nothing destructive
// happens unattended), prompts with their default text.
class LoggingDialogs : public Dialogs {
 public:
  explicit LoggingDialogs(std::ostream& log, int questionDefault = kAnswerNo)
      : log_(log), questionDefault_(questionDefault) {}
  void messageBox(const std::string& text, const std::string& title) override;
  int questionBox(const std::string& text) override;
  std::optional<std::string> textPrompt(const std::string& question,
                                        const std::string& defaultText) override;

 private:
  std::ostream& log_;
  int questionDefault_;
};

// Passes every dialog on and keeps the texts of the latest message boxes, so
// that a caller can say afterwards why something did not happen.
class NotingDialogs : public Dialogs {
 public:
  explicit NotingDialogs(Dialogs* inner) : inner_(inner) {}
  void messageBox(const std::string& text, const std::string& title) override;
  int questionBox(const std::string& text) override;
  std::optional<std::string> textPrompt(const std::string& question,
                                        const std::string& defaultText) override;
  int choiceBox(const std::string& text, const std::vector<std::string>& buttons) override;

  // How many message boxes were shown so far; a mark for since().
  std::size_t mark() const { return shown_; }
  // The texts shown after `mark` (at most the latest 16).
  std::vector<std::string> since(std::size_t mark) const;

 private:
  static constexpr std::size_t kKept = 16;
  Dialogs* inner_;
  std::size_t shown_ = 0;
  std::deque<std::string> recent_;
};

// For tests: records every dialog and answers from queues (then defaults).
class ScriptedDialogs : public Dialogs {
 public:
  enum class Kind { Message, Question, Prompt, Choice };
  struct Shown {
    Kind kind;
    std::string text;
    std::string title;
  };

  std::vector<Shown> shown;
  std::deque<int> questionAnswers;  // front is used first
  std::deque<std::optional<std::string>> promptAnswers;
  std::deque<int> choiceAnswers;  // button indexes; the last button when empty
  int questionDefault = kAnswerNo;

  void messageBox(const std::string& text, const std::string& title) override;
  int questionBox(const std::string& text) override;
  std::optional<std::string> textPrompt(const std::string& question,
                                        const std::string& defaultText) override;
  int choiceBox(const std::string& text, const std::vector<std::string>& buttons) override;

  // Texts of all message boxes, in order.
  std::vector<std::string> messages() const;
};

}  // namespace nuvro
