// Service messages from a client, at every stage of the session start and
// once online, into the service's session logic without sockets. Nothing may
// crash, read past a message, send a message the table does not list for the
// service or whose fields do not read by its row, send anything after
// closing, let a session that has not proven its password online, or send a
// stored password back. Once online: the user "ann" lists Carl and dave and
// has two messages from dave waiting; dave may be online. Whatever reaches
// dave names ann, at most the two waiting messages are ever confirmed to
// dave, no text over the client's limit is passed on, the list never holds
// more than it may, and nothing reaches the session after it ended.
//
// Input: byte 0 picks how far the session got before the rest is fed in
// (0: nothing yet, 1: challenge sent, 2: password proven, 3: online, 4: told
// that the user is online elsewhere), and (byte 0 / 5) % 2 whether dave is
// online. Byte 1 is the lowest client version the service accepts. The
// rest: messages of [16-bit length][body]; a body starting 0xff instead
// takes dave online or offline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "city/messages.h"
#include "city/session.h"
#include "server/directory.h"
#include "server/friends.h"
#include "server/im.h"
#include "server/session.h"
#include "server/sqlite_store.h"
#include "tests/support/city_fields.h"

namespace {

using namespace nuvro;

constexpr const char* kPassword = "fuzz password 16 and more";
constexpr const char* kOtherPassword = "carl's secret";

void check(bool ok) {
  if (!ok) std::abort();
}

bool contains(const std::vector<std::uint8_t>& b, const char* text) {
  const std::string bytes(b.begin(), b.end());
  return bytes.find(std::string(text).substr(0, 12)) != std::string::npos;
}

struct Host : SessionHost {
  std::vector<std::vector<std::uint8_t>> sent;
  bool closing = false;
  bool ended = false;  // the session is gone: nothing may reach it
  Session* session = nullptr;
  int evictions = 0;
  static inline int made = 0;
  std::string id = "fuzz/" + std::to_string(++made);  // unique, as a daemon's session ids are
  const std::string& sessionId() const override { return id; }
  void send(std::span<const std::uint8_t> body) override {
    check(!closing);
    // Only what the table lists for the service, whole and within its bounds.
    BufReader r = bufReader(body);
    const std::uint16_t code = bufGetInt16(r);
    const CityMessageDef* def = r.ok ? cityMessage(code, CityDir::kS) : nullptr;
    check(def != nullptr && cityCheck(r, def->fields));
    sent.emplace_back(body.begin(), body.end());
    // Notices, 149, 12 and instant messages with their confirmations echo a
    // client's own text; nothing else says more than the service knows, and
    // never a password.
    if (code != kCityNotice && code != kCityUserCreated && code != kCityFriendRemoved &&
        code != kCityImReceived && code != kCityImDelivered)
      check(!contains(sent.back(), kPassword) && !contains(sent.back(), kOtherPassword));
  }
  void setSendKey(std::string_view) override {}
  void setRecvKey(std::string_view) override {}
  void closeAfterSend(std::string_view) override { closing = true; }
  void deliver(std::span<const std::uint8_t> body) override {
    check(!ended);
    send(body);
  }
  void evict(std::span<const std::uint8_t>) override { ++evictions; }
  void presenceChanged(std::string_view user, bool online) override {
    check(!ended);
    if (session) session->presenceChanged(user, online);
  }
  void listedBy(std::string_view by, bool listed) override {
    check(!ended);
    if (session) session->listedBy(by, listed);
  }
};

// dave's link: what the session passes on to him.
struct Peer : Host {
  int confirmations = 0;
  void deliver(std::span<const std::uint8_t> body) override {
    Host::deliver(body);
    // The sender, or the recipient of a confirmation, comes first.
    check(test::cityTextField(body, CityDir::kS) == "ann");
    CityImReceived im;
    if (cityParse(body, im)) check(im.text.size() <= kInstantMessageMax);
    CityImDelivered confirmation;
    if (cityParse(body, confirmation)) ++confirmations;
  }
};

std::string lastChallenge(const Host& h) {
  CityServerChallenge m;
  for (auto it = h.sent.rbegin(); it != h.sent.rend(); ++it)
    if (cityParse(*it, m)) return m.challenge;
  return {};
}

void feed(Session& s, const ByteVec& body) {
  // An exact copy: a read past the message is a read past the allocation.
  std::vector<std::uint8_t> copy(body);
  s.onMessage(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const ServiceKey key = [] {
    std::array<std::uint8_t, kServiceKeySize> k{};
    k.fill(0x5a);
    return ServiceKey(k);
  }();
  std::string error;
  const auto store = SqliteStore::open(":memory:", 0, error);
  check(store != nullptr);
  std::int64_t ids[4] = {};
  int made = 0;
  for (const auto& [name, password, mustChange] :
       {std::tuple{"ann", kPassword, false}, std::tuple{"Carl", kOtherPassword, true},
        std::tuple{"dave", kOtherPassword, false}, std::tuple{"erin", kOtherPassword, false}}) {
    AccountRecord a;
    a.name = name;
    a.mustChangePassword = mustChange;
    a.sealedPassword = key.seal(password, name);
    check(store->create(a) == StoreStatus::kOk);
    ids[made++] = a.id;
  }
  FriendAdd added = FriendAdd::kFull;
  std::int64_t messageId = 0;
  for (const std::int64_t friendId : {ids[1], ids[2]})
    check(store->addFriend(ids[0], friendId, 1, kFriendsMax, added) == StoreStatus::kOk);
  for (const char* text : {"hi ann", "second"})
    check(store->storeMessage(ids[0], ids[2], std::time(nullptr), text, false, messageId) ==
          StoreStatus::kOk);
  ServerOptions options;
  options.minClientVersion = data[1];
  Log log([](std::string_view) {});
  LocalDirectory directory;
  ServerContext ctx(options, *store, *store, key, directory, log);
  ctx.bannerLinks = {"https://a.example/", "https://b.example/", "https://c.example/",
                     "https://d.example/"};

  Host other;  // "ann" on another link, for stage 4
  Host host;
  Peer dave;
  bool daveOnline = (data[0] / 5) % 2 == 1;
  if (daveOnline) check(directory.enterNow("dave", dave));
  {
    Session s(ctx, host, 0x7f000001u);
    host.session = &s;
    const int stage = data[0] % 5;
    if (stage == 4) check(directory.enterNow("ann", other));
    if (stage >= 1) {
      feed(s, cityEncode(CityHello{255, 2}));
      check(s.stage() == Session::Stage::kLogin);
    }
    if (stage >= 2) {
      // A challenge whose proof would be too short is replaced by a fresh one.
      for (int tries = 0; tries < 4 && !s.proven(); ++tries)
        feed(s,
             cityEncode(CityClientProof{"ANN", cityProof(lastChallenge(host), "ANN", kPassword)}));
      check(s.proven());
    }
    if (stage >= 3) {
      feed(s, cityEncode(CityClientKeySwitch{1}));
      check(s.stage() == (stage == 3 ? Session::Stage::kOnline : Session::Stage::kWaitTakeOver));
    }

    std::size_t pos = 2;
    while (pos + 2 <= size) {
      const std::size_t n = std::min<std::size_t>((data[pos] << 8) | data[pos + 1], size - pos - 2);
      pos += 2;
      if (n > 0 && data[pos] == 0xff) {
        if (daveOnline)
          directory.leave("dave", dave);
        else
          check(directory.enterNow("dave", dave));
        daveOnline = !daveOnline;
        pos += n;
        continue;
      }
      const bool wasProven = s.proven();
      feed(s, ByteVec(data + pos, data + pos + n));
      pos += n;
      check(!wasProven || s.proven());
      if (s.stage() == Session::Stage::kOnline) {
        check(s.proven() && directory.isOnline(s.userName()));
      }
      if (!s.proven()) check(directory.size() == (stage == 4 ? 1u : 0u) + (daveOnline ? 1u : 0u));
    }
    check(other.evictions <= 1);
    check(dave.confirmations <= 2);
    s.end("fuzz input done");
    host.ended = true;
    host.session = nullptr;
    // The session watches nobody now: dave's coming and going reaches no one.
    if (daveOnline) directory.leave("dave", dave);
    check(directory.enterNow("dave", dave));
    directory.leave("dave", dave);
  }
  std::vector<ListedFriend> friends;
  check(store->friends(ids[0], friends) == StoreStatus::kOk && friends.size() <= kFriendsMax);
  // A session gone never stays in the directory.
  check(directory.size() == (other.evictions == 0 && data[0] % 5 == 4 ? 1u : 0u));
  return 0;
}
