#include "transport/udt_support.h"

#include <sys/socket.h>
#include <udt/ccc.h>
#include <udt/udt.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace nuvro {

namespace {

// UDT sequence numbers are 31 bits wide and wrap.
constexpr std::int32_t kMaxSeqNo = 0x7FFFFFFF;
constexpr std::int32_t kSeqNoThreshold = 0x3FFFFFFF;

// Packets from `from` to `to`, negative when `to` lies before `from`.
std::int32_t seqOffset(std::int32_t from, std::int32_t to) {
  const std::int64_t d = std::int64_t{to} - from;
  if (std::llabs(d) < kSeqNoThreshold) return static_cast<std::int32_t>(d);
  if (from < to) return static_cast<std::int32_t>(d - kMaxSeqNo - 1);
  return static_cast<std::int32_t>(d + kMaxSeqNo + 1);
}

// TCP-like congestion control over UDT: a window of packets that grows by one
// per acknowledged packet in slow start and by one per window afterwards
// (additive increase), halves once per loss event (multiplicative decrease)
// and falls back to slow start from two packets on a retransmission timeout.
// No rate pacing: the window alone limits what is in flight.
class TcpLikeCc : public CCC {
 public:
  void init() override {
    slowStart_ = true;
    ssthresh_ = kInitialSsthresh;
    lastAck_ = m_iSndCurrSeqNo;
    lastDecreaseSeq_ = m_iSndCurrSeqNo;
    m_dPktSndPeriod = 0.0;
    m_dCWndSize = kMinWindow;
    // The retransmission timeout stays the library's, which follows the
    // measured round-trip time.
    setACKInterval(kAckEvery);
  }

  void onACK(std::int32_t ack) override {
    const std::int32_t acked = seqOffset(lastAck_, ack);
    if (acked <= 0) return;  // old or repeated acknowledgement
    lastAck_ = ack;
    if (slowStart_) {
      m_dCWndSize += acked;
      if (m_dCWndSize >= ssthresh_) slowStart_ = false;
    } else {
      m_dCWndSize += acked / m_dCWndSize;
    }
    capWindow();
  }

  void onLoss(const std::int32_t* losses, int size) override {
    if (losses == nullptr || size <= 0) return;
    // The high bit marks the start of a range; the number is in the low 31.
    const std::int32_t first = losses[0] & kMaxSeqNo;
    // One decrease per window: losses of packets sent before the last
    // decrease belong to the same congestion event.
    if (seqOffset(lastDecreaseSeq_, first) <= 0) return;
    lastDecreaseSeq_ = m_iSndCurrSeqNo;
    halveWindow();
    m_dCWndSize = ssthresh_;
    slowStart_ = false;
  }

  void onTimeout() override {
    lastDecreaseSeq_ = m_iSndCurrSeqNo;
    halveWindow();
    m_dCWndSize = kMinWindow;
    slowStart_ = true;
  }

 private:
  static constexpr double kMinWindow = 2.0;
  static constexpr double kInitialSsthresh = 83333.0;
  static constexpr int kAckEvery = 2;  // packets per acknowledgement, as TCP's delayed ACK

  void halveWindow() { ssthresh_ = std::max(m_dCWndSize / 2.0, kMinWindow); }

  void capWindow() {
    if (m_dMaxCWndSize > 0 && m_dCWndSize > m_dMaxCWndSize) m_dCWndSize = m_dMaxCWndSize;
  }

  bool slowStart_ = true;
  double ssthresh_ = kInitialSsthresh;
  std::int32_t lastAck_ = 0;
  std::int32_t lastDecreaseSeq_ = 0;
};

template <typename T>
bool setOption(int sock, UDTOpt opt, const T& value) {
  return UDT::setsockopt(sock, 0, opt, &value, sizeof value) != UDT::ERROR;
}

}  // namespace

void udtStartup() {
  static std::once_flag once;
  std::call_once(once, [] { UDT::startup(); });
}

bool udtApplyListenerOptions(int sock) {
  // The library clones the factory, so a local one serves.
  CCCFactory<TcpLikeCc> factory;
  const linger lingerOneSecond{1, 1};
  bool ok = UDT::setsockopt(sock, 0, UDT_CC, &factory, sizeof factory) != UDT::ERROR;
  ok = setOption(sock, UDT_MSS, 512) && ok;
  ok = setOption(sock, UDT_LINGER, lingerOneSecond) && ok;
  ok = setOption(sock, UDT_REUSEADDR, false) && ok;
  ok = setOption(sock, UDT_SNDBUF, 10240000) && ok;
  ok = setOption(sock, UDT_RCVBUF, 102400) && ok;
  ok = setOption(sock, UDP_SNDBUF, 65535) && ok;
  ok = setOption(sock, UDP_RCVBUF, 65535) && ok;
  return ok;
}

}  // namespace nuvro
