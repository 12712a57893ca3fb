#include "view/geometry.h"

namespace nuvro {}  // namespace nuvro
