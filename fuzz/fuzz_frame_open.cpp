// Opens arbitrary frame bodies under several receive settings, sealed
// included. Each body sits in a buffer of exactly its size so the sanitizers
// see any read past it. A body that opens must rebuild and reopen to the same
// type and payload.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wire/frame.h"

namespace {

struct Setting {
  bool requireDigest;
  bool requireCipher;
  const char* key;
};

constexpr Setting kSettings[] = {
    {true, true, "mirth"},
    {false, false, "mirth"},
    {false, false, ""},
    {true, false, "0123456789abcdefXYZ"},
};

void check(bool ok) {
  if (!ok) std::abort();
}

void openUnder(const Setting& s, const std::uint8_t* data, std::size_t size) {
  nuvro::FrameSecurity sec;
  sec.requireDigestIn = s.requireDigest;
  sec.requireCipherIn = s.requireCipher;
  nuvro::frameSetKey(sec.sendKey, s.key);
  nuvro::frameSetKey(sec.recvKey, s.key);
  nuvro::Md5Ctx md5;

  std::vector<std::uint8_t> body(data, data + size);
  nuvro::FrameView view;
  const bool ok = nuvro::frameOpen(sec, md5, body.data(), body.size(), view);
  check(ok != sec.lost);
  check(ok != nuvro::frameHasError(sec));
  if (!ok) return;
  check(view.payload >= body.data() && view.n <= body.size() &&
        static_cast<std::size_t>(view.payload - body.data()) <= body.size() - view.n);

  // Rebuild with the flags the body carried and reopen.
  const std::vector<std::uint8_t> payload(view.payload, view.payload + view.n);
  sec.addDigestOut = data[1] == 1;
  sec.cipherOut = data[2] == 1;
  std::vector<std::uint8_t> frame;
  check(nuvro::frameBuild(sec, md5, view.type, payload.data(), payload.size(), frame));
  nuvro::FrameView again;
  check(nuvro::frameOpen(sec, md5, frame.data() + 4, frame.size() - 4, again));
  check(again.type == view.type && again.n == payload.size() &&
        (payload.empty() || std::memcmp(again.payload, payload.data(), payload.size()) == 0));
}

// A sealed receiver, in either layout: a random body almost never opens
// (that would be a forged tag); what matters is that nothing is read or
// written outside it and every refusal is an error. A sealed frame of the
// body's bytes must open.
void openSealed(const std::uint8_t* data, std::size_t size, bool compact) {
  nuvro::FrameSecurity sec;
  sec.sealIn = sec.sealOut = true;
  sec.sealCompactIn = sec.sealCompactOut = compact;
  sec.sealRecvKey.fill(7);
  sec.sealSendKey.fill(7);
  nuvro::Md5Ctx md5;
  std::vector<std::uint8_t> body(data, data + size);
  nuvro::FrameView view;
  const bool ok = nuvro::frameOpen(sec, md5, body.data(), body.size(), view);
  check(ok != nuvro::frameHasError(sec));

  nuvro::FrameSecurity pair;
  pair.sealIn = pair.sealOut = true;
  pair.sealCompactIn = pair.sealCompactOut = compact;
  pair.sealRecvKey.fill(9);
  pair.sealSendKey.fill(9);
  std::vector<std::uint8_t> frame;
  check(nuvro::frameBuild(pair, md5, size > 0 ? data[0] : 0, data, size, frame));
  std::size_t head = 4;
  if (compact) {
    std::uint32_t L = 0;
    int count = 0;
    head = 0;
    while (nuvro::frameCompactPrefixStep(L, count, frame[head++]) > 0) {
    }
    check(L == frame.size() - head);
  }
  check(nuvro::frameOpen(pair, md5, frame.data() + head, frame.size() - head, view));
  check(view.n == size && (size == 0 || std::memcmp(view.payload, data, size) == 0));
}

// A compact length prefix read a byte at a time: one that is accepted is
// the one the sender writes for its length.
void readPrefix(const std::uint8_t* data, std::size_t size) {
  std::uint32_t L = 0;
  int count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const int more = nuvro::frameCompactPrefixStep(L, count, data[i]);
    if (more < 0) return;
    if (more > 0) continue;
    std::uint8_t again[nuvro::kFrameCompactPrefixMax];
    const std::size_t k = nuvro::frameCompactPrefixPut(again, L);
    check(k == i + 1 && std::memcmp(again, data, k) == 0);
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const Setting& s : kSettings) openUnder(s, data, size);
  openSealed(data, size, false);
  openSealed(data, size, true);
  readPrefix(data, size);
  return 0;
}
