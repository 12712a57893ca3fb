// The friends feature of one online session: its friends list (stored per
// user), the presence of the friends it lists, the banner links after login,
// and the friends window's reports (web searches, banner clicks).
//
// Presence goes only between two users who list each other, and through
// the directory: at login the session watches each friend it lists and
// passes on a friend's coming and going only while that friend lists this
// user too; the work is one call per follower. Whoever lists a user who
// does not list them back sees that user offline (in the list at login and
// in the answer to an add). Starting or stopping to list a user reaches
// that user's session through the directory, so each of the two sees the
// other at once when both list each other, and no longer once one stops.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "server/module.h"

namespace nuvro {

// At most this many names in a friends list: the client has no room for more.
inline constexpr std::size_t kFriendsMax = 100;

// Reads the banner links: four addresses, one a line (empty lines are
// skipped), each of printable ASCII without spaces. On failure `error` says
// what is wrong, naming the file.
bool bannerLinksLoad(const std::string& path, std::vector<std::string>& links, std::string& error);

std::unique_ptr<SessionModule> friendsModule(SessionCore& s);

}  // namespace nuvro
