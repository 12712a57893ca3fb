// The "Advanced Viewing Method" dialog as plain state (filled in below).
#pragma once

#include <string>

namespace nuvro {

inline constexpr const char* kViewDialogTitle = "Advanced Viewing Method";

struct ViewDialogState {};

}  // namespace nuvro
