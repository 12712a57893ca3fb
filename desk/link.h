// What both ends of a desktop link agree on besides the messages: the
// DESK_OPTIONS request each side sends, and how a link's way of travelling
// is named in "Connected Viewers" and "Remote Desktops".
#pragma once

#include "wire/buf.h"

namespace nuvro {

struct PrefsStore;

// The DESK_OPTIONS request both ends send: our four connection options
// ("verifypacketsout", "verifypacketsin", "useencryptionout",
// "useencryptionin"; absent means on, null prefs all on) and a fifth byte
// that asks for the switch to be done in steps.
ByteVec deskOptionsRequest(const PrefsStore* prefs);

// "Farlink Service" for a link relayed through the service, else "Direct
// (VPN)" over UDT and "Direct (TCP)" over TCP.
const char* deskConnectionType(bool relayed, bool udt);

// The relay type a desktop frame travels as through the service: the
// control lane (frame type 1) is 51 from the sharing side and 50 from the
// viewing side; other frame types keep their number.
int deskRelayType(int frameType, bool sharingSide);

}  // namespace nuvro
