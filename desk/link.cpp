#include "desk/link.h"

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "desk/desk_protocol.h"

namespace nuvro {

std::uint8_t deskUpgradesOffered(const PrefsStore* prefs, bool relayed) {
  if (prefs != nullptr && prefsInt(*prefs, pref::kDeskUpgrades) <= 0) return 0;
  return relayed ? kDeskUpgradesBuilt & ~kDeskUpgradeSealedLink : kDeskUpgradesBuilt;
}

std::uint8_t deskUpgradesChoose(const PrefsStore* prefs, bool relayed, DeskSealNonce& sealNonce) {
  std::uint8_t offered = deskUpgradesOffered(prefs, relayed);
  if ((offered & kDeskUpgradeSealedLink) && !randomBytes(sealNonce))
    offered &= static_cast<std::uint8_t>(~kDeskUpgradeSealedLink);
  return offered;
}

ByteVec deskOptionsRequest(const PrefsStore* prefs, std::uint8_t upgrades,
                           const DeskSealNonce& sealNonce) {
  ByteVec m;
  bufPutByte(m, DESK_OPTIONS);
  for (const PrefKey* key : {&pref::kVerifyPacketsOut, &pref::kVerifyPacketsIn,
                             &pref::kUseEncryptionOut, &pref::kUseEncryptionIn})
    bufPutByte(m, prefs == nullptr || prefsInt(*prefs, *key) > 0 ? 1 : 0);
  bufPutByte(m, 1);
  if (upgrades != 0) bufPutByte(m, upgrades);
  if (upgrades & kDeskUpgradeSealedLink) bufPutBytes(m, sealNonce.data(), sealNonce.size());
  return m;
}

std::uint8_t deskUpgradesAgreed(std::uint8_t offered, BufReader rest, DeskSealNonce* peerNonce) {
  // The deferred byte, then ours; a peer may send more after it.
  if (bufRemaining(rest) < 2) return 0;
  bufGetByte(rest);
  const std::uint8_t peer = bufGetByte(rest);
  auto agreed = static_cast<std::uint8_t>(offered & peer);
  if (peer & kDeskUpgradeSealedLink) {
    if (bufRemaining(rest) < kDeskSealNonceSize || peerNonce == nullptr) {
      agreed &= static_cast<std::uint8_t>(~kDeskUpgradeSealedLink);
    } else {
      for (auto& b : *peerNonce) b = bufGetByte(rest);
    }
  }
  return agreed;
}

DeskSealKeys deskSealKeys(const SharedPassword& password, std::string_view hostChallenge,
                          std::string_view viewerChallenge, const DeskSealNonce& hostNonce,
                          const DeskSealNonce& viewerNonce) {
  // The salt names every input with its length, so no two different sets of
  // inputs give the same salt.
  ByteVec salt;
  for (std::string_view part : {hostChallenge, viewerChallenge}) {
    bufPutInt32(salt, static_cast<std::uint32_t>(part.size()));
    bufPutBytes(salt, part.data(), part.size());
  }
  bufPutBytes(salt, hostNonce.data(), hostNonce.size());
  bufPutBytes(salt, viewerNonce.data(), viewerNonce.size());
  DeskSealKeys k;
  const auto derive = [&](std::string_view info, SealKey& out) {
    hkdfSha256(password, salt, {reinterpret_cast<const std::uint8_t*>(info.data()), info.size()},
               out);
  };
  derive("nuvroapp desktop link: host to viewer", k.hostToViewer);
  derive("nuvroapp desktop link: viewer to host", k.viewerToHost);
  return k;
}

const char* deskConnectionType(bool relayed, bool udt) {
  if (relayed) return "Farlink Service";
  return udt ? "Direct (VPN)" : "Direct (TCP)";
}

int deskRelayType(int frameType, bool sharingSide) {
  if (frameType != kDeskFrameControl) return frameType;
  return sharingSide ? 51 : 50;
}

}  // namespace nuvro
