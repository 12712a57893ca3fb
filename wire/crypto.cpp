/*
 * Wraps the Nettle library and the kernel's random source in the primitives the transport uses:
 * MD5 and SHA-256 digests, HMAC and HKDF over SHA-256, single-key DES, X25519 key agreement,
 * ChaCha20-Poly1305 sealing, and comparisons that take the same time whatever bytes differ.
 * x25519KeyPair draws its secret from randomBytes. hkdfSha256 passes HMAC to Nettle's generic HKDF
 * through two adapters. sealText and openText share sealStart, so both ends must give the same
 * key, counter and associated data for a tag to check.
 */
#include "wire/crypto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nettle/chacha-poly1305.h>
#include <nettle/curve25519.h>
#include <nettle/des.h>
#include <nettle/hkdf.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <sys/random.h>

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

bool secretsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    // The same work as for equal lengths; only the length shows.
    (void)memeql_sec(a.data(), a.data(), a.size());
    return false;
  }
  // Two empty texts are equal without a call; memeql_sec returns non-zero when the bytes match.
  return a.empty() || memeql_sec(a.data(), b.data(), a.size()) != 0;
}

Md5Sum md5Digest(const void* data, std::size_t n) {
  Md5Ctx c;
  md5Init(c);
  md5Update(c, data, n);
  return md5Final(c);
}

int desCryptBuffer(std::uint8_t* buf, std::size_t length, std::string_view key, DesDir dir) {
  // Only the length modulo 65,536 counts: a length of 65,544 gives n = 8, so only the first block
  // is processed, and a remainder that is not whole 8-byte blocks returns 0 with the buffer
  // untouched.
  const std::size_t n = length % 65536;
  if (n % DES_BLOCK_SIZE != 0) return 0;
  if (n == 0) return 1;

  // The key is cut or zero-padded to 8 bytes: "abc" becomes those three bytes and five zeros.
  std::uint8_t k[DES_KEY_SIZE] = {};
  std::memcpy(k, key.data(), std::min<std::size_t>(key.size(), DES_KEY_SIZE));
  des_ctx ctx;
  // des_set_key reports weak keys but always builds the schedule; weak keys
  // (the empty key among them) must keep working, so the result is ignored.
  (void)des_set_key(&ctx, k);
  // Each 8-byte block is enciphered on its own with no chaining, in place.
  if (dir == DesDir::Encipher)
    des_encrypt(&ctx, n, buf, buf);
  else
    des_decrypt(&ctx, n, buf, buf);
  return 1;
}

namespace {

// Nettle's HKDF calls the MAC through these generic signatures.
void hmacUpdate(void* ctx, std::size_t n, const std::uint8_t* data) {
  hmac_sha256_update(static_cast<hmac_sha256_ctx*>(ctx), n, data);
}
void hmacDigest(void* ctx, std::size_t n, std::uint8_t* out) {
  hmac_sha256_digest(static_cast<hmac_sha256_ctx*>(ctx), n, out);
}

}  // namespace

Sha256Sum sha256Digest(std::span<const std::uint8_t> data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), data.data());
  Sha256Sum out;
  sha256_digest(&ctx, out.size(), out.data());
  return out;
}

Sha256Sum hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, key.size(), key.data());
  hmac_sha256_update(&ctx, data.size(), data.data());
  Sha256Sum out;
  hmac_sha256_digest(&ctx, out.size(), out.data());
  return out;
}

bool x25519KeyPair(X25519Key& secret, X25519Key& publicKey) {
  if (!randomBytes(secret)) return false;
  curve25519_mul_g(publicKey.data(), secret.data());  // clamps the scalar itself
  return true;
}

bool x25519Shared(const X25519Key& secret, const X25519Key& peerPublic, X25519Key& shared) {
  curve25519_mul(shared.data(), secret.data(), peerPublic.data());
  const X25519Key zero{};
  // An all-zero shared value, which a low-order peer key produces, is refused.
  return !memeql_sec(shared.data(), zero.data(), shared.size());
}

void hkdfSha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  hmac_sha256_ctx ctx;
  std::uint8_t prk[SHA256_DIGEST_SIZE];
  // Extract keys HMAC with the salt to turn the secret into a 32-byte pseudorandom key. The
  // context is then rekeyed with that key, because expand needs an HMAC keyed with it to stretch
  // info into out.size() bytes.
  hmac_sha256_set_key(&ctx, salt.size(), salt.data());
  hkdf_extract(&ctx, hmacUpdate, hmacDigest, SHA256_DIGEST_SIZE, secret.size(), secret.data(), prk);
  hmac_sha256_set_key(&ctx, sizeof prk, prk);
  hkdf_expand(&ctx, hmacUpdate, hmacDigest, SHA256_DIGEST_SIZE, info.size(), info.data(),
              out.size(), out.data());
}

namespace {

void sealStart(chacha_poly1305_ctx& ctx, const SealKey& key, std::uint64_t counter,
               std::span<const std::uint8_t> ad) {
  std::uint8_t nonce[CHACHA_POLY1305_NONCE_SIZE] = {};
  // The 12-byte nonce is four zero bytes, then the counter big-endian: counter 1 ends in 00 00 00
  // 01. A key must never seal twice under one counter.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  chacha_poly1305_set_key(&ctx, key.data());
  chacha_poly1305_set_nonce(&ctx, nonce);
  // Associated data goes in before any text, as Poly1305 requires.
  chacha_poly1305_update(&ctx, ad.size(), ad.data());
}

}  // namespace

void sealText(const SealKey& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
              std::span<std::uint8_t> text, std::uint8_t* tag) {
  chacha_poly1305_ctx ctx;
  sealStart(ctx, key, counter, ad);
  chacha_poly1305_encrypt(&ctx, text.size(), text.data(), text.data());
  chacha_poly1305_digest(&ctx, kSealTagSize, tag);
}

bool openText(const SealKey& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
              std::span<std::uint8_t> text, const std::uint8_t* tag) {
  chacha_poly1305_ctx ctx;
  sealStart(ctx, key, counter, ad);
  // The text is deciphered in place before the tag is checked, so on false the caller must discard
  // it.
  chacha_poly1305_decrypt(&ctx, text.size(), text.data(), text.data());
  std::uint8_t want[kSealTagSize];
  chacha_poly1305_digest(&ctx, kSealTagSize, want);
  // The tag is compared in constant time.
  return memeql_sec(want, tag, kSealTagSize) != 0;
}

bool randomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues from where it stopped;
    // EINTR is retried and any other error fails.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace nuvro
