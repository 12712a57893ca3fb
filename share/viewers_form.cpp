/*
 * Turns the share host's viewer list into the window's ten fixed rows and passes a row's
 * Disconnect to the application's callback. Entries past the tenth are dropped. Only rows filled
 * by a refresh have a visible button, so a disconnect before any refresh returns -1.
 */
#include "share/viewers_form.h"

#include <algorithm>

namespace nuvro {

void viewersWindowRefresh(ViewersWindowState& w, const std::vector<ViewerEntry>& entries) {
  std::vector<const ViewerEntry*> listed;
  for (const ViewerEntry& e : entries)
    if (e.slot >= 0 && !e.peerName.empty()) listed.push_back(&e);
  // A stable sort keeps entries that share a slot in their input order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ViewerEntry* a, const ViewerEntry* b) { return a->slot < b->slot; });
  for (std::size_t i = 0; i < w.rows.size(); ++i) {
    ViewerRow& r = w.rows[i];
    if (i < listed.size()) {
      r = ViewerRow{listed[i]->peerName, listed[i]->connectionType, listed[i]->slot, true};
    } else {
      r = ViewerRow{};
    }
  }
}

int viewersWindowDisconnect(ViewersWindowState& w, std::size_t row) {
  if (row >= w.rows.size() || !w.rows[row].buttonVisible) return -1;
  const int slot = w.rows[row].slot;
  if (w.onDisconnect) w.onDisconnect(slot);
  return slot;
}

}  // namespace nuvro
