#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace nuvro {

namespace {

std::string lockPath(const std::string& folder) {
  if (folder.empty()) return kFolderLockName;
  return folder.back() == '/' ? folder + kFolderLockName : folder + "/" + kFolderLockName;
}

// The process number the holder wrote, or 0.
long holderOf(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  return pid > 0 ? pid : 0;
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::take(const std::string& folder, std::string& why) {
  const std::string path = lockPath(folder);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = "Cannot make the lock file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // flock, not fcntl: its lock belongs to this open file, so two instances in
  // one process (as tests run them) also exclude each other, and it is freed
  // when the process dies however it dies.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    const long pid = holderOf(fd);
    ::close(fd);
    if (err == EWOULDBLOCK) {
      const std::string where = folder.empty() ? "the working folder" : folder;
      why = "NuvroApp is already running with the data folder " + where +
            (pid ? " (process " + std::to_string(pid) + ")" : std::string()) +
            ". Only one NuvroApp at a time can use a data folder; quit that one first, "
            "or give this one another folder with --data-dir.";
    } else {
      why = "Cannot lock " + path + ": " + std::strerror(err);
    }
    return nullptr;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The number is only for the message; the lock holds without it.
  }
  return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() { ::close(fd_); }

}  // namespace nuvro
