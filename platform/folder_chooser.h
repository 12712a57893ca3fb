// The user picks a folder (the music library's, for one). The GUI supplies a
// dialog; headless runs and tests supply their own.
#pragma once

#include <cstddef>
#include <string>

namespace nuvro {

// Chosen paths travel in buffers of this size: at most 259 bytes and the NUL.
inline constexpr std::size_t kFolderPathSize = 260;

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // Starts at `initial`, or at the current directory when it is empty. True
  // with the chosen folder in `out` (at most kFolderPathSize - 1 bytes); false
  // when cancelled or when the choice is not a usable folder.
  virtual bool chooseFolder(const std::string& initial, std::string& out) = 0;
};

}  // namespace nuvro
