// MD5 and DES as the peer links and the preferences file use them, and the
// SHA-256, HMAC, HKDF, X25519 and ChaCha20-Poly1305 of sealed links. Thin wrappers over
// Nettle: no cryptography is implemented here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nettle/md5.h>

namespace nuvro {

using Md5Sum = std::array<std::uint8_t, 16>;

// Incremental MD5 (RFC 1321): init, any number of updates, final.
struct Md5Ctx {
  md5_ctx ctx;
};
void md5Init(Md5Ctx& c);
void md5Update(Md5Ctx& c, const void* data, std::size_t n);
Md5Sum md5Final(Md5Ctx& c);  // also resets the context for reuse

// One-shot convenience.
Md5Sum md5Digest(const void* data, std::size_t n);

// Equal byte strings, in a time that depends on their lengths only (Nettle's
// memeql_sec), so the time of a refusal says nothing of how close a guess
// came.
bool secretsEqual(std::string_view a, std::string_view b);

enum class DesDir { Encipher, Decipher };

// DES-ECB in place over whole 8-byte blocks. The key is the first 8 bytes of
// `key`, zero-filled when shorter (an empty key is eight zero bytes); parity
// bits are ignored and weak keys are accepted, since peers use them.
// The length is taken modulo 65,536 (peers rely on this), so only the first
// (length mod 65,536) bytes are touched.
// Returns 1 on success, 0 when that length is not a multiple of 8.
int desCryptBuffer(std::uint8_t* buf, std::size_t length, std::string_view key, DesDir dir);

using Sha256Sum = std::array<std::uint8_t, 32>;
Sha256Sum sha256Digest(std::span<const std::uint8_t> data);
// HMAC-SHA256 (RFC 2104).
Sha256Sum hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// X25519 (RFC 7748) keys and shared secrets, 32 bytes each.
inline constexpr std::size_t kX25519Size = 32;
using X25519Key = std::array<std::uint8_t, kX25519Size>;
// A fresh key pair from the system's random source; false when it cannot.
bool x25519KeyPair(X25519Key& secret, X25519Key& publicKey);
// The secret shared with the owner of `peerPublic`. False when it is all
// zero: the peer sent a point of small order, which a genuine peer never does
// and which would make the "shared" secret known to anyone.
bool x25519Shared(const X25519Key& secret, const X25519Key& peerPublic, X25519Key& shared);

// HKDF-SHA256 (RFC 5869): extract with `salt`, expand with `info` into
// `out` (at most 255 × 32 bytes).
void hkdfSha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

inline constexpr std::size_t kSealKeySize = 32;
inline constexpr std::size_t kSealTagSize = 16;
using SealKey = std::array<std::uint8_t, kSealKeySize>;

// ChaCha20-Poly1305 (RFC 8439) in place over `text`, authenticating `ad`
// too, with the 96-bit nonce of four zero bytes and `counter` big-endian.
// Seal writes the tag; open checks it and returns false (text then holds
// garbage) when the text, the ad, the key or the counter differ.
void sealText(const SealKey& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
              std::span<std::uint8_t> text, std::uint8_t* tag);
bool openText(const SealKey& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
              std::span<std::uint8_t> text, const std::uint8_t* tag);

// Fills `out` from the system's random source (getrandom); false when it
// cannot.
bool randomBytes(std::span<std::uint8_t> out);

}  // namespace nuvro
