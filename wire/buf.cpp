#include "wire/buf.h"

#include <algorithm>
#include <cstring>

namespace nuvro {

void bufPutByte(ByteVec& b, std::uint8_t v) { b.push_back(v); }

void bufPutInt16(ByteVec& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void bufPutInt32(ByteVec& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 24));
  b.push_back(static_cast<std::uint8_t>(v >> 16));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void bufPutString(ByteVec& b, std::string_view text) {
  // A zero inside the text would end it on the wire and turn the rest into
  // bogus fields, so the text stops there.
  text = text.substr(0, text.find('\0'));
  bufPutBytes(b, text.data(), text.size());
  b.push_back(0);
}

void bufPutStringMax(ByteVec& b, std::string_view text, std::size_t max) {
  const std::size_t room = max > 0 ? max - 1 : 0;
  bufPutString(b, text.substr(0, std::min(room, text.find('\0'))));
}

void bufPutBytes(ByteVec& b, const void* data, std::size_t n) {
  if (n == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  b.insert(b.end(), p, p + n);
}

std::size_t bufRemaining(const BufReader& r) { return r.ok ? r.size - r.pos : 0; }

namespace {

// The n bytes at the position, advancing past them; null (and the reader
// failed and emptied) when they are not all there.
const std::uint8_t* take(BufReader& r, std::size_t n) {
  if (!r.ok || r.size - r.pos < n) {
    r.ok = false;
    r.pos = r.size;
    return nullptr;
  }
  const std::uint8_t* p = r.data + r.pos;
  r.pos += n;
  return p;
}

}  // namespace

std::uint8_t bufGetByte(BufReader& r) {
  const std::uint8_t* p = take(r, 1);
  return p ? p[0] : 0;
}

std::uint16_t bufGetInt16(BufReader& r) {
  const std::uint8_t* p = take(r, 2);
  if (!p) return 0;
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t bufGetInt32(BufReader& r) {
  const std::uint8_t* p = take(r, 4);
  if (!p) return 0;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::string bufGetString(BufReader& r) {
  const std::size_t left = bufRemaining(r);
  const void* zero = left > 0 ? std::memchr(r.data + r.pos, 0, left) : nullptr;
  if (!zero) {
    take(r, left + 1);  // fails: the text runs past the end
    return {};
  }
  const std::size_t len = static_cast<const std::uint8_t*>(zero) - (r.data + r.pos);
  const std::uint8_t* p = take(r, len + 1);
  return std::string(reinterpret_cast<const char*>(p), len);
}

std::string bufGetStringMax(BufReader& r, std::size_t max) {
  const std::size_t left = bufRemaining(r);
  // Only max + 1 bytes need looking at: a longer text is refused anyway.
  const void* zero = left > 0 ? std::memchr(r.data + r.pos, 0, std::min(left, max + 1)) : nullptr;
  if (!zero) {
    take(r, left + 1);  // fails: too long, or runs past the end
    return {};
  }
  const std::size_t len = static_cast<const std::uint8_t*>(zero) - (r.data + r.pos);
  const std::uint8_t* p = take(r, len + 1);
  return std::string(reinterpret_cast<const char*>(p), len);
}

bool bufGetBytes(BufReader& r, void* out, std::size_t n) {
  const std::uint8_t* p = take(r, n);
  if (n == 0) return r.ok;
  if (p)
    std::memcpy(out, p, n);
  else
    std::memset(out, 0, n);
  return r.ok;
}

std::span<const std::uint8_t> bufGetSpan(BufReader& r, std::size_t n) {
  const std::uint8_t* p = take(r, n);
  if (!p) return {};
  return {p, n};
}

}  // namespace nuvro
