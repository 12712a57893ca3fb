/*
 * Keeps the instant message windows in a fixed table of kImWindowCount slots, each bound to one
 * peer name while inUse, with the service's messages wired in by imModule. Incoming lines open or
 * reuse a slot and append to a transcript trimmed to kImTranscriptMax lines, while linesAppended
 * keeps counting so each line has an absolute number. An own message is shown at once with a
 * waiting mark and kept in unconfirmed until a delivery with the same text turns the mark.
 * Keystrokes go to the peer as a character range and a code point; the peer's keys are replayed
 * into peerTyping.
 */
#include "service/im.h"

#include <algorithm>
#include <cctype>

#include "city/session.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "service/service_client.h"

namespace nuvro {

namespace {

Clock& clockOf(ServiceClient& s) { return s.deps.clock ? *s.deps.clock : realClock(); }

ImWindow& win(ServiceClient& s, int w) { return s.ims.windows[static_cast<std::size_t>(w)]; }

void changed(ImWindow& w) { ++w.revision; }

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte offset of character `n` of UTF-8 text (its size when past the end).
std::size_t byteOffset(const std::string& text, std::size_t n) {
  // Example: in "héllo" (é is two bytes) character 2 starts at byte 3: one step per lead byte,
  // then past its continuation bytes.
  std::size_t i = 0;
  while (i < text.size() && n > 0) {
    ++i;
    while (i < text.size() && isContinuation(static_cast<unsigned char>(text[i]))) ++i;
    --n;
  }
  return i;
}

// The code point of one UTF-8 character; '?' outside the basic plane or for
// anything that is not one well-formed character.
std::uint16_t codePoint(const std::string& ch) {
  // Example: C3 A9 gives 0xE9. Four-byte characters and an empty string fall to '?'.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(ch[i]); };
  if (ch.size() == 1 && b(0) < 0x80) return b(0);
  if (ch.size() == 2 && (b(0) & 0xE0) == 0xC0 && isContinuation(b(1)))
    return static_cast<std::uint16_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F));
  if (ch.size() == 3 && (b(0) & 0xF0) == 0xE0 && isContinuation(b(1)) && isContinuation(b(2)))
    return static_cast<std::uint16_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
  return '?';
}

// The inverse for 16-bit values: 0xE9 gives C3 A9.
std::string utf8(std::uint16_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// Empties a window and frees it.
void release(ImWindow& w) {
  // The revision survives the reset and still grows, so a toolkit watching it sees the change.
  const std::uint64_t revision = w.revision;
  w = ImWindow{};
  w.revision = revision + 1;
}

void onReceived(ServiceClient& s, const CityImReceived& m) {
  const std::string& sender = m.from;
  const std::string& text = m.text;
  if (sender.empty()) return;
  // Not byUser: the window is raised, and activated only if it already was to be.
  const int w = imOpen(s, sender);
  imAppend(s, w, false, text);
  serviceSend(s, CityImAck{sender, text});
  serviceEvent(s, {"im", sender, text, false});
}

void onDelivered(ServiceClient& s, const CityImDelivered& m) {
  const std::string& recipient = m.to;
  const std::string& text = m.text;
  if (recipient.empty()) return;
  imConfirm(s, recipient, text);
  serviceEvent(s, {"imConfirmed", recipient, text, false});
}

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Waiting lines whose line has left the transcript are forgotten.
void dropGoneUnconfirmed(ImWindow& iw) {
  // A waiting line trimmed off the transcript's front can never be marked, so it is dropped.
  std::erase_if(iw.unconfirmed,
                [&](const ImUnconfirmed& u) { return imLineIndex(iw, u.line) < 0; });
}

void onTyping(ServiceClient& s, const CityTyping& m) {
  const std::string& user = m.from;
  const int w = imFind(s.ims, user);
  if (w < 0) return;
  ImWindow& iw = win(s, w);
  // The status shows until imTick clears it after kImTypingShownMs or the peer's next line clears
  // it.
  iw.status = "Typing...";
  iw.typingShownAt = clockOf(s).nowMs();
  changed(iw);
  serviceEvent(s, {"typing", user, {}, false});
}

void onKeys(ServiceClient& s, const CityImKey& m) {
  const std::string& user = m.from;
  const std::uint16_t start = m.selectionStart;
  const std::uint16_t end = m.selectionEnd;
  const std::uint16_t key = m.key;
  const int w = imFind(s.ims, user);
  // Keys from a peer with no open window are ignored, like typing.
  if (w < 0) return;
  ImWindow& iw = win(s, w);
  imApplyPeerKey(iw.peerTyping, start, end, key);
  changed(iw);
  serviceEvent(s, {"keys", user, iw.peerTyping, false});
}

void onClosed(ServiceClient& s, const CityImClosed& m) {
  const std::string& user = m.from;
  const int w = imFind(s.ims, user);
  // The window stays open; only a notice is added.
  if (w >= 0) imAppendNotice(s, w, "\"" + user + "\" has closed the chat window.");
  serviceEvent(s, {"closed", user, {}, false});
}

}  // namespace

std::size_t imCharacters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return !isContinuation(static_cast<unsigned char>(c));
  }));
}

int imFind(const ImTable& t, const std::string& peer) {
  for (int i = 0; i < kImWindowCount; ++i) {
    const ImWindow& w = t.windows[static_cast<std::size_t>(i)];
    if (w.inUse && w.peer == peer) return i;
  }
  return -1;
}

int imOpen(ServiceClient& s, const std::string& peer, bool byUser) {
  const std::uint32_t now = clockOf(s).nowMs();
  int w = imFind(s.ims, peer);
  if (w < 0) {
    auto& all = s.ims.windows;
    const auto freeOne =
        std::find_if(all.begin(), all.end(), [](const ImWindow& x) { return !x.inUse; });
    // Without a free slot, the window with the largest msSince its lastUsed is closed, which tells
    // its peer, and reused.
    if (freeOne != all.end()) {
      w = static_cast<int>(freeOne - all.begin());
    } else {
      // All 50 are taken: the conversation left alone longest gives way.
      const auto oldest =
          std::max_element(all.begin(), all.end(), [now](const auto& a, const auto& b) {
            return msSince(now, a.lastUsed) < msSince(now, b.lastUsed);
          });
      w = static_cast<int>(oldest - all.begin());
      imClose(s, w);
    }
    ImWindow& iw = win(s, w);
    iw.inUse = true;
    iw.peer = peer;
    iw.title = "Instant Message with \"" + peer + "\"";
    iw.peerLabel = peer + ":";
    iw.ownLabel = s.userName + ":";
    // A peer not in the list gets the Add Friend button; peerOnline comes from its entry, else
    // keeps its reset value.
    iw.addFriendVisible = !friendsListed(s.friends, peer);
    for (const ServiceFriend& f : s.friends.entries)
      if (f.name == peer) iw.peerOnline = f.online ? 1 : 0;
    // Dated 30000 ms back, so the first key sends the typing notice whenever kImTypingNoticeMs is
    // below that.
    iw.lastTypingSent = now - 30000;
    ++s.ims.openRevision;
  }
  ImWindow& iw = win(s, w);
  iw.visible = true;
  iw.raise = true;
  // activate is only ever set here, by the user opening it.
  iw.activate = iw.activate || byUser;
  iw.lastUsed = now;
  changed(iw);
  return w;
}

void imAppend(ServiceClient& s, int w, bool own, const std::string& text) {
  ImWindow& iw = win(s, w);
  const ImColour speaker = own ? ImColour::kOwn : ImColour::kPeer;
  ImLine line;
  // The speaker's label is the first span; the text follows in one or more spans.
  line.push_back({(own ? s.userName : iw.peer) + ": ", speaker, false});
  // Words that begin "http://" are links, in the peer's colour.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t link = text.find("http://", i);
    const bool wordStart = link != std::string::npos && (link == 0 || text[link - 1] == ' ');
    if (link == std::string::npos || !wordStart) {
      const std::size_t upto = link == std::string::npos ? text.size() : link + 1;
      line.push_back({text.substr(i, upto - i), speaker, false});
      i = upto;
      continue;
    }
    if (link > i) line.push_back({text.substr(i, link - i), speaker, false});
    const std::size_t end = std::min(text.find(' ', link), text.size());
    line.push_back({text.substr(link, end - link), ImColour::kPeer, true});
    i = end;
  }
  iw.transcript.push_back(std::move(line));
  ++iw.linesAppended;
  // Trimming keeps linesAppended counting, so absolute line numbers stay valid.
  if (iw.transcript.size() > kImTranscriptMax)
    iw.transcript.erase(iw.transcript.begin(),
                        iw.transcript.begin() +
                            static_cast<std::ptrdiff_t>(iw.transcript.size() - kImTranscriptMax));
  iw.visible = true;
  iw.raise = true;
  iw.flash = true;
  iw.lastUsed = clockOf(s).nowMs();
  if (!own) {
    iw.peerTyping.clear();
    iw.status.clear();
  }
  changed(iw);
}

void imAppendNotice(ServiceClient& s, int w, const std::string& text) {
  ImWindow& iw = win(s, w);
  iw.transcript.push_back({ImSpan{text, ImColour::kNotice, false}});
  ++iw.linesAppended;
  if (iw.transcript.size() > kImTranscriptMax) iw.transcript.erase(iw.transcript.begin());
  changed(iw);
}

bool imKey(ServiceClient& s, int w, ImKey key, const std::string& ch, std::size_t selStart,
           std::size_t selEnd) {
  ImWindow& iw = win(s, w);
  if (!serviceConnected(s)) {
    if (s.deps.dialogs) s.deps.dialogs->messageBox(kMsgReconnectFirst);
    return false;
  }
  // Only a character is refused on a full box; Backspace and Delete still pass.
  if (key == ImKey::kChar && imCharacters(iw.input) >= kImInputMax) return false;
  const std::uint32_t now = clockOf(s).nowMs();
  // The typing notice goes at most once per kImTypingNoticeMs.
  if (msSince(now, iw.lastTypingSent) > kImTypingNoticeMs) {
    serviceSend(s, CityTypingSend{iw.peer});
    iw.lastTypingSent = now;
  }
  // The key as the peer's typing line takes it: the character's code point
  // (the 16 bits hold every character of the basic plane; others travel as
  // '?'), or Backspace and Delete.
  const std::uint16_t code = key == ImKey::kBackspace ? kImKeyBackspace
                             : key == ImKey::kDelete  ? kImKeyDelete
                                                      : codePoint(ch);
  // The selection comes in characters, either way round, and goes as 16-bit values.
  std::size_t from = std::min(selStart, selEnd);
  std::size_t to = std::max(selStart, selEnd);
  // A receiver takes an empty range with Delete as the character before the
  // caret; Delete removes the one after it, so that one goes as the range.
  if (key == ImKey::kDelete && from == to && to < imCharacters(iw.input)) ++to;
  serviceSend(s, CityImKeySend{iw.peer, static_cast<std::uint16_t>(from),
                               static_cast<std::uint16_t>(to), code});
  // iw.input is not changed here; imSetInput takes the box's new text.
  iw.lastUsed = now;
  return true;
}

void imSetInput(ServiceClient& s, int w, const std::string& text) {
  ImWindow& iw = win(s, w);
  // Cut at kImInputMax characters, not bytes, so the cut falls between characters.
  iw.input = text.substr(0, byteOffset(text, kImInputMax));
  changed(iw);
}

bool imSend(ServiceClient& s, int w) {
  ImWindow& iw = win(s, w);
  // An empty box sends nothing and only brings the window forward.
  if (iw.input.empty()) {
    iw.raise = true;
    iw.activate = true;
    changed(iw);
    return false;
  }
  if (!serviceConnected(s)) {
    if (s.deps.dialogs) s.deps.dialogs->messageBox(kMsgReconnectFirst);
    return false;
  }
  // A failed send leaves the input and the transcript untouched.
  if (!serviceSend(s, CityImSend{iw.peer, iw.input})) return false;
  // Shown at once, marked as waiting: an offline peer reads it only at its
  // next login, and the confirmation comes then.
  const bool flash = iw.flash;
  imAppend(s, w, true, iw.input);
  iw.flash = flash;  // the user's own line is no news to the user
  // The mark is the line's last span, which imConfirm replaces.
  iw.transcript.back().push_back({kImMarkWaiting, ImColour::kMark, false});
  dropGoneUnconfirmed(iw);
  // linesAppended - 1 is the absolute number of the line just appended.
  iw.unconfirmed.push_back({iw.linesAppended - 1, iw.input});
  iw.input.clear();
  iw.raise = true;
  iw.activate = true;
  // The next key announces typing at once.
  iw.lastTypingSent = clockOf(s).nowMs() - 30000;
  changed(iw);
  return true;
}

int imLineIndex(const ImWindow& w, std::uint64_t line) {
  const std::uint64_t first = w.linesAppended - w.transcript.size();
  if (line < first || line >= w.linesAppended) return -1;
  return static_cast<int>(line - first);
}

void imConfirm(ServiceClient& s, const std::string& recipient, const std::string& text) {
  // The service names the recipient as its account is spelt, which may
  // differ in case from what the user typed.
  int w = imFind(s.ims, recipient);
  // Only windows with waiting lines are tried by case-insensitive name.
  for (int i = 0; w < 0 && i < kImWindowCount; ++i) {
    const ImWindow& iw = s.ims.windows[static_cast<std::size_t>(i)];
    if (iw.inUse && !iw.unconfirmed.empty() && sameName(iw.peer, recipient)) w = i;
  }
  if (w >= 0) {
    ImWindow& iw = win(s, w);
    dropGoneUnconfirmed(iw);
    // The oldest waiting line with the same text is the one marked; a repeated text is confirmed
    // in order.
    const auto it = std::find_if(iw.unconfirmed.begin(), iw.unconfirmed.end(),
                                 [&](const ImUnconfirmed& u) { return u.text == text; });
    if (it != iw.unconfirmed.end()) {
      ImLine& line = iw.transcript[static_cast<std::size_t>(imLineIndex(iw, it->line))];
      line.back() = ImSpan{kImMarkDelivered, ImColour::kDelivered, false};
      iw.redrawFrom = std::min(iw.redrawFrom, it->line);
      iw.unconfirmed.erase(it);
      changed(iw);
      return;
    }
  }
  // A confirmation matching no waiting line appears as an own line without a mark, in the
  // recipient's window, opened if needed.
  imAppend(s, imOpen(s, recipient), true, text);
}

void imClose(ServiceClient& s, int w) {
  ImWindow& iw = win(s, w);
  if (!iw.inUse) return;
  serviceSend(s, CityImClosedSend{iw.peer});
  release(iw);
  ++s.ims.openRevision;
}

void imTick(ServiceClient& s) {
  const std::uint32_t now = clockOf(s).nowMs();
  for (ImWindow& iw : s.ims.windows) {
    if (!iw.inUse || iw.status.empty()) continue;
    if (msSince(now, iw.typingShownAt) > kImTypingShownMs) {
      iw.status.clear();
      changed(iw);
    }
  }
}

void imApplyPeerKey(std::string& line, std::size_t start, std::size_t end, std::uint16_t key) {
  const std::size_t n = imCharacters(line);
  // Ranges are clamped to the copy, which may be shorter than the peer's box.
  start = std::min(start, n);
  end = std::min(std::max(start, end), n);
  const bool erase = key == kImKeyBackspace || key == kImKeyDelete;
  // An erase with an empty range removes the character before it, like Backspace.
  if (erase && start == end && start > 0) --start;
  const std::size_t from = byteOffset(line, start);
  const std::size_t to = byteOffset(line, end);
  // The range is erased even when the insert below is refused: a control code, a surrogate, or a
  // copy already holding kImInputMax characters after the erase. Example: "abc" with range 1 to 1
  // and 'X' gives "aXbc".
  line.erase(from, to - from);
  // The copy holds no more than the peer's box can.
  if (!erase && key >= 0x20 && (key < 0xD800 || key > 0xDFFF) && n - (end - start) < kImInputMax)
    line.insert(from, utf8(key));
}

ServiceModule imModule() {
  ServiceModule m;
  m.feature = CityFeature::kIm;
  m.handlers = {serviceOn(onReceived), serviceOn(onTyping), serviceOn(onDelivered),
                serviceOn(onKeys), serviceOn(onClosed)};
  m.tick = imTick;
  return m;
}

}  // namespace nuvro
