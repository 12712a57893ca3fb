/*
 * Carries out both sides of the protected log-in over one DeskExchange per link. The host marks
 * its challenge with deskExchangeMark. The viewer answers a marked challenge with deskViewerProof.
 * The host reads that answer with deskViewerProofRead and tests accounts against it with
 * deskViewerProofMatches. Both sides then compute deskHostProof, check the options byte and derive
 * the sealing keys. Each key is HKDF output salted with a length-prefixed SHA-256 transcript of
 * texts stored in the DeskExchange, so every text a derivation covers must already be stored in it
 * exactly as it travelled.
 */
#include "desk/exchange.h"

#include <algorithm>
#include <initializer_list>

namespace nuvro {

namespace {

// One offer byte travels as two hex digits.
constexpr std::size_t kOfferHex = 2;
// The public key in hex, two digits per key byte.
constexpr std::size_t kKeyHex = 2 * kX25519Size;
// The echo is the first 8 bytes of the challenge's SHA-256, so 16 hex digits on the wire.
constexpr std::size_t kEchoBytes = 8;
// The account MAC is cut to 16 bytes, so 32 hex digits.
constexpr std::size_t kMacBytes = 16;
// " NVL2:" offer ":" key
constexpr std::size_t kMarkSize = kDeskMarkTag.size() + kOfferHex + 1 + kKeyHex;

// Views the characters as bytes without copying them, for hashing and as HKDF info.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Lowercase, high nibble first: the byte 0x3a becomes "3a".
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // one spelling only: a changed letter case is a changed text
}

// The text must be exactly twice out's size; any other digit fails, though bytes before it may
// already be written. "0aff" gives {0x0a, 0xff}.
bool unhex(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != 2 * out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hexDigit(text[2 * i]);
    const int lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// SHA-256 over the parts, each with its length first, so that no two
// different sequences of parts hash alike.
Sha256Sum transcript(std::initializer_list<std::span<const std::uint8_t>> parts) {
  ByteVec all;
  for (const auto& part : parts) {
    bufPutInt32(all, static_cast<std::uint32_t>(part.size()));
    bufPutBytes(all, part.data(), part.size());
  }
  return sha256Digest(all);
}

// The same secret and salt under different info labels give unrelated keys, which is how the
// proofs and the two link directions get separate keys.
SealKey derive(std::span<const std::uint8_t> secret, const Sha256Sum& salt, std::string_view info) {
  SealKey k;
  hkdfSha256(secret, salt, bytesOf(info), k);
  return k;
}

// HMAC of the account under `key`, its first 16 bytes in hexadecimal.
std::string accountMac(const SealKey& key, std::string_view name, const SharedPassword& pw) {
  ByteVec data;
  // The name goes with its length first so the boundary with the password is fixed: name "ab" with
  // password "c" and name "a" with "bc" hash differently.
  bufPutInt32(data, static_cast<std::uint32_t>(name.size()));
  bufPutBytes(data, name.data(), name.size());
  bufPutBytes(data, pw.data(), pw.size());
  const Sha256Sum mac = hmacSha256(key, data);
  return hex({mac.data(), kMacBytes});
}

std::string echoOf(std::string_view challenge) {
  const Sha256Sum h = sha256Digest(bytesOf(challenge));
  return hex({h.data(), kEchoBytes});
}

// The proof up to its echo: "NVL2:" offer ":" key.
std::size_t proofHeaderSize() { return kDeskProofTag.size() + kOfferHex + 1 + kKeyHex; }

// The salt covers the host challenge and only the proof's header (tag, offer, key), not its echo
// or MAC, because the MAC is made under this key. Host and viewer get the same key from their own
// copies of the texts.
SealKey viewerProofKey(const DeskExchange& x) {
  const std::string_view header = std::string_view(x.viewerProof).substr(0, proofHeaderSize());
  return derive(x.shared, transcript({bytesOf(x.hostChallenge), bytesOf(header)}),
                "nuvroapp desktop log-in: viewer proof");
}

}  // namespace

std::string deskExchangeMark(DeskExchange& x, std::uint8_t offer) {
  // On failure nothing is marked, so the host falls back to the plain log-in. The shared secret is
  // only made later, when the viewer's key arrives.
  if (!x25519KeyPair(x.secret, x.ownPublic)) return {};
  x.marked = true;
  x.ownOffer = offer;
  return std::string(kDeskMarkTag) + hex({&offer, 1}) + ":" + hex(x.ownPublic);
}

bool deskMarkRead(std::string_view challenge, std::uint8_t& offer, X25519Key& hostPublic) {
  if (challenge.size() < kMarkSize) return false;
  // The mark must be the last kMarkSize characters, so the challenge text before it may have any
  // length.
  const std::string_view mark = challenge.substr(challenge.size() - kMarkSize);
  if (!mark.starts_with(kDeskMarkTag)) return false;
  const std::string_view fields = mark.substr(kDeskMarkTag.size());
  return fields[kOfferHex] == ':' && unhex(fields.substr(0, kOfferHex), {&offer, 1}) &&
         unhex(fields.substr(kOfferHex + 1), hostPublic);
}

std::string_view deskMarkCut(std::string_view challenge) {
  std::uint8_t offer = 0;
  X25519Key key{};
  // Cuts only when a whole mark reads, by the same test that deskMarkRead applies.
  return deskMarkRead(challenge, offer, key) ? challenge.substr(0, challenge.size() - kMarkSize)
                                             : challenge;
}

std::optional<std::string> deskViewerProof(DeskExchange& x, std::string_view hostChallenge,
                                           std::uint8_t offer, std::string_view name,
                                           const SharedPassword& pw) {
  std::uint8_t hostOffer = 0;
  X25519Key hostPublic{};
  if (!deskMarkRead(hostChallenge, hostOffer, hostPublic)) return std::nullopt;
  // Builds everything in a fresh exchange so that x stays untouched on every failure and is
  // replaced only on success.
  DeskExchange fresh;
  if (!x25519KeyPair(fresh.secret, fresh.ownPublic) ||
      !x25519Shared(fresh.secret, hostPublic, fresh.shared))
    return std::nullopt;
  fresh.marked = fresh.active = true;
  fresh.ownOffer = offer;
  fresh.peerOffer = hostOffer;
  fresh.peerPublic = hostPublic;
  fresh.hostChallenge = std::string(hostChallenge);
  // The header comes first: viewerProofKey reads this prefix of viewerProof to make the key for
  // the MAC appended next.
  fresh.viewerProof = std::string(kDeskProofTag) + hex({&offer, 1}) + ":" + hex(fresh.ownPublic);
  const std::string mac = accountMac(viewerProofKey(fresh), name, pw);
  fresh.viewerProof += ":" + echoOf(hostChallenge) + ":" + mac;
  x = std::move(fresh);
  return x.viewerProof;
}

DeskProofForm deskViewerProofRead(DeskExchange& x, std::string_view proof) {
  // kPlain when our challenge carried no mark or the tag is missing, so the proof is handled the
  // plain way.
  if (!x.marked || !proof.starts_with(kDeskProofTag)) return DeskProofForm::kPlain;
  // "NVL2:" offer ":" key ":" echo ":" mac
  const std::size_t header = proofHeaderSize();
  // Header, ':', 16 echo digits, ':', 32 MAC digits.
  const std::size_t whole = header + 1 + 2 * kEchoBytes + 1 + 2 * kMacBytes;
  std::uint8_t offer = 0;
  X25519Key key{};
  const std::string_view fields = proof.substr(kDeskProofTag.size());
  // The size check comes first, which keeps every index after it inside the proof.
  if (proof.size() != whole || fields[kOfferHex] != ':' || proof[header] != ':' ||
      proof[header + 1 + 2 * kEchoBytes] != ':' ||
      !unhex(fields.substr(0, kOfferHex), {&offer, 1}) ||
      !unhex(fields.substr(kOfferHex + 1, kKeyHex), key))
    return DeskProofForm::kChanged;
  // A wrong echo means the viewer answered a different challenge than ours; this tells tampering
  // apart from a wrong password.
  if (proof.substr(header + 1, 2 * kEchoBytes) != echoOf(x.hostChallenge))
    return DeskProofForm::kChanged;
  if (!x25519Shared(x.secret, key, x.shared)) return DeskProofForm::kChanged;
  // The peer's fields are set only after every check has passed.
  x.peerOffer = offer;
  x.peerPublic = key;
  // Kept verbatim: the MAC check and every later transcript hash it as received.
  x.viewerProof = std::string(proof);
  return DeskProofForm::kReady;
}

bool deskViewerProofMatches(const DeskExchange& x, std::string_view name,
                            const SharedPassword& pw) {
  // The MAC is the last 32 characters, compared against one recomputed for each candidate account.
  if (x.viewerProof.size() < 2 * kMacBytes) return false;
  const std::string_view mac =
      std::string_view(x.viewerProof).substr(x.viewerProof.size() - 2 * kMacBytes);
  return secretsEqual(accountMac(viewerProofKey(x), name, pw), mac);
}

std::string deskHostProof(const DeskExchange& x, std::string_view name, const SharedPassword& pw) {
  // The salt adds the whole viewer proof and viewerChallenge, so this key differs from the
  // viewer's proof key. viewerChallenge must be stored before the call.
  const SealKey key = derive(
      x.shared,
      transcript({bytesOf(x.hostChallenge), bytesOf(x.viewerProof), bytesOf(x.viewerChallenge)}),
      "nuvroapp desktop log-in: host proof");
  return accountMac(key, name, pw);
}

bool deskOptionsConfirm(const DeskExchange& x, BufReader rest) {
  // The deferred byte, then the upgrades.
  if (bufRemaining(rest) < 2) return false;
  bufGetByte(rest);
  return bufGetByte(rest) == x.peerOffer;
}

DeskSealKeys deskExchangeSealKeys(const DeskExchange& x, const SharedPassword& pw) {
  // The secret is the X25519 shared key followed by the password, so recovering either alone is
  // not enough.
  ByteVec secret(x.shared.begin(), x.shared.end());
  secret.insert(secret.end(), pw.begin(), pw.end());
  const Sha256Sum salt =
      transcript({bytesOf(x.hostChallenge), bytesOf(x.viewerProof), bytesOf(x.viewerChallenge),
                  bytesOf(x.hostProof), x.hostOptions, x.viewerOptions});
  DeskSealKeys k;
  k.hostToViewer = derive(secret, salt, "nuvroapp desktop link: host to viewer");
  k.viewerToHost = derive(secret, salt, "nuvroapp desktop link: viewer to host");
  return k;
}

}  // namespace nuvro
