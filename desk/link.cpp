/*
 * Builds what both ends of a desktop link agree on: the upgrades byte offered, the DESK_OPTIONS
 * message built from prefs, the display name of a link's kind and the relay type of a frame.
 */
#include "desk/link.h"

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "desk/desk_protocol.h"

namespace nuvro {

std::uint8_t deskUpgradesOffered(const PrefsStore* prefs, bool relayed) {
  // With no prefs every built upgrade is offered; a setting of 0 or below offers none.
  if (prefs != nullptr && prefsInt(*prefs, pref::kDeskUpgrades) <= 0) return 0;
  // A relayed link drops only the sealed bit: 0x07 & ~0x02 gives 0x05.
  return relayed ? kDeskUpgradesBuilt & ~kDeskUpgradeSealedLink : kDeskUpgradesBuilt;
}

ByteVec deskOptionsRequest(const PrefsStore* prefs, std::uint8_t upgrades) {
  ByteVec m;
  bufPutByte(m, DESK_OPTIONS);
  for (const PrefKey* key : {&pref::kVerifyPacketsOut, &pref::kVerifyPacketsIn,
                             &pref::kUseEncryptionOut, &pref::kUseEncryptionIn})
    bufPutByte(m, prefs == nullptr || prefsInt(*prefs, *key) > 0 ? 1 : 0);
  // The message is the code, the four options, this fifth byte and, only when upgrades is nonzero,
  // a sixth.
  bufPutByte(m, 1);
  if (upgrades != 0) bufPutByte(m, upgrades);
  return m;
}

const char* deskConnectionType(bool relayed, bool udt) {
  if (relayed) return "Farlink Service";
  return udt ? "Direct (VPN)" : "Direct (TCP)";
}

int deskRelayType(int frameType, bool sharingSide) {
  if (frameType != kDeskFrameControl) return frameType;
  // Only control frames are renumbered, to 51 or 50 by side.
  return sharingSide ? 51 : 50;
}

}  // namespace nuvro
