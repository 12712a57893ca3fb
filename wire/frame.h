// PeerFrame: the one frame format of every peer link.
//
//   L (4) | type (1) | digest flag (1) | cipher flag (1) | [digest (16)] |
//   n (4) | payload (n) | p zero bytes, p = 8 - n mod 8 (1..8)
//
// All integers big-endian; L counts the bytes after itself. The digest is MD5
// over the plain payload followed by the 16-byte key field. The cipher is
// DES-ECB under the first 8 key bytes over payload and padding, but only over
// the first (n + p) mod 65,536 of those bytes: peers encipher that way, so
// from a padded length of 65,536 on part of the payload travels in plain.
//
// A sealed direction (an upgrade two NuvroApp peers agree on) replaces both:
//
//   L (4) | type (1) | 0 (1) | 2 (1) | payload (L - 19), enciphered | tag (16)
//
// ChaCha20-Poly1305 under the direction's key, the frame's number in that
// direction (0, 1, ...) as the nonce, the seven header bytes as associated
// data (n is not sent: L gives it): a frame that is changed, repeated,
// dropped or reordered does not open, and an unsealed frame is refused once
// sealing is on.
//
// Compact sealed frames (when both peers agreed on them) spend 17 bytes
// plus the length prefix instead of 23 on a frame, which is most of a
// small screen update:
//
//   L (1..5) | type (1), enciphered | payload (L - 17), enciphered | tag (16)
//
// L in groups of seven bits, most significant first, the high bit set on
// every byte but the last and no empty leading group; the prefix bytes are
// the associated data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "wire/crypto.h"

namespace nuvro {

inline constexpr std::size_t kFrameKeySize = 16;
// Key text stored zero-filled to 16 bytes, plus a terminating zero.
using FrameKey = std::array<char, kFrameKeySize + 1>;

// Stores at most 16 bytes of `text` (up to its first zero), zero-filled.
void frameSetKey(FrameKey& field, std::string_view text);

inline constexpr FrameKey frameDefaultKey() { return {'m', 'i', 'r', 't', 'h'}; }

// Per-connection frame settings and the receive error flags. Any error flag
// stops all further receiving on the connection; `lost` lets the disconnect
// sweep close it.
struct FrameSecurity {
  bool addDigestOut = true;
  bool cipherOut = true;
  bool requireDigestIn = true;
  bool requireCipherIn = true;
  FrameKey sendKey = frameDefaultKey();
  FrameKey recvKey = frameDefaultKey();

  // Sealing, per direction; once on it stays on for the connection.
  bool sealOut = false;
  bool sealIn = false;
  bool sealCompactOut = false;  // sealed frames in the compact layout
  bool sealCompactIn = false;
  SealKey sealSendKey{};
  SealKey sealRecvKey{};
  std::uint64_t sealSent = 0;      // frames sealed so far: the next nonce
  std::uint64_t sealReceived = 0;  // frames opened so far: the nonce expected

  bool digestMissing = false;
  bool cipherMissing = false;
  bool digestMismatch = false;
  bool frameTooLong = false;
  bool encipherFailed = false;
  bool decipherFailed = false;
  bool frameMalformed = false;  // fields do not fit in the received body
  bool sealFailed = false;      // sealing is on and a frame did not open
  bool lost = false;
};

bool frameHasError(const FrameSecurity& sec);

// Fixed part of L: type, two flags and n.
inline constexpr std::size_t kFrameHeaderSize = 7;
inline constexpr std::size_t kFrameDigestSize = 16;
inline constexpr std::uint8_t kFrameSealedFlag = 2;  // the cipher flag of a sealed frame

// Payload plus its padding: n - n mod 8 + 8.
inline constexpr std::uint64_t framePaddedSize(std::uint64_t n) { return n - n % 8 + 8; }

// Builds the whole frame (length field included) into `out`, replacing its
// contents, with the digest and cipher chosen by `sec`. On an encipher
// failure sets encipherFailed and lost. A payload too large for the 32-bit
// length field is refused without touching the flags. `md5` is scratch.
bool frameBuild(FrameSecurity& sec, Md5Ctx& md5, std::uint8_t type, const std::uint8_t* payload,
                std::size_t n, std::vector<std::uint8_t>& out);

// The length prefix of a compact sealed frame.
inline constexpr std::size_t kFrameCompactPrefixMax = 5;
// Writes the prefix for L into out (room for kFrameCompactPrefixMax bytes);
// returns its size.
std::size_t frameCompactPrefixPut(std::uint8_t* out, std::uint32_t L);
// Reads one byte of a prefix into L (0 before the first byte): 1 when more
// follow, 0 when L is complete, -1 for a prefix that is not minimal or does
// not fit 32 bits. `count` counts the bytes read so far.
int frameCompactPrefixStep(std::uint32_t& L, int& count, std::uint8_t byte);

struct FrameView {
  std::uint8_t type = 0;
  const std::uint8_t* payload = nullptr;  // points into the opened body
  std::size_t n = 0;
};

// Opens a received body (the L bytes after the length field), deciphering it
// in place and checking its digest. On failure sets exactly one error flag and
// lost, and returns false.
bool frameOpen(FrameSecurity& sec, Md5Ctx& md5, std::uint8_t* body, std::size_t L, FrameView& out);

}  // namespace nuvro
