// Byte-buffer helpers for every wire payload: big-endian integers and
// NUL-terminated single-byte texts without a length prefix.
//
// Writers append to a growable vector, so they cannot overflow; the vector's
// size is the running position. Readers walk a BufReader and are
// bounds-checked: a read that does not fit marks the reader failed, returns
// 0 (or an empty text) and consumes the rest, and every later read fails too.
// A handler can therefore read a whole message and test `ok` once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvro {

using ByteVec = std::vector<std::uint8_t>;

void bufPutByte(ByteVec& b, std::uint8_t v);
void bufPutInt16(ByteVec& b, std::uint16_t v);
void bufPutInt32(ByteVec& b, std::uint32_t v);
// The text up to its first zero (if any), then a terminating zero.
void bufPutString(ByteVec& b, std::string_view text);
// As bufPutString, with the text cut to max - 1 characters. A max of 0 leaves
// no room for characters and writes the terminating zero alone.
void bufPutStringMax(ByteVec& b, std::string_view text, std::size_t max);
void bufPutBytes(ByteVec& b, const void* data, std::size_t n);

struct BufReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  bool ok = true;
};

inline BufReader bufReader(const void* data, std::size_t size) {
  return BufReader{static_cast<const std::uint8_t*>(data), size, 0, true};
}
inline BufReader bufReader(std::span<const std::uint8_t> bytes) {
  return bufReader(bytes.data(), bytes.size());
}

// Bytes left to read; 0 once a read has failed, so "read optional trailing
// fields while bytes remain" loops always end.
std::size_t bufRemaining(const BufReader& r);

std::uint8_t bufGetByte(BufReader& r);
std::uint16_t bufGetInt16(BufReader& r);
std::uint32_t bufGetInt32(BufReader& r);
// Reads up to and including the terminating zero and returns the text
// without it. A text whose zero is missing is a short buffer.
std::string bufGetString(BufReader& r);
// As bufGetString, but a text longer than `max` characters fails the reader
// (the message is malformed), so no peer can make a receiver hold more.
std::string bufGetStringMax(BufReader& r, std::size_t max);
// Copies n bytes to `out`; on failure `out` is zero-filled and false returned.
bool bufGetBytes(BufReader& r, void* out, std::size_t n);
// The next n bytes in place (no copy); empty on failure.
std::span<const std::uint8_t> bufGetSpan(BufReader& r, std::size_t n);

}  // namespace nuvro
