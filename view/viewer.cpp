#include "view/viewer.h"

#include "transport/cm.h"

namespace nuvro {

ViewerTable::ViewerTable() = default;
ViewerTable::~ViewerTable() = default;

void viewerDisconnect(ViewerTable&, ViewerSession&) {}
void viewerClose(ViewerTable&, int) {}

}  // namespace nuvro
