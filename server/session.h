// The service side of one client's session, without sockets: the version
// check, the mutual challenge, the key switches, the take-over of a login
// elsewhere, password changes and account creation; once online it routes
// every client message by the table: a message passed on unchanged goes to
// the user it names (under its rate class), any other to the module of its
// feature (server/module.h). The link feeds it each service message body
// (frame type 1) and carries out what it asks through SessionHost.
//
// Stages: kVersion (until 302) -> kLogin (challenge sent; 19 or 148) ->
// kProven (20/1 sent; 18, 20 and 21 of the session start) -> kOnline, or
// kWaitTakeOver when the user is on elsewhere (26 sent; 27 takes over) ->
// kDone (closing; nothing more is heard).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "guard/token_bucket.h"
#include "server/context.h"
#include "server/directory.h"
#include "server/module.h"
#include "wire/buf.h"
#include "wire/frame.h"

namespace nuvro {

class SessionHost : public DirectoryClient {
 public:
  // One service message to the client (frame type 1, the current send key).
  virtual void send(std::span<const std::uint8_t> body) = 0;
  virtual void setSendKey(std::string_view keyText) = 0;
  virtual void setRecvKey(std::string_view keyText) = 0;
  // Nothing more is heard; the link closes once what was sent is out.
  virtual void closeAfterSend(std::string_view reason) = 0;
  // The client proved its password: it no longer waits to log in.
  virtual void loginProven() {}
};

class Session final : public SessionCore {
 public:
  enum class Stage : std::uint8_t { kVersion, kLogin, kProven, kWaitTakeOver, kOnline, kDone };
  using Outcome = MessageOutcome;

  Session(ServerContext& ctx, SessionHost& host, std::uint32_t peerAddress);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles the body, or keeps a copy until a store call of the session has
  // completed; counts what became of it in the daemon's statistics.
  void onMessage(std::span<const std::uint8_t> body);
  // The link is gone, whatever the cause: the user leaves the directory if
  // this session is the one registered. Safe to call more than once.
  void end(std::string_view reason);
  // A user this session watches came online or went offline.
  void presenceChanged(std::string_view user, bool online);
  // A message another session passes on (an instant message, a relay).
  // Until the login's own messages are out (the friends list, what waited)
  // it is held, then sent after them; an instant message that was also
  // among those that waited is sent once.
  void deliver(std::span<const std::uint8_t> body);
  // A message of this client was dropped over a rate: the client is told,
  // once a burst.
  void overRate(std::uint32_t now);
  // `by` began to list this session's user, or no longer does.
  void listedBy(std::string_view by, bool listed);

  Stage stage() const { return stage_; }
  // The client has proven its password (it no longer counts as waiting).
  bool proven() const { return proven_; }
  // A well-formed login (19) or new account (148) came after the challenge.
  bool loginStarted() const { return loginStarted_; }
  // "daemon/number", unique among the daemons that share a directory.
  const std::string& id() const { return id_; }

  // SessionCore
  ServerContext& ctx() override { return ctx_; }
  const std::string& userName() const override { return name_; }
  std::int64_t accountId() const override { return accountId_; }
  const std::string& peerText() const override { return peerText_; }
  std::string who() const override;  // "name from address" for log lines
  void send(std::span<const std::uint8_t> body) override;
  using SessionCore::send;
  void notice(std::string_view text) override;
  DirectoryClient& directoryClient() override { return host_; }
  std::weak_ptr<void> lifetime() const override { return alive_; }
  void storeCall(std::function<void()> work, std::function<void()> done) override;

 private:
  Outcome handle(std::span<const std::uint8_t> body);
  void count(Outcome o);
  // Handles what waited for a store call, until another one starts.
  void resume();
  Outcome onVersion(BufReader& r);
  // A challenge (18) of its own for the client's next proof.
  void newChallenge();
  // Fresh challenges for proofs too short to judge by; one in about 60 is,
  // so three in a row are next to never needed.
  static constexpr std::uint8_t kRechallengesMax = 3;
  Outcome onClientProof(BufReader& r);
  Outcome onCreateUser(BufReader& r);
  Outcome onClientChallenge(BufReader& r);
  Outcome onKeySwitch(BufReader& r);
  Outcome onLogOthersOff(BufReader& r);
  Outcome onSetPassword(BufReader& r);
  Outcome onCheckPassword(BufReader& r);

  // 20/0 with an optional notice first, logged (capped).
  void refuseLogin(std::string_view name, std::string_view reason, std::string_view notice);
  // A refusal counted against the link, closed with `closeReason` at the limit.
  void refused(std::string_view closeReason);
  // Refuses unchecked (true) while the address or the user name is held back.
  bool loginHeld(std::string_view name, std::uint32_t now);
  // A failed login or password check, for the address and the user name.
  void loginFailed(std::string_view name, std::uint32_t now);
  struct Found;
  void judgeProof(const CityClientProof& m, Found& found);
  void enterDirectory();
  void goOnline();
  void afterLogin(std::size_t next);
  void finish(std::string_view reason);
  // An online session's message, by the table's row for it.
  Outcome route(std::uint16_t code, BufReader& r);
  Outcome relay(const CityMessageDef& def, BufReader& r);
  // The rate class's bucket: false (logged once a second) when it is empty.
  bool admit(const CityMessageDef& def, BufReader r, std::uint32_t now);
  void dropped(std::uint16_t code, std::string_view to, std::string_view why, std::uint32_t now);

  ServerContext& ctx_;
  SessionHost& host_;
  std::string peerText_;
  Stage stage_ = Stage::kVersion;
  bool proven_ = false;
  bool loginStarted_ = false;
  bool mustChangePassword_ = false;
  bool overRateSeen_ = false;
  std::uint16_t refusals_ = 0;
  std::uint8_t rechallenges_ = 0;
  std::int64_t accountId_ = 0;
  std::string name_;       // the account's own spelling once proven
  std::string challenge_;  // ours, until the password is proven
  FrameKey key_{};         // the password's first 16 bytes: proofs and frame keys
  std::string id_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Online: the modules, in the order of serverFeatures() (null for a
  // feature without one); kept small, as every session holds them.
  std::vector<std::unique_ptr<SessionModule>> modules_;
  SessionModule* module(CityFeature f);
  // Per rate class (CityRate, the link's own rate aside), made when the
  // session goes online.
  std::array<std::optional<TokenBucket>, static_cast<std::size_t>(CityRate::kCount) - 1> rates_;
  std::uint32_t dropLoggedSecond_ = 0;
  // Store calls under way, and the messages that came meanwhile.
  std::uint16_t storeCalls_ = 0;
  bool resuming_ = false;
  std::uint32_t lastOverRate_ = 0;  // the last message dropped over a rate
  // Made when the first message has to wait: an empty deque already holds
  // half a kilobyte, and most sessions never need one.
  std::unique_ptr<std::deque<ByteVec>> waiting_;
  // Deliveries held while the login's own messages go out, and the instant
  // messages sent among those (to send each once).
  struct Held {
    std::vector<ByteVec> deliveries;
    std::size_t bytes = 0;
    std::vector<ByteVec> waitedIms;
  };
  bool loginSent_ = false;  // the login's own messages are out
  std::unique_ptr<Held> held_;
  void sendHeld();
  std::size_t waitingBytes_ = 0;
};

}  // namespace nuvro
