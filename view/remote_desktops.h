// The "Remote Desktops" window as plain state: one row per viewed desktop
// with its user, connection type, colour mode, zoom and auto-scroll lists and
// a "Disconnect" button. Rows are filled from the top with the sessions that
// have a link, so row i may act on a session in a later slot; each row keeps
// the slot it is tied to. The toolkit only mirrors this struct.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace nuvro {

struct ViewerSession;
struct ViewerTable;

inline constexpr const char* kRemoteDesktopsTitle = "Remote Desktops";
inline constexpr int kRemoteDesktopsWidth = 758;
inline constexpr int kRemoteDesktopsHeight = 350;
inline constexpr std::size_t kRemoteDesktopsRows = 10;
inline constexpr const char* kRemoteDesktopsFontFamily = "Times";
inline constexpr int kRemoteDesktopsFontSize = 16;
inline constexpr const char* kMsgNo24Bit = "Currently 24-bit is not implemented.";

// Column headings and where they, the rule and the rows' controls sit.
struct RemoteDesktopsHeading {
  const char* text;
  int x;
};
inline constexpr std::array<RemoteDesktopsHeading, 5> kRemoteDesktopsHeadings{{
    {"Desktop User", 24},
    {"Connection Type", 147},
    {"Resolution", 307},
    {"Zoom", 440},
    {"Auto Scroll", 547},
}};
inline constexpr int kRemoteDesktopsHeadingY = 10;
inline constexpr int kRemoteDesktopsRuleY = 30;
inline constexpr int kRemoteDesktopsRuleLeft = 10;
inline constexpr int kRemoteDesktopsRuleRight = 743;
inline constexpr int kRemoteDesktopsRowTop = 43;
inline constexpr int kRemoteDesktopsRowStep = 25;
inline constexpr int kRemoteDesktopsColourX = 281;
inline constexpr int kRemoteDesktopsZoomX = 404;
inline constexpr int kRemoteDesktopsScrollX = 527;
inline constexpr int kRemoteDesktopsDisconnectX = 655;
inline constexpr int kRemoteDesktopsOkX = 345;
inline constexpr int kRemoteDesktopsOkY = 310;

// The three choice lists; a row stores positions in them.
inline constexpr std::array<const char*, 13> kRemoteColourItems{
    "24-Bit Color", "16-Bit Color", "8-Bit Color", "6-Bit Color", "3-Bit Color", "-",
    "24-Bit Grey",  "16-Bit Grey",  "8-Bit Grey",  "6-Bit Grey",  "3-Bit Grey",  "-",
    "1-Bit B&W"};
inline constexpr std::array<const char*, 4> kRemoteZoomItems{"Zoom 1X", "Zoom 2X", "Zoom 4x", ""};
inline constexpr std::array<const char*, 4> kRemoteScrollItems{"Scale Scroll", "Edge Scroll",
                                                               "None", ""};

struct RemoteDesktopRow {
  std::string user;  // "User %d:" until a session fills it
  std::string type;  // connection type
  int colour = 0;    // positions in the three lists
  int zoom = 0;
  int autoScroll = 0;
  bool listsShown = false;  // shown and enabled together
  bool buttonShown = false;
  int slot = -1;  // the session slot the row acts on; -1: none
};

struct RemoteDesktopsState {
  RemoteDesktopsState();
  std::array<RemoteDesktopRow, kRemoteDesktopsRows> rows;
};

// The list position of a colour mode, and the mode of a position. -1 / false
// for what the list does not hold.
int remoteColourPosition(int bits, int grey);
bool remoteColourMode(int position, int& bits, int& grey);

// Fills the rows, in slot order, with the sessions that have a link; the
// rest are emptied, hidden and untied.
void remoteDesktopsRefresh(RemoteDesktopsState& w, const ViewerTable& t);

// The row's lists were set to `position` by the user. Each acts on the row's
// own session and puts the list back where the choice is refused; an untied
// row does nothing.
void remoteDesktopsColourChosen(RemoteDesktopsState& w, ViewerTable& t, std::size_t row,
                                int position);
void remoteDesktopsZoomChosen(RemoteDesktopsState& w, ViewerTable& t, std::size_t row,
                              int position);
void remoteDesktopsAutoScrollChosen(RemoteDesktopsState& w, ViewerTable& t, std::size_t row,
                                    int position);
// "Disconnect" of `row`; returns the slot it acted on, -1 for an untied row.
int remoteDesktopsDisconnect(RemoteDesktopsState& w, ViewerTable& t, std::size_t row);

// The same choices for one session, whichever window made them (a Remote
// Desktops row or the view window's toolbar). Each returns the position the
// list must show afterwards: the chosen one, or the session's own where the
// choice is refused. A change is told to the viewer's UI
// (ViewerUi::viewControlsChanged) so every place that shows it follows.
int remoteSessionColourChosen(ViewerTable& t, ViewerSession& s, int position);
int remoteSessionZoomChosen(ViewerTable& t, ViewerSession& s, int position);
int remoteSessionAutoScrollChosen(ViewerTable& t, ViewerSession& s, int position);

// The toolbar at the top of a view window: the three lists of a Remote
// Desktops row for its own session, a full-screen toggle and "Disconnect".
// Ctrl+Alt+Return toggles full screen too; the host never sees that key.
inline constexpr const char* kViewToolbarFullScreen = "Full Screen";
inline constexpr const char* kViewToolbarFullScreenTip =
    "Full Screen (Ctrl+Alt+Enter toggles it; the remote desktop never gets that key)";
// The toolbar's zoom list says what each zoom shows (zoom z draws the remote
// desktop at 1/z of its size); its positions are those of kRemoteZoomItems,
// without the empty entry.
inline constexpr std::array<const char*, 3> kViewToolbarZoomItems{
    "Actual Size (100%)", "Half Size (50%)", "Quarter Size (25%)"};
// Over the picture on entering full screen, whole for a few seconds and then
// fading, so that nobody is left without a way back.
inline constexpr const char* kViewFullScreenHint = "Press Ctrl+Alt+Enter to leave full screen";
inline constexpr int kViewFullScreenHintShownMs = 3000;
inline constexpr int kViewFullScreenHintFadeMs = 800;
inline constexpr const char* kViewToolbarDisconnect = "Disconnect";
inline constexpr const char* kViewToolbarDisconnectTip = "End this remote desktop session";

struct ViewToolbarState {
  int colour = 0;  // positions in kRemoteColourItems, kRemoteZoomItems, kRemoteScrollItems
  int zoom = 0;
  int autoScroll = 0;
  bool enabled = false;  // the lists act only on a session whose view is open
  bool fullScreen = false;
};

ViewToolbarState viewToolbarState(const ViewerSession& s);

}  // namespace nuvro
