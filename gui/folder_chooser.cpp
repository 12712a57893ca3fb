#include "gui/folder_chooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <filesystem>
#include <system_error>

#include "app/shutdown.h"

namespace nuvro {

bool folderChoiceAccept(const std::string& chosen, std::string& out) {
  out.clear();
  if (chosen.empty() || chosen.size() > kFolderPathSize - 1) return false;
  std::error_code ec;
  // symlink_status: a link to a folder is refused, not followed.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(chosen, ec))) return false;
  out = chosen;
  return true;
}

bool QtFolderChooser::chooseFolder(const std::string& initial, std::string& out) {
  out.clear();
  if (appStopRequested()) return false;  // on the way out: no dialog (see QtDialogs)
  const QString start =
      initial.empty() ? QDir::currentPath() : QFile::decodeName(QByteArray::fromStdString(initial));
  const QString chosen = QFileDialog::getExistingDirectory(
      parent_, QString(), start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (chosen.isEmpty()) return false;  // cancelled
  return folderChoiceAccept(QFile::encodeName(chosen).toStdString(), out);
}

}  // namespace nuvro
