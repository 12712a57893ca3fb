// What both ends of a desktop link agree on besides the messages: the
// DESK_OPTIONS request each side sends, and how a link's way of travelling
// is named in "Connected Viewers" and "Remote Desktops".
#pragma once

#include <cstdint>
#include <string_view>

#include "wire/buf.h"

namespace nuvro {

struct PrefsStore;

// Upgrades two NuvroApp peers may agree on for one link. Each side names the
// ones it offers in its protected log-in (desk/exchange.h) and again in a
// byte after the deferred byte of DESK_OPTIONS (peers that do not know it
// read only whether a fifth byte is there); an upgrade is used when both
// sides offered it.
inline constexpr std::uint8_t kDeskUpgradeScreenStream = 0x01;  // see desk/screen_stream.h
// After the key switch each direction is sealed (wire/frame.h) instead of
// digested and enciphered with DES, under keys from the log-in's X25519
// exchange and the password (deskExchangeSealKeys).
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

// What we offer: every upgrade built, unless "deskupgrades" is 0 (null
// prefs: offered). A relayed link is never sealed: the service carries its
// frames.
std::uint8_t deskUpgradesOffered(const PrefsStore* prefs, bool relayed = false);

// The DESK_OPTIONS request both ends send: our four connection options
// ("verifypacketsout", "verifypacketsin", "useencryptionout",
// "useencryptionin"; absent means on, null prefs all on), a fifth byte that
// asks for the switch to be done in steps and, when `upgrades` is not 0, the
// byte of upgrades offered (only to a peer whose protected log-in offered
// upgrades too).
ByteVec deskOptionsRequest(const PrefsStore* prefs, std::uint8_t upgrades = 0);

// "Farlink Service" for a link relayed through the service, else "Direct
// (VPN)" over UDT and "Direct (TCP)" over TCP.
const char* deskConnectionType(bool relayed, bool udt);

// The relay type a desktop frame travels as through the service: the
// control lane (frame type 1) is 51 from the sharing side and 50 from the
// viewing side; other frame types keep their number.
int deskRelayType(int frameType, bool sharingSide);

}  // namespace nuvro
