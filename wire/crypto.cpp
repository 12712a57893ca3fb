#include "wire/crypto.h"

#include <algorithm>
#include <cstring>

#include <nettle/des.h>

namespace nuvro {

void md5Init(Md5Ctx& c) { md5_init(&c.ctx); }

void md5Update(Md5Ctx& c, const void* data, std::size_t n) {
  if (n > 0) md5_update(&c.ctx, n, static_cast<const std::uint8_t*>(data));
}

Md5Sum md5Final(Md5Ctx& c) {
  Md5Sum out;
  md5_digest(&c.ctx, out.size(), out.data());
  return out;
}

Md5Sum md5Digest(const void* data, std::size_t n) {
  Md5Ctx c;
  md5Init(c);
  md5Update(c, data, n);
  return md5Final(c);
}

int desCryptBuffer(std::uint8_t* buf, std::size_t length, std::string_view key, DesDir dir) {
  const std::size_t n = length % 65536;
  if (n % DES_BLOCK_SIZE != 0) return 0;
  if (n == 0) return 1;

  std::uint8_t k[DES_KEY_SIZE] = {};
  std::memcpy(k, key.data(), std::min<std::size_t>(key.size(), DES_KEY_SIZE));
  des_ctx ctx;
  // des_set_key reports weak keys but always builds the schedule; weak keys
  // (the empty key among them) must keep working, so the result is ignored.
  (void)des_set_key(&ctx, k);
  if (dir == DesDir::Encipher)
    des_encrypt(&ctx, n, buf, buf);
  else
    des_decrypt(&ctx, n, buf, buf);
  return 1;
}

}  // namespace nuvro
