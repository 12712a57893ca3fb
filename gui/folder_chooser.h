// The folder chooser as a Qt dialog.
#pragma once

#include <string>

#include "platform/folder_chooser.h"

class QWidget;

namespace nuvro {

class QtFolderChooser : public FolderChooser {
 public:
  explicit QtFolderChooser(QWidget* parent = nullptr) : parent_(parent) {}
  bool chooseFolder(const std::string& initial, std::string& out) override;

 private:
  QWidget* parent_;
};

// Whether a folder the dialog returned may be used: a real folder, not a
// symbolic link to one, and short enough for kFolderPathSize. A longer path is
// refused rather than cut, since a cut path names a different folder. `out`
// is the path when accepted, empty otherwise.
bool folderChoiceAccept(const std::string& chosen, std::string& out);

}  // namespace nuvro
