/*
 * Builds and opens peer frames in three layouts, chosen per direction by FrameSecurity: the
 * classic one with an optional keyed MD5 digest and DES, the sealed one, and the compact sealed
 * one. frameBuild picks the layout from sealOut and sealCompactOut. frameOpen picks it from sealIn
 * and then sealCompactIn. The sealed paths take their nonce from sealSent or sealReceived and
 * advance it once per frame, so frames must be opened in the order they were built. Every receive
 * failure goes through fail, which sets one error flag and lost; the Md5Ctx is only scratch.
 */
#include "wire/frame.h"

#include <nettle/memops.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace nuvro {

namespace {

// The DES key is the first 8 bytes of the 16-byte key field.
std::string_view desKey(const FrameKey& key) { return {key.data(), 8}; }

// The digest of the classic layout is MD5 over the plain payload, then all 16 key bytes with their
// zero fill, but not the terminator.
Md5Sum keyedDigest(Md5Ctx& md5, const std::uint8_t* payload, std::size_t n, const FrameKey& key) {
  md5Init(md5);
  md5Update(md5, payload, n);
  md5Update(md5, key.data(), kFrameKeySize);
  return md5Final(md5);
}

void putInt32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t getInt32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Sets the chosen error flag and lost through a member pointer; returning false lets each check
// end in return fail(...).
bool fail(FrameSecurity& sec, bool FrameSecurity::*flag) {
  sec.*flag = true;
  sec.lost = true;
  return false;
}

}  // namespace

// Example: L = 300 needs k = 2 groups, since 300 >> 14 is 0. They are written as 0x82 (group 2
// with the high bit) and then 0x2C (group 44). Five groups cover all 32 bits.
std::size_t frameCompactPrefixPut(std::uint8_t* out, std::uint32_t L) {
  std::size_t k = 1;
  while (k < kFrameCompactPrefixMax && (L >> (7 * k)) != 0) ++k;
  for (std::size_t i = 0; i < k; ++i) {
    const auto group = static_cast<std::uint8_t>((L >> (7 * (k - 1 - i))) & 0x7F);
    out[i] = static_cast<std::uint8_t>(group | (i + 1 < k ? 0x80 : 0));
  }
  return k;
}

// Feeding 0x82 gives L = 2 and returns 1; feeding 0x2C then gives L = 2 << 7 | 44 = 300 and
// returns 0. The shift guard refuses a byte that would push bits past 32, and a fifth byte with
// its high bit set returns -1.
int frameCompactPrefixStep(std::uint32_t& L, int& count, std::uint8_t byte) {
  // A leading empty group would let one length be written two ways.
  if (count == 0 && byte == 0x80) return -1;
  if (L > (std::numeric_limits<std::uint32_t>::max() >> 7)) return -1;
  L = (L << 7) | (byte & 0x7Fu);
  ++count;
  if ((byte & 0x80) == 0) return 0;
  return count < static_cast<int>(kFrameCompactPrefixMax) ? 1 : -1;
}

void frameSetKey(FrameKey& field, std::string_view text) {
  field.fill(0);
  // find returns npos when there is no zero, so at most 16 bytes are kept; the 17th byte stays
  // zero as the terminator.
  text = text.substr(0, std::min(kFrameKeySize, text.find('\0')));
  std::copy(text.begin(), text.end(), field.begin());
}

// lost is not tested here: it only marks the connection for closing.
bool frameHasError(const FrameSecurity& sec) {
  return sec.digestMissing || sec.cipherMissing || sec.digestMismatch || sec.frameTooLong ||
         sec.encipherFailed || sec.decipherFailed || sec.frameMalformed || sec.sealFailed;
}

namespace {

constexpr std::size_t kSealedFields = 3;                  // type and the two flags
constexpr std::size_t kSealedHeader = 4 + kSealedFields;  // with L: the ad

bool sealedBuild(FrameSecurity& sec, std::uint8_t type, const std::uint8_t* payload, std::size_t n,
                 std::vector<std::uint8_t>& out) {
  // Example: n = 10 gives L = 3 + 10 + 16 = 29, in a 33-byte frame. A length past 32 bits returns
  // false before the counter moves.
  const std::uint64_t length = std::uint64_t{kSealedFields} + n + kSealTagSize;
  if (length > std::numeric_limits<std::uint32_t>::max()) return false;
  out.resize(4 + static_cast<std::size_t>(length));
  std::uint8_t* p = out.data();
  putInt32(p, static_cast<std::uint32_t>(length));
  p[4] = type;
  p[5] = 0;
  p[6] = kFrameSealedFlag;
  if (n > 0) std::memcpy(p + kSealedHeader, payload, n);
  // The seven bytes of L, type and flags are the associated data; only the payload is enciphered,
  // with the tag right after it. sealSent++ uses the current number and then advances it.
  sealText(sec.sealSendKey, sec.sealSent++, {p, kSealedHeader}, {p + kSealedHeader, n},
           p + kSealedHeader + n);
  return true;
}

bool compactBuild(FrameSecurity& sec, std::uint8_t type, const std::uint8_t* payload, std::size_t n,
                  std::vector<std::uint8_t>& out) {
  const std::uint64_t length = 1 + std::uint64_t{n} + kSealTagSize;
  if (length > std::numeric_limits<std::uint32_t>::max()) return false;
  std::uint8_t prefix[kFrameCompactPrefixMax];
  const std::size_t k = frameCompactPrefixPut(prefix, static_cast<std::uint32_t>(length));
  out.resize(k + static_cast<std::size_t>(length));
  std::uint8_t* p = out.data();
  std::memcpy(p, prefix, k);
  p[k] = type;
  if (n > 0) std::memcpy(p + k + 1, payload, n);
  // Here the type byte is enciphered along with the payload, and only the prefix bytes are
  // associated data.
  sealText(sec.sealSendKey, sec.sealSent++, {p, k}, {p + k, n + 1}, p + k + 1 + n);
  return true;
}

bool compactOpen(FrameSecurity& sec, std::uint8_t* body, std::size_t L, FrameView& out) {
  if (L < 1 + kSealTagSize || L > std::numeric_limits<std::uint32_t>::max())
    return fail(sec, &FrameSecurity::frameMalformed);
  std::uint8_t ad[kFrameCompactPrefixMax];
  // The associated data is rebuilt from L; it equals the prefix the sender wrote, because
  // frameCompactPrefixPut writes a single form for each length.
  const std::size_t k = frameCompactPrefixPut(ad, static_cast<std::uint32_t>(L));
  const std::size_t text = L - kSealTagSize;
  if (!openText(sec.sealRecvKey, sec.sealReceived, {ad, k}, {body, text}, body + text))
    return fail(sec, &FrameSecurity::sealFailed);
  // The counter advances only after a frame opens, so a frame that is dropped, repeated or
  // reordered is checked against the wrong number and fails.
  ++sec.sealReceived;
  out.type = body[0];
  out.payload = body + 1;
  out.n = text - 1;
  return true;
}

bool sealedOpen(FrameSecurity& sec, std::uint8_t* body, std::size_t L, FrameView& out) {
  if (sec.sealCompactIn) return compactOpen(sec, body, L, out);
  // Flags other than 0 and kFrameSealedFlag mean an unsealed or altered frame, which is refused
  // once sealing is on.
  if (body[1] != 0 || body[2] != kFrameSealedFlag) return fail(sec, &FrameSecurity::sealFailed);
  if (L < kSealedFields + kSealTagSize) return fail(sec, &FrameSecurity::frameMalformed);
  // Example: L = 29 leaves n = 29 - 3 - 16 = 10 payload bytes.
  const std::size_t n = L - kSealedFields - kSealTagSize;
  std::uint8_t ad[kSealedHeader];
  putInt32(ad, static_cast<std::uint32_t>(L));
  std::memcpy(ad + 4, body, kSealedFields);
  std::uint8_t* payload = body + kSealedFields;
  if (!openText(sec.sealRecvKey, sec.sealReceived, ad, {payload, n}, payload + n))
    return fail(sec, &FrameSecurity::sealFailed);
  ++sec.sealReceived;
  out.type = body[0];
  out.payload = payload;
  out.n = n;
  return true;
}

}  // namespace

bool frameBuild(FrameSecurity& sec, Md5Ctx& md5, std::uint8_t type, const std::uint8_t* payload,
                std::size_t n, std::vector<std::uint8_t>& out) {
  // Cleared first, so every false return below leaves out empty.
  out.clear();
  if (sec.sealOut && sec.sealCompactOut) return compactBuild(sec, type, payload, n, out);
  if (sec.sealOut) return sealedBuild(sec, type, payload, n, out);
  const std::size_t digestSize = sec.addDigestOut ? kFrameDigestSize : 0;
  // Example: n = 5 pads to 8 and n = 8 pads to 16. With the digest, n = 5 gives L = 7 + 16 + 8 =
  // 31 and a 35-byte frame.
  const std::uint64_t padded = framePaddedSize(n);
  const std::uint64_t length = kFrameHeaderSize + digestSize + padded;
  if (n > std::numeric_limits<std::uint32_t>::max() ||
      length > std::numeric_limits<std::uint32_t>::max())
    return false;

  out.resize(4 + static_cast<std::size_t>(length), 0);  // padding stays zero
  std::uint8_t* p = out.data();
  putInt32(p, static_cast<std::uint32_t>(length));
  p[4] = type;
  p[5] = sec.addDigestOut ? 1 : 0;
  p[6] = sec.cipherOut ? 1 : 0;
  p += 7;
  if (sec.addDigestOut) {
    const Md5Sum d = keyedDigest(md5, payload, n, sec.sendKey);
    std::memcpy(p, d.data(), d.size());
    p += d.size();
  }
  putInt32(p, static_cast<std::uint32_t>(n));
  p += 4;
  if (n > 0) std::memcpy(p, payload, n);

  // The digest above covers the plain payload; DES then runs in place over payload and padding.
  if (sec.cipherOut &&
      !desCryptBuffer(p, static_cast<std::size_t>(padded), desKey(sec.sendKey), DesDir::Encipher)) {
    out.clear();
    return fail(sec, &FrameSecurity::encipherFailed);
  }
  return true;
}

bool frameOpen(FrameSecurity& sec, Md5Ctx& md5, std::uint8_t* body, std::size_t L, FrameView& out) {
  // Three bytes, the type and two flags, are the least any layout reads before its own length
  // checks.
  if (L < 3) return fail(sec, &FrameSecurity::frameMalformed);
  if (sec.sealIn) return sealedOpen(sec, body, L, out);
  const std::uint8_t type = body[0];
  const std::uint8_t digestFlag = body[1];
  const std::uint8_t cipherFlag = body[2];

  // Only 0 and 1 are flags. Any other value would pass the "required" tests
  // below and still skip the check itself, so it counts as a failed check.
  if (digestFlag > 1) return fail(sec, &FrameSecurity::digestMismatch);
  if (cipherFlag > 1) return fail(sec, &FrameSecurity::decipherFailed);
  if (sec.requireDigestIn && digestFlag == 0) return fail(sec, &FrameSecurity::digestMissing);
  if (sec.requireCipherIn && cipherFlag == 0) return fail(sec, &FrameSecurity::cipherMissing);

  // Every field, the padding included, must lie inside the body before it is
  // read, deciphered or digested. 64-bit sums: n is a 32-bit wire value.
  const std::size_t digestSize = digestFlag ? kFrameDigestSize : 0;
  const std::size_t header = kFrameHeaderSize + digestSize;
  if (L < header) return fail(sec, &FrameSecurity::frameMalformed);
  const std::uint8_t* digest = body + 3;
  const std::uint32_t n = getInt32(body + 3 + digestSize);
  const std::uint64_t padded = framePaddedSize(n);
  // Example: with a digest, header is 23, and n = 5 needs 8 padded bytes, so L must be at least
  // 31.
  if (padded > std::uint64_t{L} - header) return fail(sec, &FrameSecurity::frameMalformed);
  std::uint8_t* payload = body + header;

  // Deciphered before the digest is checked, since the digest covers the plain payload.
  if (cipherFlag && !desCryptBuffer(payload, static_cast<std::size_t>(padded), desKey(sec.recvKey),
                                    DesDir::Decipher))
    return fail(sec, &FrameSecurity::decipherFailed);

  if (digestFlag) {
    const Md5Sum d = keyedDigest(md5, payload, n, sec.recvKey);
    // memeql_sec takes the same time wherever the bytes differ.
    if (!memeql_sec(d.data(), digest, d.size())) return fail(sec, &FrameSecurity::digestMismatch);
  }

  out.type = type;
  out.payload = payload;
  out.n = n;
  return true;
}

}  // namespace nuvro
