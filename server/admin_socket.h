// The local admin socket: how the account commands reach the daemon that
// serves the same data folder. A Unix stream socket, DATA_DIR/admin.sock,
// mode 0600 inside the owner's 0700 folder, so only the owner reaches it.
// One line in, one line out, then the daemon closes:
//
//   end-session NAME   ->  ended NAME from ADDRESS | not-online | not-disabled
//                          | no-such-user | error TEXT
//
// A line is at most kAdminLineMax bytes and must come within
// kAdminTimeoutMs of connecting; a few connections are served at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "server/asio.h"

namespace nuvro {

class Daemon;
class Log;

inline constexpr std::size_t kAdminLineMax = 256;
inline constexpr int kAdminTimeoutMs = 5000;

class AdminSocket {
 public:
  AdminSocket(asio::io_context& io, Daemon& daemon, Log& log);
  ~AdminSocket();
  AdminSocket(const AdminSocket&) = delete;
  AdminSocket& operator=(const AdminSocket&) = delete;

  // Listens at `path`. A socket file whose daemon is gone is replaced; when
  // a live daemon answers there, or the socket cannot be made, the reason is
  // logged and false returned: the daemon serves on without it (account
  // commands then take effect at the next login).
  bool start(const std::string& path);
  // Stops listening, ends the requests under way and removes the socket
  // file if it is still this daemon's.
  void stop();

 private:
  struct Request;
  void accept();
  void serve(const std::shared_ptr<Request>& r);
  static void answer(const std::shared_ptr<Request>& r, std::string line);

  Daemon& daemon_;
  Log& log_;
  asio::local::stream_protocol::acceptor acceptor_;
  asio::steady_timer retry_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::vector<std::weak_ptr<Request>> requests_;
};

enum class AdminAsk { kAnswered, kNoDaemon, kFailed };

// The command's side: sends `line` to the daemon at `path` and reads its
// answer (without the line end) within `timeoutMs`. kNoDaemon: nothing
// listens there (no file, or a socket left by a daemon that is gone).
AdminAsk adminAsk(const std::string& path, const std::string& line, int timeoutMs,
                  std::string& answer, std::string& error);

}  // namespace nuvro
