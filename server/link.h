// One client connection: frames in and out (wire/frame.h) under the link's
// keys, the hello, keep-alives and the inactivity close, the frame size
// bound, the message-rate cap and the bound on unsent bytes. It hands each
// service message to its Session and carries out what the session asks.
//
// Reading: the daemon wakes the link when its socket is readable, and the
// link reads into the daemon's shared buffer, opening whole frames where
// they lie; only a frame cut by the read is copied, into a buffer that
// grows with the bytes that came, up to the longest frame the link's stage
// allows (a few kB before the login). Writing: frames go to the socket at
// once; what it does not take waits in a per-link buffer until it is
// writable. An idle link holds no buffer at all.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "guard/token_bucket.h"
#include "server/asio.h"
#include "server/session.h"
#include "wire/frame.h"

namespace nuvro {

class Daemon;

class Link final : public std::enable_shared_from_this<Link>, public SessionHost {
 public:
  Link(Daemon& d, asio::ip::tcp::socket socket, std::uint32_t peerAddress, std::uint32_t now);
  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void start();
  // Deadlines and the keep-alive; the daemon calls it every sweep.
  void sweep(std::uint32_t now);
  // Closes at once (the socket, the session, the daemon's counts).
  void close(std::string_view reason);

  bool closed() const { return state_ == State::kClosed; }
  // Counted among the links that wait for a login.
  bool countedPending() const { return countedPending_; }
  std::uint32_t peer() const { return peer_; }
  const Session& session() const { return session_; }
  // Its place among the links of its address that wait to log in (the
  // daemon's list).
  std::list<Link*>::iterator& pendingPlace() { return pendingPlace_; }
  // What its buffers hold from the allocator.
  std::size_t bufferBytes() const { return partial_.capacity() + out_.capacity(); }

  // SessionHost
  void send(std::span<const std::uint8_t> body) override;
  void setSendKey(std::string_view keyText) override;
  void setRecvKey(std::string_view keyText) override;
  void closeAfterSend(std::string_view reason) override;
  void loginProven() override;
  // DirectoryClient
  const std::string& sessionId() const override { return session_.id(); }
  void deliver(std::span<const std::uint8_t> body) override;
  void evict(std::span<const std::uint8_t> lastBody) override;
  void presenceChanged(std::string_view user, bool online) override;
  void listedBy(std::string_view by, bool listed) override;

 private:
  enum class State : std::uint8_t { kOpen, kClosing, kClosed };

  void waitReadable();
  void onReadable();
  void consume(std::uint8_t* data, std::size_t n);
  void onFrame(std::uint8_t* body, std::size_t length);
  // A link far over the message rate is closed.
  bool withinFlood(std::uint32_t now);
  // The message rate: false (counted, and the client told once a burst)
  // when over it.
  bool admit(std::uint32_t now);
  void sendFrame(std::uint8_t type, const std::uint8_t* payload, std::size_t n);
  void closeSoon(std::string reason);
  void flush();
  void waitWritable();
  std::string who() const;

  Daemon& d_;
  asio::ip::tcp::socket socket_;
  Session session_;
  FrameSecurity sec_;
  State state_ = State::kOpen;
  bool helloSeen_ = false;
  bool challenged_ = false;  // the session has sent its challenge (18), at challengeAt_
  bool countedPending_ = true;
  bool corked_ = false;  // inside a read: sends gather and go out together
  bool writeWaiting_ = false;
  bool broken_ = false;  // a send failed: the close is on its way
  bool readWaiting_ = false;
  std::uint8_t headerHave_ = 0;
  std::uint8_t header_[4] = {};
  std::uint32_t frameLength_ = 0;
  std::uint32_t peer_;
  std::uint32_t born_;
  std::uint32_t challengeAt_ = 0;
  std::uint32_t lastReceive_;
  std::uint32_t lastSend_;
  std::uint32_t closingSince_ = 0;
  // The rate cap, and a window that spots a link far over it.
  TokenBucket bucket_;
  std::uint32_t floodStart_;
  std::uint32_t floodCount_ = 0;
  std::uint32_t dropLoggedSecond_ = 0;
  std::vector<std::uint8_t> partial_;  // a frame body cut by a read
  std::vector<std::uint8_t> out_;      // bytes the socket has not taken yet
  std::size_t outSent_ = 0;
  std::string closeReason_;
  std::list<Link*>::iterator pendingPlace_{};
};

}  // namespace nuvro
