// The "Remote Desktops" window as plain state (filled in below).
#pragma once

namespace nuvro {

inline constexpr const char* kRemoteDesktopsTitle = "Remote Desktops";

struct RemoteDesktopsState {};

}  // namespace nuvro
