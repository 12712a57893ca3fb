// Includes a floor it does not link, and a folder that is no library's.
#include "middle/middle.h"

#include "side/side.h"
#include "top/top.h"
