// MD5 and DES as the peer links and the preferences file use them.
// Thin wrappers over Nettle: no cryptography is implemented here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

enum class DesDir { Encipher, Decipher };

// DES-ECB in place over whole 8-byte blocks. The key is the first 8 bytes of
// `key`, zero-filled when shorter (an empty key is eight zero bytes); parity
// bits are ignored and weak keys are accepted, since peers use them.
// The length is taken modulo 65,536 (peers rely on this), so only the first
// (length mod 65,536) bytes are touched.
// Returns 1 on success, 0 when that length is not a multiple of 8.
int desCryptBuffer(std::uint8_t* buf, std::size_t length, std::string_view key, DesDir dir);

}  // namespace nuvro
