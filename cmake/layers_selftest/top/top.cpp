// Its own header, a floor it links directly and one it links through
// middle, and headers from outside the tree.
#include "top/top.h"
#include <string>
#include "bottom/bottom.h"
#include "ext/thing.h"
#include "middle/middle.h"
