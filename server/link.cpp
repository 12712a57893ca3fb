#include "server/link.h"

#include <algorithm>
#include <cstring>

#include "city/messages.h"
#include "server/daemon.h"

namespace nuvro {

namespace {

// A message with a rate class of its own (typing notices, invitations, data
// passed on) is counted there, not under the link's message rate.
bool hasOwnRate(const std::uint8_t* body, std::size_t n) {
  if (n < 2) return false;
  const auto code = static_cast<std::uint16_t>((body[0] << 8) | body[1]);
  const CityMessageDef* def = cityMessage(code, CityDir::kC);
  return def && def->rate != CityRate::kLink;
}

constexpr std::size_t kHelloFrameMax = 200;
// Before the password is proven the longest message a client has to send is
// an account creation (148) with both texts at the bounds the service reads
// them to: a frame of that is let in, and no longer one (a link that has not
// logged in cannot make the daemon hold more).
constexpr std::size_t kCreateUserBodyMax = 2 + 2 * (kCityLooseTextMax + 1) + 1;
constexpr std::size_t kLoginFrameMax =
    kFrameHeaderSize + kFrameDigestSize + framePaddedSize(kCreateUserBodyMax);
// The client's 200,000 as its connection manager rounds it (n - n mod 8 + 25).
constexpr std::size_t kFrameMax = kCityBufferSize - kCityBufferSize % 8 + 25;
// Reads per wake-up before other links get their turn.
constexpr int kReadsPerWake = 8;
// A buffer this big is given back once it is empty rather than kept.
constexpr std::size_t kKeepCapacity = 4096;

void release(std::vector<std::uint8_t>& v) {
  if (v.capacity() > kKeepCapacity)
    std::vector<std::uint8_t>().swap(v);
  else
    v.clear();
}

bool isHello(const FrameView& v) {
  BufReader r = bufReader(v.payload, v.n);
  const std::uint16_t one = bufGetInt16(r);
  const std::string name = bufGetStringMax(r, 254);
  return r.ok && one == 1 && name == kCityProtocolName;
}

const char* frameError(const FrameSecurity& s) {
  if (s.digestMissing) return "frame without a digest";
  if (s.cipherMissing) return "frame not enciphered";
  if (s.digestMismatch) return "frame digest wrong (wrong key?)";
  if (s.decipherFailed) return "frame does not decipher";
  return "malformed frame";
}

}  // namespace

Link::Link(Daemon& d, asio::ip::tcp::socket socket, std::uint32_t peerAddress, std::uint32_t now)
    : d_(d),
      socket_(std::move(socket)),
      session_(d.context(), *this, peerAddress),
      peer_(peerAddress),
      born_(now),
      lastReceive_(now),
      lastSend_(now),
      bucket_(static_cast<std::uint32_t>(d.options().limits.messageRate),
              static_cast<std::uint32_t>(d.options().limits.messageBurst), now),
      floodStart_(now) {}

Link::~Link() = default;

std::string Link::who() const {
  const std::string& name = session_.userName();
  return (name.empty() ? std::string() : logSafe(name) + " from ") + session_.peerText();
}

void Link::start() { waitReadable(); }

void Link::waitReadable() {
  if (readWaiting_ || state_ != State::kOpen) return;
  readWaiting_ = true;
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](const asio::error_code& ec) {
                       self->readWaiting_ = false;
                       if (self->state_ != State::kOpen) return;
                       if (ec) {
                         self->close("wait failed: " + ec.message());
                         return;
                       }
                       self->onReadable();
                     });
}

void Link::onReadable() {
  std::vector<std::uint8_t>& buf = d_.readBuffer();
  corked_ = true;
  bool more = true;
  bool heard = false;
  for (int i = 0; i < kReadsPerWake && state_ == State::kOpen; ++i) {
    asio::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      more = false;
      break;
    }
    if (ec) {
      corked_ = false;
      close(ec == asio::error::eof ? std::string("closed by the client")
                                   : "read failed: " + ec.message());
      return;
    }
    lastReceive_ = ServerContext::nowMs();
    heard = true;
    consume(buf.data(), n);
    if (n < buf.size()) {  // drained, most likely: let epoll say when there is more
      more = false;
      break;
    }
  }
  corked_ = false;
  if (state_ == State::kClosed) return;
  if (heard && countedPending_) d_.linkHeard(*this);
  flush();
  if (state_ != State::kOpen) return;
  if (more) {
    // Still more to read: come back after the other links have had a turn.
    readWaiting_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->readWaiting_ = false;
      if (self->state_ == State::kOpen) self->onReadable();
    });
  } else {
    waitReadable();
  }
}

void Link::consume(std::uint8_t* data, std::size_t n) {
  while (n > 0 && state_ == State::kOpen) {
    if (headerHave_ < 4) {
      const std::size_t take = std::min<std::size_t>(4u - headerHave_, n);
      std::memcpy(header_ + headerHave_, data, take);
      headerHave_ = static_cast<std::uint8_t>(headerHave_ + take);
      data += take;
      n -= take;
      if (headerHave_ < 4) return;
      frameLength_ = (std::uint32_t{header_[0]} << 24) | (std::uint32_t{header_[1]} << 16) |
                     (std::uint32_t{header_[2]} << 8) | std::uint32_t{header_[3]};
      const std::size_t limit = !helloSeen_          ? kHelloFrameMax
                                : !session_.proven() ? kLoginFrameMax
                                                     : kFrameMax;
      if (frameLength_ > limit) {
        d_.context().log.refusal(LogLimit::kFrameSize,
                                 "link from " + who() + " closed: frame of " +
                                     std::to_string(frameLength_) + " bytes (at most " +
                                     std::to_string(limit) + ")",
                                 ServerContext::nowMs());
        close("frame too long");
        return;
      }
    }
    if (partial_.empty() && n >= frameLength_) {
      // The whole frame lies in the read buffer: open it where it is.
      std::uint8_t* body = data;
      data += frameLength_;
      n -= frameLength_;
      headerHave_ = 0;
      onFrame(body, frameLength_);
      continue;
    }
    const std::size_t take = std::min<std::size_t>(frameLength_ - partial_.size(), n);
    if (partial_.capacity() < partial_.size() + take)
      partial_.reserve(std::min<std::size_t>(
          frameLength_, std::max(partial_.size() + take, 2 * partial_.capacity())));
    partial_.insert(partial_.end(), data, data + take);
    data += take;
    n -= take;
    if (partial_.size() < frameLength_) return;
    headerHave_ = 0;
    onFrame(partial_.data(), partial_.size());
    release(partial_);
  }
}

bool Link::withinFlood(std::uint32_t now) {
  const ServerLimits& l = d_.options().limits;
  if (now - floodStart_ >= l.floodWindowMs) {
    floodStart_ = now;
    floodCount_ = 0;
  }
  const std::uint64_t floodMax = std::uint64_t{static_cast<unsigned>(l.messageRate)} *
                                 static_cast<unsigned>(l.floodFactor) * l.floodWindowMs / 1000u;
  if (++floodCount_ > floodMax) {
    d_.context().log.refusal(LogLimit::kMessageRate,
                             "link from " + who() + " closed: " + std::to_string(floodCount_) +
                                 " messages in " + std::to_string(l.floodWindowMs / 1000) + " s",
                             now);
    close("message flood");
    return false;
  }
  return true;
}

bool Link::admit(std::uint32_t now) {
  const ServerLimits& l = d_.options().limits;
  if (bucket_.take(now)) return true;
  ++d_.context().stats.dropped;
  session_.overRate(now);
  if (now / 1000 != dropLoggedSecond_) {
    dropLoggedSecond_ = now / 1000;
    d_.context().log.refusal(
        LogLimit::kMessageRate,
        "messages from " + who() + " dropped: over " + std::to_string(l.messageRate) + " a second",
        now);
  }
  return false;
}

void Link::onFrame(std::uint8_t* body, std::size_t length) {
  ServerContext& ctx = d_.context();
  const std::uint32_t now = ServerContext::nowMs();
  if (helloSeen_ && !withinFlood(now)) return;  // closed
  FrameView v;
  if (!frameOpen(sec_, d_.md5(), body, length, v)) {
    ctx.log.refusal(LogLimit::kBadFrame, "link from " + who() + " closed: " + frameError(sec_),
                    ServerContext::nowMs());
    close(frameError(sec_));
    return;
  }
  if (!helloSeen_) {
    if (v.type != 0 || !isHello(v)) {
      ctx.log.refusal(LogLimit::kBadFrame, "link from " + who() + " closed: no hello first",
                      ServerContext::nowMs());
      close("no hello first");
      return;
    }
    helloSeen_ = true;
    return;
  }
  if (v.type != 1) return;  // keep-alives (0), 250-255 and types this protocol has not
  // Typing relays have a rate of their own per user, so that a pasted text's
  // keys never crowd out the message that follows them; so have the other
  // rate classes.
  if (!hasOwnRate(v.payload, v.n) && !admit(now)) return;
  session_.onMessage({v.payload, v.n});
  if (!challenged_ && session_.stage() == Session::Stage::kLogin) {
    challenged_ = true;
    challengeAt_ = now;
  }
}

void Link::loginProven() {
  if (!countedPending_) return;
  countedPending_ = false;
  d_.linkProven(*this);
}

void Link::send(std::span<const std::uint8_t> body) {
  ++d_.context().stats.messagesOut;
  sendFrame(1, body.data(), body.size());
}

void Link::sendFrame(std::uint8_t type, const std::uint8_t* payload, std::size_t n) {
  if (state_ == State::kClosed || broken_) return;
  ByteVec& frame = d_.frameBuffer();
  if (!frameBuild(sec_, d_.md5(), type, payload, n, frame)) {
    closeSoon("a frame could not be built");
    return;
  }
  lastSend_ = ServerContext::nowMs();
  const std::size_t queued = out_.size() - outSent_;
  if (queued + frame.size() > d_.options().limits.maxQueuedBytes) {
    d_.context().log.refusal(
        LogLimit::kQueuedBytes,
        "link from " + who() + " closed: not reading (" + std::to_string(queued) + " bytes unsent)",
        lastSend_);
    closeSoon("not reading");
    return;
  }
  std::size_t sent = 0;
  if (queued == 0 && !corked_ && !writeWaiting_) {
    asio::error_code ec;
    sent = socket_.write_some(asio::buffer(frame), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      sent = 0;
    } else if (ec) {
      closeSoon("write failed: " + ec.message());
      return;
    }
    if (sent == frame.size()) return;
  }
  out_.insert(out_.end(), frame.begin() + static_cast<std::ptrdiff_t>(sent), frame.end());
  if (!corked_ && !writeWaiting_) waitWritable();
}

void Link::flush() {
  if (broken_) return;
  while (outSent_ < out_.size() && !writeWaiting_) {
    asio::error_code ec;
    const std::size_t n =
        socket_.write_some(asio::buffer(out_.data() + outSent_, out_.size() - outSent_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      waitWritable();
      return;
    }
    if (ec) {
      closeSoon("write failed: " + ec.message());
      return;
    }
    outSent_ += n;
  }
  if (writeWaiting_) return;
  if (outSent_ == out_.size()) {
    outSent_ = 0;
    release(out_);
    if (state_ == State::kClosing) close(closeReason_);
  }
}

// A send is often made from inside another session's work (a friend's
// presence, a delivery): closing there would end this session and tell its
// own watchers from inside that work, and many links failing at once (a
// crowd of clients gone) would nest one close in another until the stack
// ran out. The close runs on its own turn of the loop; nothing more is sent
// meanwhile.
void Link::closeSoon(std::string reason) {
  if (broken_ || state_ == State::kClosed) return;
  broken_ = true;
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), reason = std::move(reason)] { self->close(reason); });
}

void Link::waitWritable() {
  if (writeWaiting_ || state_ == State::kClosed) return;
  writeWaiting_ = true;
  socket_.async_wait(asio::ip::tcp::socket::wait_write,
                     [self = shared_from_this()](const asio::error_code& ec) {
                       self->writeWaiting_ = false;
                       if (self->state_ == State::kClosed) return;
                       if (ec) {
                         self->close("wait failed: " + ec.message());
                         return;
                       }
                       self->flush();
                     });
}

void Link::setSendKey(std::string_view keyText) { frameSetKey(sec_.sendKey, keyText); }

void Link::setRecvKey(std::string_view keyText) { frameSetKey(sec_.recvKey, keyText); }

void Link::closeAfterSend(std::string_view reason) {
  if (state_ != State::kOpen) return;
  state_ = State::kClosing;
  closeReason_ = reason;
  closingSince_ = ServerContext::nowMs();
  if (!corked_) flush();  // a read in progress flushes when it ends
}

void Link::close(std::string_view reason) {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  session_.end(reason);
  asio::error_code ignored;
  socket_.close(ignored);  // waits still pending end with operation_aborted
  // The frame being read (partial_) may be the one whose message closed the
  // link: it goes with the link, not here.
  std::vector<std::uint8_t>().swap(out_);
  outSent_ = 0;
  d_.linkClosed(*this);
}

void Link::sweep(std::uint32_t now) {
  if (state_ == State::kClosed) return;
  const ServerTimes& t = d_.options().times;
  if (state_ == State::kClosing) {
    if (now - closingSince_ >= t.lingerMs) close(closeReason_ + "; its last messages not taken");
    return;
  }
  using Stage = Session::Stage;
  const Stage stage = session_.stage();
  std::string_view late;
  if (!helloSeen_ && now - born_ >= t.helloMs)
    late = "no hello in time";
  else if (stage == Stage::kVersion && now - born_ >= t.versionMs)
    late = "no version message (302) in time";
  else if (challenged_ && stage == Stage::kLogin && !session_.loginStarted() &&
           now - challengeAt_ >= t.loginStartMs)
    // The client sends its login right after the challenge; later ones (the
    // user typing again after a refusal) have the login deadline.
    late = "no login started in time";
  else if (stage == Stage::kWaitTakeOver && now - born_ >= t.loginMs)
    late = "no answer to logged in elsewhere (26) in time";
  else if (stage != Stage::kOnline && stage != Stage::kDone && now - born_ >= t.loginMs)
    late = "not logged in in time";
  if (!late.empty()) {
    d_.context().log.refusal(LogLimit::kDeadline,
                             "link from " + who() + " closed: " + std::string(late), now);
    close(late);
    return;
  }
  if (now - lastReceive_ >= t.idleMs) {
    close("nothing heard for " + std::to_string(t.idleMs / 1000) + " s");
    return;
  }
  if (helloSeen_ && now - lastSend_ >= t.keepAliveMs) {
    const std::uint8_t zero = 0;
    sendFrame(0, &zero, 1);
  }
}

void Link::deliver(std::span<const std::uint8_t> body) {
  if (state_ == State::kOpen) session_.deliver(body);
}

void Link::evict(std::span<const std::uint8_t> lastBody) {
  if (state_ != State::kOpen) return;
  send(lastBody);
  session_.end("logged in elsewhere");
  closeAfterSend("logged in elsewhere");
}

void Link::presenceChanged(std::string_view user, bool online) {
  // A stopping daemon closes every link: nobody needs to hear of it.
  if (state_ == State::kOpen && !d_.stopping()) session_.presenceChanged(user, online);
}

void Link::listedBy(std::string_view by, bool listed) {
  if (state_ == State::kOpen && !d_.stopping()) session_.listedBy(by, listed);
}

}  // namespace nuvro
