#include "desk/link.h"

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "desk/desk_protocol.h"

namespace nuvro {

ByteVec deskOptionsRequest(const PrefsStore* prefs) {
  ByteVec m;
  bufPutByte(m, DESK_OPTIONS);
  for (const PrefKey* key : {&pref::kVerifyPacketsOut, &pref::kVerifyPacketsIn,
                             &pref::kUseEncryptionOut, &pref::kUseEncryptionIn})
    bufPutByte(m, prefs == nullptr || prefsInt(*prefs, *key) > 0 ? 1 : 0);
  bufPutByte(m, 1);
  return m;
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
