// The friends feature of one online session: its friends list (stored per
// user), the presence of the friends it lists, the banner links after login,
// and the friends window's reports (web searches, banner clicks).
//
// Presence goes through the directory: at login the session watches each
// friend it lists, so a user's coming and going reaches the online users
// who list that user and nobody else; the work is one call per follower.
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
