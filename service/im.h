// Instant-message windows as plain state: 50 windows reused for the whole
// run, each with its peer, transcript (coloured spans, "http://" links), the
// peer's live typing line, the input box, the status label and "Add Friend";
// and what the messages of the service and the user's keys do to them. A
// toolkit only mirrors these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/module.h"

namespace nuvro {

struct ServiceClient;

inline constexpr int kImWindowCount = 50;
inline constexpr std::size_t kImInputMax = 950;  // characters in the input box
inline constexpr std::uint32_t kImTypingNoticeMs = 3000;
inline constexpr std::uint32_t kImTypingShownMs = 3999;
inline constexpr std::uint32_t kImFlashMs = 1000;
// A transcript keeps this many lines; older ones go first.
inline constexpr std::size_t kImTranscriptMax = 2000;
// Key codes of 400/401 besides characters.
inline constexpr std::uint16_t kImKeyBackspace = 8;
inline constexpr std::uint16_t kImKeyDelete = 127;

inline constexpr const char* kMsgReconnectFirst =
    "You must Re-Connect to NuvroCity before sending an IM.";

// The marks after an own line: sent and not yet confirmed by the service
// (the peer may be offline: it gets the message at its next login), then
// confirmed (message 16).
inline constexpr const char* kImMarkWaiting = "  (waiting for delivery)";
inline constexpr const char* kImMarkDelivered = "  \u2713";  // a check mark

enum class ImColour {
  kOwn,        // the Alert Messages window's text colour: black
  kPeer,       // red (254, 0, 0)
  kNotice,     // purple (128, 0, 128)
  kMark,       // grey: the waiting mark
  kDelivered,  // green: the delivered mark
};

struct ImSpan {
  std::string text;
  ImColour colour = ImColour::kOwn;
  bool link = false;  // a word that begins "http://"
};

using ImLine = std::vector<ImSpan>;

// No line needs drawing again.
inline constexpr std::uint64_t kImNoRedraw = ~std::uint64_t{0};

// An own line shown as sent that waits for its confirmation.
struct ImUnconfirmed {
  std::uint64_t line = 0;  // its number among all lines appended (0 the first)
  std::string text;
};

struct ImWindow {
  bool inUse = false;
  bool visible = false;
  bool flash = false;  // has news: the toolkit asks for attention until it is in front
  std::string peer;
  std::string title = "Instant Message with \"Nobody\"";
  std::string ownLabel;             // "ann:"
  std::string peerLabel;            // "bob:"
  std::vector<ImLine> transcript;   // the newest kImTranscriptMax lines
  std::uint64_t linesAppended = 0;  // lines ever appended (a toolkit appends the new ones)
  // The first line (numbered as `ImUnconfirmed::line`) whose spans changed
  // since the toolkit drew it; it draws from there again and clears this.
  std::uint64_t redrawFrom = kImNoRedraw;
  std::vector<ImUnconfirmed> unconfirmed;  // oldest first
  std::string peerTyping;                  // the peer's live typing line
  std::string input;                       // the own input box (UTF-8)
  std::string status;                      // "Typing..." or empty
  bool addFriendVisible = false;
  // The peer's state as the conversation last showed or knew it: 1 online,
  // 0 offline, -1 not known (not a friend when it opened).
  int peerOnline = -1;
  std::uint32_t lastTypingSent = 0;
  std::uint32_t typingShownAt = 0;
  std::uint32_t lastUsed = 0;  // for reuse when all windows are taken
  bool raise = false;          // bring forward; the toolkit clears it
  bool activate = false;       // and take the keyboard into the input box (the user asked)
  std::uint64_t revision = 0;  // grows with every change
};

struct ImTable {
  std::array<ImWindow, kImWindowCount> windows;
  std::uint64_t openRevision = 0;  // grows when a window is taken or freed (the IM Windows menus)
};

// The window of `peer`; -1 when none is in use for it.
int imFind(const ImTable& t, const std::string& peer);
// The window of `peer`, opened when there is none: the first free one, or
// (all 50 in use) the one used longest ago, which is closed for its peer
// first. Shown and raised; `byUser` also gives it the keyboard (a message
// that arrives does not take the keyboard from what the user is typing in).
int imOpen(ServiceClient& s, const std::string& peer, bool byUser = false);

// A line of `speaker` (own or the peer's) with its links, at the end.
void imAppend(ServiceClient& s, int w, bool own, const std::string& text);
// A purple line (presence, the peer closed the window).
void imAppendNotice(ServiceClient& s, int w, const std::string& text);

// A key typed into the input box, with the box's selection before it
// (characters). A character (UTF-8 of one character) is refused once the box
// holds kImInputMax characters; Backspace and Delete always go. Sends the
// typing notice (at most every 3000 ms) and the key. False when refused
// (without a connection the re-connect message is shown).
enum class ImKey { kChar, kBackspace, kDelete };
bool imKey(ServiceClient& s, int w, ImKey key, const std::string& ch, std::size_t selStart,
           std::size_t selEnd);
// What the box holds after the toolkit applied an accepted key.
void imSetInput(ServiceClient& s, int w, const std::string& text);
// "Send" or Enter: the text goes, and shows at once as an own line marked
// as waiting until the service confirms it (imConfirm).
bool imSend(ServiceClient& s, int w);
// Message 16 for `recipient`: the oldest waiting line with this text is
// marked delivered; without one (sent from elsewhere, or its window was
// closed) the text is appended as an own line.
void imConfirm(ServiceClient& s, const std::string& recipient, const std::string& text);
// The transcript index of line number `line`; -1 when it has been dropped.
int imLineIndex(const ImWindow& w, std::uint64_t line);
// The window is closed by the user: 420, emptied, free.
void imClose(ServiceClient& s, int w);

// Typing status expiry and the flashing of windows that have news.
void imTick(ServiceClient& s);

// The peer's keys (401) applied to a typing line: select [start, end); for
// Backspace or Delete with nothing selected, the character before; then
// delete the selection or replace it with the character. Positions count
// characters.
void imApplyPeerKey(std::string& line, std::size_t start, std::size_t end, std::uint16_t key);

// Characters (code points) of UTF-8 text.
std::size_t imCharacters(const std::string& text);

// The module of the instant-message messages (4, 14, 16, 401 and 421).
ServiceModule imModule();

}  // namespace nuvro
