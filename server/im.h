// Instant messages of one online session, with their confirmation.
//
// Instant messages are stored (and committed) before they are passed on and
// deleted when the recipient's acknowledgement (15) comes; only then does
// the sender hear of the delivery (16), when the recipient lists the
// sender. A recipient that does not list the sender lets it see neither its
// presence nor when it reads: the sender hears of the message (16) once, as
// soon as it is stored. A recipient that is offline, or whose link ends
// before it acknowledges, gets the message at its next login, right after
// the friends list. One sender may keep only a share of what waits for a
// recipient, so it can not keep the others out.
#pragma once

#include <cstddef>
#include <memory>

#include "server/module.h"

namespace nuvro {

// The longest instant message the client lets a user type.
inline constexpr std::size_t kInstantMessageMax = 950;

std::unique_ptr<SessionModule> imModule(SessionCore& s);

}  // namespace nuvro
