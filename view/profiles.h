// Connection profiles as plain state (filled in below).
#pragma once

namespace nuvro {

inline constexpr const char* kProfilesTitle = "Connection Profiles";

struct ProfilesState {};

}  // namespace nuvro
