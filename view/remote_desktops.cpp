/*
 * Maps the viewer sessions' colour mode, zoom and auto-scroll mode to list positions for the
 * remote-desktops window and the view toolbar, and maps chosen positions back. An accepted change
 * updates the session, sends colour and zoom to the host as control frames, and asks the UI to
 * refresh its controls. Each handler returns the position the list must show, which is the old one
 * when the choice is refused. Rows refer to sessions by slot and are rebuilt by
 * remoteDesktopsRefresh.
 */
#include "view/remote_desktops.h"

#include "desk/desk_protocol.h"
#include "desk/link.h"
#include "platform/dialogs.h"
#include "transport/cm.h"
#include "view/viewer.h"

namespace nuvro {

namespace {

struct ColourMode {
  int position;
  int bits;
  int grey;
};

// The positions that choose a mode; 24-bit and the "-" entries do not.
constexpr std::array<ColourMode, 9> kColourModes{{
    {1, 16, 0},
    {2, 8, 0},
    {3, 6, 0},
    {4, 3, 0},
    {7, 16, 1},
    {8, 8, 1},
    {9, 6, 1},
    {10, 3, 1},
    {12, 1, 1},
}};
constexpr int kEmptyEntry = 3;  // of the zoom and auto-scroll lists

std::string rowLabel(std::size_t i) { return "User " + std::to_string(i) + ":"; }

// Zoom 4 is position 2, zoom 2 is position 1, and any other zoom is position 0;
// remoteSessionZoomChosen inverts this with 1 << position.
int zoomPosition(int zoom) { return zoom == 4 ? 2 : zoom == 2 ? 1 : 0; }

// The session row `row` is tied to, or nullptr.
ViewerSession* rowSession(RemoteDesktopsState& w, ViewerTable& t, std::size_t row) {
  // A row whose slot is out of range, or whose slot holds no session, gives nullptr.
  if (row >= w.rows.size()) return nullptr;
  const int slot = w.rows[row].slot;
  if (slot < 0 || slot >= kViewSlotCount) return nullptr;
  return t.slots[static_cast<std::size_t>(slot)].get();
}

void sendControl(ViewerSession& s, const ByteVec& m) {
  if (s.conn != nullptr) cmSend(s.conn, kDeskFrameControl, m.data(), m.size());
}

}  // namespace

RemoteDesktopsState::RemoteDesktopsState() {
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].user = rowLabel(i);
}

// Depths 24, 16, 8, 6 and 3 take positions 0 to 4 and their grey forms 6 to 10, so 8 bits grey
// gives 2 + 6 = 8. Any other depth gives -1.
int remoteColourPosition(int bits, int grey) {
  int colour = -1;
  switch (bits) {
    case 1:
      return 12;  // black and white whatever the grey flag says
    case 24:
      colour = 0;
      break;
    case 16:
      colour = 1;
      break;
    case 8:
      colour = 2;
      break;
    case 6:
      colour = 3;
      break;
    case 3:
      colour = 4;
      break;
    default:
      return -1;
  }
  return grey != 0 ? colour + 6 : colour;  // the grey entries follow the colour ones
}

// Positions absent from kColourModes, such as 0, 5, 6 and 11, leave bits and grey untouched and
// return false.
bool remoteColourMode(int position, int& bits, int& grey) {
  for (const ColourMode& m : kColourModes) {
    if (m.position == position) {
      bits = m.bits;
      grey = m.grey;
      return true;
    }
  }
  return false;
}

// Connected sessions fill the rows from the top in slot order. Rows beyond them return to their
// default values, and sessions beyond the last row are not shown.
void remoteDesktopsRefresh(RemoteDesktopsState& w, const ViewerTable& t) {
  std::size_t row = 0;
  for (const auto& slot : t.slots) {
    if (!slot || slot->conn == nullptr || row >= w.rows.size()) continue;
    const ViewerSession& s = *slot;
    RemoteDesktopRow& r = w.rows[row++];
    r.user = s.displayName;
    r.type = deskConnectionType(s.conn->relayed, s.conn->transport == CmTransport::Udt);
    r.colour = remoteColourPosition(s.colourBits, s.grey);
    r.zoom = zoomPosition(s.zoom);
    r.autoScroll = static_cast<int>(s.autoScroll) - 1;
    r.listsShown = true;
    r.buttonShown = true;
    r.slot = s.slot;
  }
  for (; row < w.rows.size(); ++row) w.rows[row] = RemoteDesktopRow{};
}

int remoteSessionColourChosen(ViewerTable& t, ViewerSession& s, int position) {
  const int current = remoteColourPosition(s.colourBits, s.grey);
  // Positions 0 and 6, the 24-bit entries, are refused with a message, and the list returns to the
  // session's mode.
  if (position == 0 || position == 6) {
    if (t.deps.dialogs) t.deps.dialogs->messageBox(kMsgNo24Bit);
    return current;
  }
  int bits = 0, grey = 0;
  if (!remoteColourMode(position, bits, grey)) return current;  // "-"
  if (bits == s.colourBits && grey == s.grey) return position;
  s.colourBits = bits;
  s.grey = grey;
  ByteVec m;
  bufPutByte(m, DESK_SET_COLOUR_MODE);
  // The host receives the depth and grey flag as two 16-bit values after the command byte.
  bufPutInt16(m, static_cast<std::uint16_t>(bits));
  bufPutInt16(m, static_cast<std::uint16_t>(grey));
  sendControl(s, m);
  if (t.deps.ui) t.deps.ui->viewControlsChanged(s);
  return position;
}

int remoteSessionZoomChosen(ViewerTable& t, ViewerSession& s, int position) {
  const int current = zoomPosition(s.zoom);
  if (!s.viewOpen || position == current) return current;
  if (position < 0 || position > 2) return current;  // the empty entry
  const int zoom = 1 << position;
  // The geometry is updated before the relayout, the redraw and the frame to the host; a zoom that
  // viewSelectZoom refuses changes nothing.
  if (!viewSelectZoom(s.geo, s.remoteWidth, s.remoteHeight, zoom)) return current;
  s.zoom = zoom;
  if (t.deps.ui) {
    t.deps.ui->viewRelayout(s);
    t.deps.ui->viewRedrawAll(s);
  }
  ByteVec m;
  bufPutByte(m, DESK_SET_SCALE);
  bufPutByte(m, static_cast<std::uint8_t>(zoom));
  sendControl(s, m);
  if (t.deps.ui) t.deps.ui->viewControlsChanged(s);
  return position;
}

int remoteSessionAutoScrollChosen(ViewerTable& t, ViewerSession& s, int position) {
  const int current = static_cast<int>(s.autoScroll) - 1;
  // The list position is the mode's enum value less one. The mode changes only locally, with no
  // frame to the host.
  if (!s.viewOpen || position < 0 || position >= kEmptyEntry) return current;
  if (position == current) return current;
  s.autoScroll = static_cast<ViewAutoScroll>(position + 1);
  if (t.deps.ui) t.deps.ui->viewControlsChanged(s);
  return position;
}

void remoteDesktopsColourChosen(RemoteDesktopsState& w, ViewerTable& t, std::size_t row,
                                int position) {
  // Colour may be changed without an open view, unlike zoom and auto-scroll below.
  if (ViewerSession* s = rowSession(w, t, row))
    w.rows[row].colour = remoteSessionColourChosen(t, *s, position);
}

void remoteDesktopsZoomChosen(RemoteDesktopsState& w, ViewerTable& t, std::size_t row,
                              int position) {
  ViewerSession* s = rowSession(w, t, row);
  if (s == nullptr || !s->viewOpen) return;
  w.rows[row].zoom = remoteSessionZoomChosen(t, *s, position);
}

void remoteDesktopsAutoScrollChosen(RemoteDesktopsState& w, ViewerTable& t, std::size_t row,
                                    int position) {
  ViewerSession* s = rowSession(w, t, row);
  if (s == nullptr || !s->viewOpen) return;
  w.rows[row].autoScroll = remoteSessionAutoScrollChosen(t, *s, position);
}

int remoteDesktopsDisconnect(RemoteDesktopsState& w, ViewerTable& t, std::size_t row) {
  ViewerSession* s = rowSession(w, t, row);
  // Returns -1 when the row has no session or its button is hidden; otherwise returns the slot
  // number, read before the disconnect.
  if (s == nullptr || !w.rows[row].buttonShown) return -1;
  const int slot = s->slot;
  viewerDisconnect(t, *s);
  return slot;
}

// The toolbar uses the same positions as the window's rows; its lists are enabled only while the
// view is open.
ViewToolbarState viewToolbarState(const ViewerSession& s) {
  ViewToolbarState b;
  b.colour = remoteColourPosition(s.colourBits, s.grey);
  b.zoom = zoomPosition(s.zoom);
  b.autoScroll = static_cast<int>(s.autoScroll) - 1;
  b.enabled = s.viewOpen;
  b.fullScreen = s.geo.fullScreen;
  return b;
}

}  // namespace nuvro
