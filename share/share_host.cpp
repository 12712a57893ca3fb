#include "share/share_host.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <string_view>
#include <thread>

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "base/text_util.h"
#include "desk/link.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "platform/screen.h"
#include "transport/cm.h"
#include "transport/net.h"

namespace nuvro {

namespace {

void tell(ShareHost& h, const std::string& text) {
  if (h.dialogs) h.dialogs->messageBox(text);
}

void viewersChanged(ShareHost& h) {
  if (h.viewersChanged) h.viewersChanged();
}

std::uint32_t now(const ShareHost& h) { return h.deps.clock ? h.deps.clock->nowMs() : 0; }

void logAlert(ShareHost& h, const std::string& text, bool show) {
  if (h.deps.alerts) h.deps.alerts->alert(text, show);
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Says why in a DESK_TEXT, then closes the link a moment later, so the text
// is on its way first. The link no longer belongs to any record.
void turnAway(ShareHost& h, Connection& c, const std::string& why) {
  if (auto* s = static_cast<ShareSession*>(c.sessionLink)) {
    s->conn = nullptr;
    s->closeRequested = true;
    s->turnedAway = true;
    c.sessionLink = nullptr;
  }
  c.handlers = {};
  c.onClose = nullptr;
  ByteVec m;
  bufPutByte(m, DESK_TEXT);
  bufPutString(m, why);
  bufPutInt32(m, 1);
  cmSend(&c, kDeskFrameControl, m.data(), m.size());
  cmScheduleClose(c, 1);
  ++h.turnedAway;
}

// Records whose link has not proven an account yet: all, or from `address`.
int loggingIn(const ShareHost& h, const std::string* address) {
  int n = 0;
  for (const auto& r : h.slots) {
    if (!r || !r->session.conn || r->session.auth.authenticated || r->session.closeRequested)
      continue;
    if (address == nullptr || r->peerAddress == *address) ++n;
  }
  return n;
}

int connectedViewers(const ShareHost& h) {
  int n = 0;
  for (const auto& r : h.slots) n += (r && r->session.conn) ? 1 : 0;
  return n;
}

// The record's session is over: its link closed or was marked for closing.
bool recordEnded(const ShareRecord& r) { return r.session.closeRequested; }

bool waitingForLogIn(const ShareRecord& r) {
  return r.session.conn && !r.session.auth.authenticated && !r.session.closeRequested;
}

// Whether a link from `address` may start a log-in now. With every place
// taken, a link from an address that holds fewer places than the address
// holding the most takes the place of that address's oldest link (told
// why): links re-opened from a few addresses the moment they are ended
// cannot keep everyone else out, and a newcomer from another address always
// gets its turn.
bool makeRoom(ShareHost& h, const std::string& address) {
  if (loggingIn(h, &address) >= h.limits.maxLoggingInPerAddress) return false;
  if (loggingIn(h, nullptr) < h.limits.maxLoggingIn) return true;
  struct Holder {
    int links = 0;
    ShareRecord* oldest = nullptr;
  };
  std::map<std::string, Holder> holders;
  for (auto& r : h.slots) {
    // A relayed viewer has no address to weigh and keeps its place.
    if (!r || !waitingForLogIn(*r) || r->peerAddress.empty()) continue;
    Holder& holder = holders[r->peerAddress];
    ++holder.links;
    if (!holder.oldest || r->arrival < holder.oldest->arrival) holder.oldest = r.get();
  }
  const Holder* most = nullptr;
  for (const auto& [from, holder] : holders)
    if (!most || holder.links > most->links ||
        (holder.links == most->links && holder.oldest->arrival < most->oldest->arrival))
      most = &holder;
  const auto own = holders.find(address);
  const int ownLinks = own == holders.end() ? 0 : own->second.links;
  if (!most || most->links <= ownLinks) return false;
  turnAway(h, *most->oldest->session.conn, kMsgLogInsBusy);
  return true;
}

// The record for a link bound now: the waiting one or, when a link bound
// earlier in the same tick has taken it, a fresh one after it (the tick
// would have made it). Null, with the reason, when none can be had.
ShareRecord* recordForLink(ShareHost& h, const char*& why) {
  why = kMsgCannotTakeViewer;
  if (h.pending < 0) return nullptr;  // none could be made: the tick said why
  ShareRecord* rec = h.slots[static_cast<std::size_t>(h.pending)].get();
  if (!rec) return nullptr;
  if (!rec->session.conn && !recordEnded(*rec)) return rec;
  // An ordinary record now, as the tick would make it (which also frees it
  // when its link has gone meanwhile: not here, amid the manager's work).
  const int taken = h.pending;
  h.pending = -1;
  if (sharePrepare(h) >= 0) return h.slots[static_cast<std::size_t>(h.pending)].get();
  h.pending = taken;  // the tick deals with it
  int free = 0;
  for (int slot = 0; slot < kShareSlotLimit; ++slot)
    free += h.slots[static_cast<std::size_t>(slot)] ? 0 : 1;
  if (free == 0) why = kMsgViewersFull;
  return nullptr;
}

// Whether a proof from this record's link must wait for its turn to be
// judged. Only an address that has failed before is paced: the owner, at an
// address with no failures, is judged at once however many others guess.
std::uint32_t proofWait(ShareHost& h, const ShareRecord& rec) {
  if (rec.peerAddress.empty() || h.throttle.failures(rec.peerAddress) == 0) return 0;
  return h.pacer.waitFor(now(h));
}

// Before the log-in a few short messages are all a viewer sends; more than
// this behind a held proof are dropped.
constexpr std::size_t kHeldMessagesMax = 16;
constexpr std::size_t kHeldBytesMax = 16384;

// Sees every control frame before the session does. A DESK_PROOF that must
// wait for its turn is held, and what follows it with it, so the session
// still reads them in order; keep-alives and frame acknowledgements say
// nothing about the log-in and pass.
void admissionControl(Connection& c, const std::uint8_t* payload, std::size_t n) {
  auto* s = static_cast<ShareSession*>(c.sessionLink);
  auto* rec = s ? static_cast<ShareRecord*>(s->owner) : nullptr;
  if (!rec || !rec->sessionControl) return;
  if (n > 0 && !s->auth.authenticated) {
    auto* h = static_cast<ShareHost*>(c.manager->owner);
    const std::uint8_t code = payload[0];
    const bool proof = code == DESK_PROOF;
    rec->proofSeen |= proof;
    const bool behind = !rec->held.empty() && code != DESK_NOP && code != DESK_FRAME_ACK;
    if (behind || (proof && proofWait(*h, *rec) > 0)) {
      if (rec->held.size() < kHeldMessagesMax && rec->heldBytes + n <= kHeldBytesMax) {
        if (rec->held.empty()) rec->heldTurn = ++h->holds;
        rec->held.emplace_back(payload, payload + n);
        rec->heldBytes += n;
      }
      return;
    }
  }
  rec->sessionControl(c, payload, n);
}

// Hands a record's held frames to its session, up to a further proof that
// must wait again (it then queues behind the others).
void releaseHeld(ShareHost& h, ShareRecord& rec) {
  bool first = true;
  while (!rec.held.empty()) {
    Connection* c = rec.session.conn;
    if (!c || rec.session.closeRequested || c->sessionLink != &rec.session) {
      rec.held.clear();
      rec.heldBytes = 0;
      return;
    }
    const ByteVec& next = rec.held.front();
    if (!first && !next.empty() && next[0] == DESK_PROOF && !rec.session.auth.authenticated &&
        proofWait(h, rec) > 0) {
      rec.heldTurn = ++h.holds;
      return;
    }
    const ByteVec m = std::move(rec.held.front());
    rec.held.pop_front();
    rec.heldBytes -= m.size();
    rec.sessionControl(*c, m.data(), m.size());
    first = false;
  }
}

// Held proofs are judged one at a time, the longest held first, as the pace
// over all addresses allows.
void judgeHeldProofs(ShareHost& h) {
  for (int round = 0; round < kShareSlotCount * static_cast<int>(kHeldMessagesMax); ++round) {
    ShareRecord* next = nullptr;
    for (auto& r : h.slots)
      if (r && !r->held.empty() && (!next || r->heldTurn < next->heldTurn)) next = r.get();
    if (!next) return;
    if (waitingForLogIn(*next) && proofWait(h, *next) > 0) return;
    releaseHeld(h, *next);
  }
}

// A bound "communication" link goes to the waiting record, whose session then
// sends its challenge. A link is turned away, with the reason, when its
// address is blocked after failed log-ins, when eight viewers are there
// already, when too many log-ins are under way, or when no record can be
// had for it.
void onBind(Connection& c, const std::string&) {
  auto* h = static_cast<ShareHost*>(c.manager->owner);
  const std::string& address = c.peerAddress;
  if (const std::uint32_t wait = h->throttle.blockedFor(address, now(*h)); wait > 0) {
    turnAway(*h, c, formatted(kMsgAddressBlockedFormat, (wait + 999) / 1000));
    return;
  }
  if (connectedViewers(*h) >= kShareSlotLimit - 1) {
    turnAway(*h, c, kMsgViewersFull);
    return;
  }
  if (!makeRoom(*h, address)) {
    turnAway(*h, c, kMsgLogInsBusy);
    return;
  }
  const char* why = nullptr;
  ShareRecord* rec = recordForLink(*h, why);
  if (!rec) {
    turnAway(*h, c, why);
    return;
  }
  rec->peerAddress = address;
  rec->arrival = ++h->arrivals;
  hostSessionStart(rec->session, c, h->deps);
  rec->sessionControl = c.handlers[kDeskFrameControl];
  c.handlers[kDeskFrameControl] = admissionControl;
}

// The disabled account a proof was made for, or empty.
std::string disabledAccountOf(const ShareHost& h, const ShareSession& s, std::string_view proof) {
  for (const ShareAccount& a : h.deps.accounts->accounts) {
    if (!a.disabled) continue;
    if (proofMatches(proofCompute(s.auth.challenge, a.name, sharedPasswordFrom(a.password)), proof))
      return a.name;
  }
  return {};
}

// After each checked proof: a failure is logged with the address and counted
// against it; the failure that starts a block ends every log-in from there.
void proofChecked(ShareHost& h, ShareSession& s, bool accepted) {
  auto* rec = static_cast<ShareRecord*>(s.owner);
  if (!rec) return;
  if (rec->peerAddress.empty()) {
    // Relayed: the service vouched for the address; the account is the
    // one-time one, named after the viewer's service user.
    if (!accepted && h.relayedSlot == rec->slot && h.oneTime.active) {
      const auto& accounts = h.deps.accounts->accounts;
      const auto i = static_cast<std::size_t>(h.oneTime.index);
      const std::string name = i < accounts.size() ? accounts[i].name : std::string();
      logAlert(h, formatted(kMsgFailedRelayedLogInFormat, name.c_str()), false);
    }
    return;
  }
  const std::string address = rec->peerAddress;
  h.pacer.judged(now(h), !accepted);
  if (accepted) {
    h.throttle.succeeded(address);
    return;
  }
  const std::uint32_t block = h.throttle.failed(address, now(h));
  const ThrottleSettings& t = h.throttle.settings();
  const int counted = std::min(h.throttle.failures(address), t.freeFailures);
  const std::string disabled = disabledAccountOf(h, s, s.lastProof);
  logAlert(h,
           disabled.empty()
               ? formatted(kMsgFailedLogInFormat, address.c_str(), counted, t.freeFailures)
               : formatted(kMsgFailedLogInDisabledFormat, address.c_str(), disabled.c_str(),
                           counted, t.freeFailures),
           false);
  if (block == 0) return;
  logAlert(h,
           formatted(kMsgBlockedFormat, address.c_str(), (block + 999) / 1000,
                     h.throttle.failures(address)),
           true);
  const std::string text = formatted(kMsgAddressBlockedFormat, (block + 999) / 1000);
  for (auto& r : h.slots) {
    if (r && r->session.conn && !r->session.auth.authenticated && r->peerAddress == address)
      turnAway(h, *r->session.conn, text);
  }
}

std::uint16_t listenPort(const ShareHost& h) {
  const std::int32_t port = prefsInt(*h.deps.prefs, pref::kDefaultPort);
  return (port > 0 && port <= 65535) ? static_cast<std::uint16_t>(port) : 0;
}

bool createListener(ShareHost& h) {
  h.cm = std::make_unique<ConnectionManager>(*h.deps.alerts, *h.deps.clock, h.dialogs);
  h.cm->owner = &h;
  h.cm->portErrorInMessageBox = true;
  const std::uint16_t port = listenPort(h);
  if (port == 0) return false;
  // TCP decides; UDT is a second way in. A failed start must leave nothing
  // bound (libudt frees a closed socket's UDP port only later), or a retry on
  // the same port would fail differently.
  if (!cmListenTcp(*h.cm, port)) return false;
  cmListenUdt(*h.cm, port);
  cmRegisterProtocol(*h.cm, "communication", kShareBufferSize, kShareBufferSize, onBind, 0);
  return true;
}

// Tells the viewer the host ends its session, and why; the link then stays
// a moment after the record goes (shareFree) so the message gets out.
void sayClose(ShareRecord& rec, const char* why) {
  Connection* c = rec.session.conn;
  if (!c || !c->connected || rec.farewell || rec.session.closeRequested) return;
  ByteVec m;
  bufPutByte(m, DESK_CLOSE);
  bufPutString(m, why);
  if (cmSend(c, kDeskFrameControl, m.data(), m.size()) == 0) rec.farewell = true;
}

}  // namespace

ShareHost::ShareHost() = default;

ShareHost::~ShareHost() { shareStopAll(*this); }

bool shareListening(const ShareHost& h) { return h.cm && cmListening(*h.cm); }

int sharePrepare(ShareHost& h) {
  int slot = 0;
  while (slot < kShareSlotCount && h.slots[static_cast<std::size_t>(slot)]) ++slot;
  if (slot >= kShareSlotLimit) return -1;

  ScreenFormat f;
  const bool readable = h.deps.screen && h.deps.screen->open() && h.deps.screen->describe(f);
  if (h.deps.screen && readable) h.deps.screen->close();
  if (!readable || f.bytesPerPixel < 1 || f.bytesPerPixel > 4) {
    tell(h, kMsgScreenFormatUnsupported);
    return -1;
  }

  auto rec = std::make_unique<ShareRecord>();
  rec->slot = slot;
  rec->stream.session = &rec->session;
  rec->session.owner = rec.get();
  rec->input.sink = h.input;
  rec->input.modifiers = &h.modifiers;
  rec->input.clock = h.deps.clock;
  rec->input.localPriority = localMousePriority(*h.deps.prefs);
  const ShareAccount* selected = accountsSelected(*h.deps.accounts);
  rec->session.auth.sharedPassword = sharedPasswordFrom(selected ? selected->password : "");
  h.slots[static_cast<std::size_t>(slot)] = std::move(rec);
  h.pending = slot;
  return slot;
}

bool shareStart(ShareHost& h) {
  // Input goes to the viewer's own record, sized to its shared area.
  auto inputOf = [](ShareSession& s) -> RemoteInput* {
    auto* rec = static_cast<ShareRecord*>(s.owner);
    if (!rec || !rec->input.sink) return nullptr;
    rec->input.sharedWidth = s.areaWidth;
    rec->input.sharedHeight = s.areaHeight;
    return &rec->input;
  };
  h.deps.onPointer = [inputOf](ShareSession& s, const DeskPointer& p) {
    if (RemoteInput* in = inputOf(s)) remoteInputPointer(*in, p);
  };
  h.deps.onKey = [inputOf](ShareSession& s, const DeskKey& k) {
    if (RemoteInput* in = inputOf(s)) remoteInputKey(*in, k);
  };
  h.deps.pointerPosition = [&h](int& x, int& y) {
    return h.input && h.input->pointerPosition(x, y);
  };
  h.deps.onProofChecked = [&h](ShareSession& s, bool accepted) { proofChecked(h, s, accepted); };
  h.deps.occupiedSlots = [&h] {
    int n = 0;
    for (const auto& r : h.slots) n += (r && r->session.conn) ? 1 : 0;
    return n;
  };

  if (h.pending < 0 && sharePrepare(h) < 0) return false;
  if (!h.cm && !createListener(h)) {
    h.cm.reset();
    tell(h, kMsgCouldNotShare);
    return false;
  }
  h.addressText = netLocalAddressText();
  return true;
}

void shareFree(ShareHost& h, int slot) {
  if (slot < 0 || slot >= kShareSlotCount) return;
  auto& rec = h.slots[static_cast<std::size_t>(slot)];
  if (!rec) return;
  if (h.deps.screen) hostStreamStop(rec->stream, *h.deps.screen);
  if (rec->session.conn) {
    Connection* c = rec->session.conn;
    c->sessionLink = nullptr;  // the record goes first: the close must not reach it
    if (rec->farewell && c->connected) {
      c->handlers = {};
      c->onClose = nullptr;
      cmScheduleClose(*c, 1);
    } else {
      cmClose(c);
    }
  }
  if (rec->input.sink) remoteInputReleaseAll(rec->input);  // no button stays held
  const bool wasListed = rec->listed;
  rec.reset();
  if (h.pending == slot) h.pending = -1;
  if (h.relayedSlot == slot) {
    // The introduced viewer is gone: its one-time account must not outlive it
    // (and never reach the preferences file).
    oneTimeAccountEnd(*h.deps.accounts, h.oneTime);
    h.relayedSlot = -1;
  }
  if (wasListed) viewersChanged(h);
}

namespace {

// A log-in that has not completed within the deadline ends, and so does one
// whose viewer has sent nothing toward it soon after our challenge, so links
// that only send keep-alives cannot hold the slots.
void endSlowLogIns(ShareHost& h) {
  const std::uint32_t t = now(h);
  for (auto& r : h.slots) {
    if (!r || !waitingForLogIn(*r)) continue;
    const char* from = r->peerAddress.empty() ? "the service" : r->peerAddress.c_str();
    if (msSince(t, r->session.boundAt) > h.limits.logInDeadlineMs) {
      logAlert(h, formatted(kMsgLogInTooSlowFormat, from, h.limits.logInDeadlineMs / 1000), false);
      turnAway(h, *r->session.conn, kMsgLogInTooSlow);
      continue;
    }
    const bool answered = r->proofSeen || r->session.auth.failedProofs > 0;
    if (answered || !r->challenged || msSince(t, r->challengedAt) <= h.limits.proofDeadlineMs)
      continue;
    logAlert(h, formatted(kMsgNoProofFormat, from, (h.limits.proofDeadlineMs + 999) / 1000), false);
    turnAway(h, *r->session.conn, kMsgLogInTooSlow);
  }
}

}  // namespace

void shareSetLimits(ShareHost& h, const ShareHostLimits& limits) {
  h.limits = limits;
  h.throttle = AddressThrottle(limits.throttle);
  h.pacer = FailurePacer(limits.guessPacing);
}

void shareHostTick(ShareHost& h) {
  if (h.tickBusy || !h.cm) return;
  h.tickBusy = true;
  cmTick(*h.cm);
  judgeHeldProofs(h);
  endSlowLogIns(h);

  for (int slot = 0; slot < kShareSlotCount; ++slot) {
    ShareRecord* rec = h.slots[static_cast<std::size_t>(slot)].get();
    if (!rec) continue;
    rec->busy.fetch_add(1);
    if (h.pumpInLoop.load()) {
      rec->busy.fetch_sub(1);
      continue;
    }
    hostSessionTick(rec->session);
    if (!rec->challenged && rec->session.challengeSent) {
      rec->challenged = true;
      rec->challengedAt = now(h);
    }
    if (rec->session.sharing && rec->input.sink) remoteInputPoll(rec->input);
    if (rec->session.sharing && h.deps.screen)
      hostStreamPass(rec->stream, *h.deps.screen, h.counters, *h.deps.clock);
    if (!rec->listed && rec->session.auth.authenticated) {
      rec->listed = true;
      viewersChanged(h);
    }
    rec->busy.fetch_sub(1);
    // The manager only flags a vanished or silent viewer; its slot is ours
    // to clear.
    if (rec->session.conn && rec->session.conn->lostNotice) {
      // Our sealed link still works the other way: the viewer hears why.
      if (rec->session.conn->sec.sealFailed) sayClose(*rec, kMsgCloseFrameFailed);
      hostSessionClose(rec->session);
    }
    if (recordEnded(*rec) && slot != h.pending) {
      // Only a viewer that logged in "has disconnected"; failed and slow
      // log-ins were logged with their reason when they happened.
      const bool loggedIn = rec->session.auth.authenticated;
      const bool explained = rec->session.turnedAway;
      const char* tampered = hostSessionTampered(rec->session);
      const std::string address = rec->peerAddress;
      shareFree(h, slot);
      if (tampered) {
        const std::string from = address.empty() ? std::string("the service") : address;
        logAlert(h, formatted(kMsgTamperedFormat, from.c_str(), tampered), true);
      } else if (loggedIn) {
        logAlert(h, formatted(kMsgViewerLeftFormat, localTimeText().c_str()), true);
      } else if (!explained && !address.empty()) {
        logAlert(h, formatted(kMsgLeftBeforeLogInFormat, address.c_str()), false);
      }
    }
  }

  // The waiting record got its viewer: it becomes an ordinary one and the
  // next record waits. With no room left the newcomer is dropped.
  if (h.pending >= 0) {
    ShareRecord* rec = h.slots[static_cast<std::size_t>(h.pending)].get();
    if (rec && recordEnded(*rec)) {
      // Its link went before the tick took it: wait afresh.
      shareFree(h, h.pending);
      sharePrepare(h);
    } else if (rec && rec->session.conn && rec->session.conn->connected) {
      const int accepted = h.pending;
      h.pending = -1;
      if (sharePrepare(h) < 0) {
        shareFree(h, accepted);
        if (sharePrepare(h) < 0) tell(h, kMsgReallocFailed);
      }
    }
  }
  h.tickBusy = false;
}

void shareHostPump(ShareHost& h) {
  if (!h.cm) return;
  h.pumpInLoop.store(true);
  for (auto& rec : h.slots) {
    if (!rec || rec->busy.load() > 0 || !rec->session.sharing || !h.deps.screen) continue;
    hostStreamPass(rec->stream, *h.deps.screen, h.counters, *h.deps.clock);
  }
  cmPoll(*h.cm);
  h.pumpInLoop.store(false);
}

void shareDisconnect(ShareHost& h, int slot) {
  if (slot < 0 || slot >= kShareSlotCount) return;
  if (ShareRecord* rec = h.slots[static_cast<std::size_t>(slot)].get()) {
    sayClose(*rec, kCloseReasonDisconnected);
    hostSessionClose(rec->session);
  }
}

std::optional<RelayedShareOffer> shareRelayedBegin(ShareHost& h, const std::string& peerName,
                                                   std::uint16_t relayId) {
  const std::string password = oneTimePassword();
  oneTimeAccountBegin(*h.deps.accounts, h.oneTime, peerName, password);
  prefsPutInt(*h.deps.prefs, pref::kDefaultPort, prefsInt(*h.deps.prefs, pref::kReversePort));
  if (h.pending < 0 && sharePrepare(h) < 0) {
    oneTimeAccountEnd(*h.deps.accounts, h.oneTime);
    tell(h, kMsgNoRoomForRelayed);
    return std::nullopt;
  }
  if (!shareStart(h)) {
    oneTimeAccountEnd(*h.deps.accounts, h.oneTime);
    return std::nullopt;
  }
  ShareRecord& rec = *h.slots[static_cast<std::size_t>(h.pending)];
  rec.session.relayId = relayId;
  rec.session.auth.sharedPassword = sharedPasswordFrom(password);
  h.relayedSlot = h.pending;
  return RelayedShareOffer{peerName, listenPort(h), password, netLocalAddressText()};
}

std::optional<std::string> shareRelayedDial(ShareHost& h, const std::string& address,
                                            std::uint16_t port, CmTransport transport) {
  ShareRecord* rec =
      h.relayedSlot >= 0 ? h.slots[static_cast<std::size_t>(h.relayedSlot)].get() : nullptr;
  if (rec && h.cm && !rec->session.conn) {
    Connection* c = cmConnect(*h.cm, "communication", address, port, kShareBufferSize,
                              kShareBufferSize, transport);
    if (c && c->connected) {
      hostSessionStart(rec->session, *c, h.deps);
      return std::nullopt;
    }
    if (c) cmClose(c);
  }
  // No link: the record goes, the table is as it was (shareFree restores
  // it), and the service gets a fresh one-time password for its next attempt.
  if (h.relayedSlot >= 0) shareFree(h, h.relayedSlot);
  oneTimeAccountEnd(*h.deps.accounts, h.oneTime);
  return oneTimePassword();
}

void shareStopAll(ShareHost& h) {
  bool farewells = false;
  for (auto& rec : h.slots)
    if (rec && rec->session.conn) {
      sayClose(*rec, kCloseReasonStoppedSharing);
      farewells |= rec->farewell;
    }
  for (int slot = 0; slot < kShareSlotCount; ++slot) shareFree(h, slot);
  h.pending = -1;
  // The goodbyes get a short, bounded chance to leave before the links close.
  if (farewells && h.cm) {
    for (int round = 0; round < 40; ++round) {
      cmPoll(*h.cm);
      bool waiting = false;
      for (const auto& c : h.cm->connections)
        waiting |= c->connected && (c->pendingBytes > 0 || c->queueStart < c->queueEnd);
      if (!waiting) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  h.cm.reset();
}

std::vector<ViewerEntry> shareViewerRows(const ShareHost& h) {
  std::vector<ViewerEntry> rows;
  for (const auto& rec : h.slots) {
    if (!rec || !rec->session.conn || !rec->session.auth.authenticated) continue;
    const Connection& c = *rec->session.conn;
    rows.push_back({rec->slot, rec->session.auth.peerName,
                    deskConnectionType(c.relayed, c.transport == CmTransport::Udt), c.peerAddress});
  }
  return rows;
}

}  // namespace nuvro
