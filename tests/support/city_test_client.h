// A blocking NuvroCity client for tests (and load programs): it connects over
// loopback, says the hello, sends and reads service messages in frames
// (wire/frame.h) and walks the session start as the real client does,
// switching its keys at the same points. Every read has a time limit.
// Header-only; link nuvro_city.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "city/messages.h"
#include "city/session.h"
#include "tests/support/city_fields.h"
#include "wire/buf.h"
#include "wire/frame.h"

namespace nuvro::test {

// One received service message: its code and the fields after it.
struct CityMsg {
  std::uint16_t code = 0;
  ByteVec body;  // the whole body, code included
  BufReader fields() const {
    BufReader r = bufReader(body);
    bufGetInt16(r);
    return r;
  }
  // The message as M; empty when it is another message or malformed.
  template <class M>
  std::optional<M> as() const {
    M m;
    if (!cityParse(body, m)) return {};
    return m;
  }
  // The n-th text or byte field as the table lays out this code from the
  // service; empty or 0 when there is none or it is malformed.
  std::string text(std::size_t n = 0) const { return cityTextField(body, CityDir::kS, n); }
  std::string second() const { return text(1); }  // (4, 15, 16)
  std::uint8_t byte() const { return cityByteField(body, CityDir::kS); }
  std::uint8_t byteAfterText() const { return byte(); }  // a string then a byte (9)
};

// One entry of the friends list in 11.
struct CityFriend {
  std::string name;
  bool online = false;
  bool operator==(const CityFriend&) const = default;
};

class CityTestClient {
 public:
  enum class Login { kOnline, kElsewhere, kRefused, kFailed };

  CityTestClient() = default;
  CityTestClient(const CityTestClient&) = delete;
  CityTestClient& operator=(const CityTestClient&) = delete;
  ~CityTestClient() { close(); }

  // Connects to 127.0.0.1:port from `from` (another loopback address makes
  // the test a second source).
  bool connect(std::uint16_t port, const std::string& from = "127.0.0.1") {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }

  bool sendRaw(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }

  std::vector<std::uint8_t> frame(int type, const ByteVec& payload) {
    std::vector<std::uint8_t> f;
    frameBuild(sec, md5_, static_cast<std::uint8_t>(type), payload.data(), payload.size(), f);
    return f;
  }
  bool sendFrame(int type, const ByteVec& payload) { return sendRaw(frame(type, payload)); }
  bool send(const ByteVec& body) { return sendFrame(1, body); }
  // A message of the table, e.g. send(CityImSend{"bob", "hi"}). Its texts are
  // cut to their bounds, as every sender's are: a test of fields past them
  // builds the body itself.
  template <class M>
  requires requires { M::kCode; }
  bool send(const M& m) { return send(cityEncode(m)); }

  bool hello(const std::string& protocol = kCityProtocolName, std::uint16_t value = 1) {
    ByteVec b;
    bufPutInt16(b, value);
    bufPutString(b, protocol);
    return sendFrame(0, b);
  }

  // The next frame, opened under `sec`, within `timeoutMs`; false on a
  // timeout, the peer's close or a frame that does not open.
  bool readFrame(int& type, ByteVec& payload, int timeoutMs) {
    const auto until = clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (in_.size() >= 4) {
        const std::uint32_t L = (std::uint32_t{in_[0]} << 24) | (std::uint32_t{in_[1]} << 16) |
                                (std::uint32_t{in_[2]} << 8) | in_[3];
        if (in_.size() >= 4 + std::size_t{L}) {
          std::vector<std::uint8_t> body(in_.begin() + 4, in_.begin() + 4 + L);
          in_.erase(in_.begin(), in_.begin() + 4 + L);
          FrameView v;
          if (!frameOpen(sec, md5_, body.data(), body.size(), v)) return false;
          type = v.type;
          payload.assign(v.payload, v.payload + v.n);
          return true;
        }
      }
      if (!fill(until)) return false;
    }
  }

  // The next service message within `timeoutMs`; keep-alives are counted
  // and skipped. Empty when none came.
  std::optional<CityMsg> read(int timeoutMs = 30000) {
    const auto until = clock::now() + std::chrono::milliseconds(timeoutMs);
    int type = 0;
    ByteVec p;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
      if (left.count() <= 0 || !readFrame(type, p, static_cast<int>(left.count()))) return {};
      if (type == 0) {
        ++keepAlives;
        continue;
      }
      if (type != 1) continue;
      CityMsg m;
      BufReader r = bufReader(p);
      m.code = bufGetInt16(r);
      m.body = std::move(p);
      if (const auto notice = m.as<CityNotice>()) notices.push_back(notice->text);
      return m;
    }
  }

  // The next message of `code`, skipping notices; empty when another came.
  std::optional<CityMsg> expect(std::uint16_t code, int timeoutMs = 30000) {
    for (;;) {
      auto m = read(timeoutMs);
      if (!m || m->code == code) return m;
      if (m->code != kCityNotice) {
        lastOther_ = std::move(m);
        return {};
      }
    }
  }

  // The next message of M's code as M, skipping notices; empty when another
  // came or it did not read as M.
  template <class M>
  std::optional<M> expectAs(int timeoutMs = 3000) {
    const auto m = expect(M::kCode, timeoutMs);
    if (!m) return {};
    return m->template as<M>();
  }

  // Whether the peer closed the link within `timeoutMs` (what it sent before
  // is read and dropped).
  bool closedByPeer(int timeoutMs) {
    const auto until = clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fill(until)) in_.clear();
    return eof_;
  }

  // Hello and 302; true once the service's challenge (18) is in.
  bool start(std::uint16_t version = kCityClientVersion) {
    if (!hello()) return false;
    if (!send(CityHello{version, 2})) return false;
    const auto m = expectAs<CityServerChallenge>();
    if (!m) return false;
    challenge = m->challenge;
    return true;
  }

  bool sendProof(const std::string& name, const std::string& password) {
    return send(CityClientProof{name, cityProof(challenge, name, password)});
  }

  // 19, then the service's answer to it (20), skipping notices; a challenge
  // whose proof would be too short is replaced by a fresh one (18), which is
  // answered as the first. Empty when anything else came.
  std::optional<CityMsg> proofAnswer(const std::string& name, const std::string& password) {
    if (!sendProof(name, password)) return {};
    for (int challenges = 0; challenges < 4; ++challenges) {
      lastOther_.reset();
      auto m = expect(kCityLoginResult, 30000);
      if (m || challenges == 3) return m;
      if (!lastOther_ || lastOther_->code != kCityServerChallenge) return {};
      const auto fresh = lastOther_->as<CityServerChallenge>();
      if (!fresh) return {};
      challenge = fresh->challenge;
      if (!sendProof(name, password)) return {};
    }
    return {};
  }

  // 19 and the rest of the session start, in the client's order: on 20/1 our
  // challenge (18), then 21 and the send key switch; on the service's proof
  // 20/1; on its 21 the receive key switch. Ends at 11 (kOnline, with
  // userNumber and publicAddress set) or 26 (kElsewhere).
  Login login(const std::string& name, const std::string& password) {
    const auto answer = proofAnswer(name, password);
    const auto result = answer ? answer->as<CityLoginResult>() : std::nullopt;
    if (!result) return Login::kFailed;
    if (result->accepted != 1) return Login::kRefused;
    const std::string ours = "client challenge " + std::to_string(++challenges_);
    if (!send(CityClientChallenge{name, ours}) || !switchSendKey(password)) return Login::kFailed;
    const auto proof = expectAs<CityServerProof>();
    if (!proof) return Login::kFailed;
    serverProven = cityProofMatches(cityProof(ours, name, password), proof->proof);
    if (!send(CityServerProven{1})) return Login::kFailed;
    const auto keySwitch = expectAs<CityServerKeySwitch>();
    if (!keySwitch || keySwitch->on == 0) return Login::kFailed;
    frameSetKey(sec.recvKey, password);
    return afterKeySwitch();
  }

  // 11 or 26 after the key switch; also what follows a 27.
  Login afterKeySwitch() {
    const auto m = read();
    if (!m) return Login::kFailed;
    if (m->code == kCityLoggedInElsewhere) return Login::kElsewhere;
    const auto list = m->as<CityFriendsList>();
    if (!list) return Login::kFailed;
    friends.clear();
    for (const CityFriendRow& row : list->friends) friends.push_back({row.name, row.online != 0});
    userNumber = list->userNumber;
    publicAddress = list->address;
    return Login::kOnline;
  }

  // Messages of a logged-in client: 5, 2, 15 and a message naming one user.
  bool changeFriend(const std::string& name, bool add) {
    return send(CityFriendChange{name, static_cast<std::uint8_t>(add ? 1 : 0)});
  }
  bool sendIm(const std::string& to, const std::string& text) { return send(CityImSend{to, text}); }
  bool ackIm(const std::string& from, const std::string& text) {
    return send(CityImAck{from, text});
  }

  // 21 with 1, then the send key becomes the password's.
  bool switchSendKey(const std::string& password) {
    if (!send(CityClientKeySwitch{1})) return false;
    frameSetKey(sec.sendKey, password);
    return true;
  }

  // Closes with a reset rather than the orderly close, as scanners do.
  void reset() {
    if (fd_ >= 0) {
      const linger hard{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_.clear();
    eof_ = false;
    sec = FrameSecurity{};
  }

  int fd() const { return fd_; }

  int receiveBuffer = 0;  // SO_RCVBUF for the next connect; 0: the system's
  FrameSecurity sec;      // starts with the default keys in both directions
  std::string challenge;
  bool serverProven = false;
  std::uint32_t userNumber = 0;
  std::string publicAddress;
  std::vector<CityFriend> friends;  // from the last 11
  std::vector<std::string> notices;
  int keepAlives = 0;

 private:
  using clock = std::chrono::steady_clock;

  // Reads what arrives before `until`; false on the peer's close or timeout.
  bool fill(clock::time_point until) {
    if (fd_ < 0 || eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    std::uint8_t buf[65536];
    const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) {
      eof_ = true;
      return false;
    }
    in_.insert(in_.end(), buf, buf + r);
    return true;
  }

  int fd_ = -1;
  bool eof_ = false;
  std::optional<CityMsg> lastOther_;  // what expect() met instead
  int challenges_ = 0;
  std::vector<std::uint8_t> in_;
  Md5Ctx md5_{};
};

}  // namespace nuvro::test
