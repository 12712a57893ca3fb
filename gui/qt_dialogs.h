// Modal Qt dialogs behind the application's dialog seam.
#pragma once

#include "platform/dialogs.h"

class QWidget;

namespace nuvro {

class QtDialogs : public Dialogs {
 public:
  // Boxes are modal to the application and centred on `parent` when given,
  // else on the active window.
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  void messageBox(const std::string& text, const std::string& title) override;
  int questionBox(const std::string& text) override;
  std::optional<std::string> textPrompt(const std::string& question,
                                        const std::string& defaultText) override;
  int choiceBox(const std::string& text, const std::vector<std::string>& buttons) override;

 private:
  QWidget* owner() const;
  QWidget* parent_;
};

}  // namespace nuvro
