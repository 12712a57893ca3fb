// What both ends of a desktop link agree on besides the messages: the
// DESK_OPTIONS request each side sends, and how a link's way of travelling
// is named in "Connected Viewers" and "Remote Desktops".
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "desk/auth.h"
#include "wire/buf.h"
#include "wire/crypto.h"

namespace nuvro {

struct PrefsStore;

// Upgrades two NuvroApp peers may agree on for one link. Each side lists
// the ones it offers in a byte after the deferred byte of DESK_OPTIONS (peers
// that do not know it read only whether a fifth byte is there); an upgrade
// is used when both sides offered it.
inline constexpr std::uint8_t kDeskUpgradeScreenStream = 0x01;  // see desk/screen_stream.h
// After the key switch each direction is sealed (wire/frame.h) instead of
// digested and enciphered with DES. A side offering it sends 16 random bytes
// after the upgrades byte; both sides' go into the keys (deskSealKeys).
inline constexpr std::uint8_t kDeskUpgradeSealedLink = 0x02;
// Smaller frames for the other two: screen frames in the compact layout of
// desk/screen_stream.h, sealed frames in that of wire/frame.h.
inline constexpr std::uint8_t kDeskUpgradeCompact = 0x04;
inline constexpr std::uint8_t kDeskUpgradesBuilt =
    kDeskUpgradeScreenStream | kDeskUpgradeSealedLink | kDeskUpgradeCompact;

// Screen frames travel in the compact layout: only inside the screen stream.
inline constexpr bool deskCompactScreen(std::uint8_t upgrades) {
  constexpr std::uint8_t both = kDeskUpgradeScreenStream | kDeskUpgradeCompact;
  return (upgrades & both) == both;
}

inline constexpr std::size_t kDeskSealNonceSize = 16;
using DeskSealNonce = std::array<std::uint8_t, kDeskSealNonceSize>;

// What we offer: every upgrade built, unless "deskupgrades" is 0 (null
// prefs: offered). A relayed link is never sealed: the service carries its
// frames.
std::uint8_t deskUpgradesOffered(const PrefsStore* prefs, bool relayed = false);

// What one link offers, chosen once: deskUpgradesOffered, with `sealNonce`
// filled from the system's random source for the sealed link (without random
// bytes there are no safe keys: the sealed link is then not offered).
std::uint8_t deskUpgradesChoose(const PrefsStore* prefs, bool relayed, DeskSealNonce& sealNonce);

// The DESK_OPTIONS request both ends send: our four connection options
// ("verifypacketsout", "verifypacketsin", "useencryptionout",
// "useencryptionin"; absent means on, null prefs all on), a fifth byte that
// asks for the switch to be done in steps and, when `upgrades` is not 0, the
// byte of upgrades offered (then `sealNonce` when it offers the sealed link).
ByteVec deskOptionsRequest(const PrefsStore* prefs, std::uint8_t upgrades = 0,
                           const DeskSealNonce& sealNonce = {});

// The upgrades of a link: those we offered that the peer's DESK_OPTIONS also
// offers. `rest` is the request after its four option bytes. The sealed link
// also needs the peer's random bytes (stored in `peerNonce`); without them it
// is not agreed.
std::uint8_t deskUpgradesAgreed(std::uint8_t offered, BufReader rest,
                                DeskSealNonce* peerNonce = nullptr);

// The two keys of a sealed link, from the 16 password bytes, both
// challenges and both sides' random bytes (HKDF-SHA256).
struct DeskSealKeys {
  SealKey hostToViewer;
  SealKey viewerToHost;
};
DeskSealKeys deskSealKeys(const SharedPassword& password, std::string_view hostChallenge,
                          std::string_view viewerChallenge, const DeskSealNonce& hostNonce,
                          const DeskSealNonce& viewerNonce);

// "Farlink Service" for a link relayed through the service, else "Direct
// (VPN)" over UDT and "Direct (TCP)" over TCP.
const char* deskConnectionType(bool relayed, bool udt);

// The relay type a desktop frame travels as through the service: the
// control lane (frame type 1) is 51 from the sharing side and 50 from the
// viewing side; other frame types keep their number.
int deskRelayType(int frameType, bool sharingSide);

}  // namespace nuvro
