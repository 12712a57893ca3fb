// The "Connected Viewers" window as plain state: ten rows of viewer name,
// connection type and a "Disconnect" button. The share host hands it the
// viewers to list; the toolkit only mirrors it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace nuvro {

inline constexpr const char* kViewersWindowTitle = "Connected Viewers";
inline constexpr int kViewersWindowWidth = 387;
inline constexpr int kViewersWindowHeight = 350;
inline constexpr const char* kViewersFontFamily = "Times";
inline constexpr int kViewersFontSize = 16;
inline constexpr const char* kViewerNameHeader = "Viewer Name";
inline constexpr const char* kConnectionTypeHeader = "Connection Type";
inline constexpr const char* kDisconnectText = "Disconnect";
inline constexpr std::size_t kViewerRows = 10;

// One viewer as the share host knows it.
struct ViewerEntry {
  int slot = -1;
  std::string peerName;        // the proven account's name; empty until proven
  std::string connectionType;  // see deskConnectionType
  std::string peerAddress;     // where the viewer is; empty for a relayed link
};

struct ViewerRow {
  std::string name;
  std::string type;
  int slot = -1;  // the record the button disconnects
  bool buttonVisible = false;
};

struct ViewersWindowState {
  std::array<ViewerRow, kViewerRows> rows;
  // Set by the application: marks the viewer in `slot` for closing.
  std::function<void(int slot)> onDisconnect;
};

// Fills the rows from the top, in slot order, with every entry that has a
// peer name; the rest are blank with their buttons hidden. A viewer that has
// not proven its account is never listed.
void viewersWindowRefresh(ViewersWindowState& w, const std::vector<ViewerEntry>& entries);

// "Disconnect" of `row`: calls onDisconnect with the row's slot and returns
// it; -1 (and no call) for a row without a viewer.
int viewersWindowDisconnect(ViewersWindowState& w, std::size_t row);

}  // namespace nuvro
