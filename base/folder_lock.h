// One NuvroApp per data folder: the running one holds a lock on a file in
// the folder, so a second one cannot overwrite its settings when it quits.
#pragma once

#include <memory>
#include <string>

namespace nuvro {

inline constexpr const char* kFolderLockName = ".nuvroapp.lock";

class FolderLock {
 public:
  // Takes the lock of `folder` ("" is the working folder). On failure returns
  // null and says why in `why`: another process holds it (with its process
  // number when known), or the lock file cannot be made.
  static std::unique_ptr<FolderLock> take(const std::string& folder, std::string& why);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace nuvro
