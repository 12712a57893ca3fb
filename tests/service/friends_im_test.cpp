// The friends list model and the instant-message windows: order, views,
// selection, the buttons' rules, transcripts with colours and links, typing
// and the peer's live line, the input limit, window reuse.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "city/messages.h"
#include "city/session.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "service/friends.h"
#include "service/im.h"
#include "service/service_client.h"
#include "service/tarot.h"
#include "tests/service/scripted_service.h"

namespace nuvro {
namespace {

// Turns the view's shown list, which holds indices into entries, back into names, so tests can
// compare a whole view at once.
std::vector<std::string> shownNames(const FriendsList& f) {
  std::vector<std::string> out;
  for (const int i : f.shown) out.push_back(f.entries[static_cast<std::size_t>(i)].name);
  return out;
}

TEST(FriendsList, ViewsCounterAndOrder) {
  FriendsList f;
  // friendsSet builds the title from the user's name and counts all entries for the counter. The
  // shown view holds only the online entries, in the order given.
  friendsSet(f, {{"amy", true}, {"bob", false}, {"cat", true}}, "ann");
  EXPECT_EQ(f.title, "ann's Friends List");
  EXPECT_EQ(f.counter, "2 Online / 1 Offline");
  EXPECT_EQ(shownNames(f), (std::vector<std::string>{"amy", "cat"}));
  // Switching to the offline view rebuilds shown from the same entries. The counter stays the same
  // because it counts both kinds.
  friendsShowOnline(f, false);
  EXPECT_EQ(shownNames(f), (std::vector<std::string>{"bob"}));

  // The service's list may carry rows no presence change could reach.
  friendsSet(f, {{"", false}, {"bob", false}, {"amy", true}, {"bob", true}}, "ann");
  EXPECT_EQ(f.entries.size(), 2u) << "empty and repeated names are left out";
  // Of the two bob rows, the first (offline) one is kept. Keeping the later online row instead
  // would have given "2 Online / 0 Offline".
  EXPECT_EQ(f.counter, "1 Online / 1 Offline");
}

TEST(FriendsList, PresenceKeepsTheSelectedNameSelected) {
  FriendsList f;
  friendsSet(f, {{"amy", true}, {"bob", true}, {"cat", true}}, "ann");
  // selected indexes the shown view, so 2 is cat among amy, bob and cat.
  f.selected = 2;                    // cat
  friendsPresence(f, "amy", false);  // amy leaves the online view
  // When amy leaves the online view, cat moves from shown index 2 to 1. The selection moves with
  // it, so it still names cat.
  EXPECT_EQ(friendsSelectedName(f), "cat");
  friendsPresence(f, "dan", true);  // a new name goes to the top
  EXPECT_EQ(shownNames(f), (std::vector<std::string>{"dan", "bob", "cat"}));
  EXPECT_EQ(friendsSelectedName(f), "cat");
  // dan, bob and cat are online and amy is offline; the counter is updated on each presence.
  EXPECT_EQ(f.counter, "3 Online / 1 Offline");

  FriendsList none;
  friendsSet(none, {{"amy", true}}, "ann");
  friendsPresence(none, "eve", true);
  EXPECT_EQ(friendsSelectedName(none), "eve") << "none selected becomes the first";
}

TEST(FriendsList, RemovalKeepsTheRowAndAFullListTakesNoNewName) {
  FriendsList f;
  friendsSet(f, {{"amy", true}, {"bob", true}, {"cat", true}}, "ann");
  f.selected = 1;
  // Removing bob leaves selected at row 1, which now holds cat. Once cat goes too, only amy
  // remains and the row is pulled back to 0.
  friendsRemoved(f, "bob");
  EXPECT_EQ(friendsSelectedName(f), "cat");
  friendsRemoved(f, "cat");
  EXPECT_EQ(friendsSelectedName(f), "amy") << "the row stays within the list";

  std::vector<ServiceFriend> hundred;
  for (int i = 0; i < 120; ++i) hundred.push_back({"u" + std::to_string(i), true});
  friendsSet(f, hundred, "ann");
  // Only kFriendsMax of the 120 names are kept. Once the list is full, a presence for an unknown
  // name adds nothing.
  EXPECT_EQ(f.entries.size(), kFriendsMax);
  friendsPresence(f, "newcomer", true);
  EXPECT_FALSE(friendsListed(f, "newcomer"));
}

TEST(FriendsList, TwoClicksOnOneRowWithinASecondAreADoubleClick) {
  FriendsList f;
  friendsSet(f, {{"amy", true}, {"bob", true}}, "ann");
  // friendsClick takes a shown row and a time in milliseconds, and selects that row. It returns
  // true only for a second click on the same row that comes soon enough: clicks at 1000 and 1900,
  // 900 ms apart, make a double click, while clicks at 2100 and 3200, 1100 ms apart, do not.
  EXPECT_FALSE(friendsClick(f, 0, 1000));
  EXPECT_TRUE(friendsClick(f, 0, 1900));
  EXPECT_FALSE(friendsClick(f, 0, 2000)) << "a third click starts afresh";
  EXPECT_FALSE(friendsClick(f, 1, 2100)) << "another row";
  EXPECT_FALSE(friendsClick(f, 1, 3200)) << "too slow";
  EXPECT_EQ(friendsSelectedName(f), "bob");

  // The toolkit's own double click (its second release is no click) ends
  // the pair: a click right after it is a first click again.
  EXPECT_FALSE(friendsClick(f, 0, 5000));
  // friendsDoubleClick selects the row and clears the pending first click. The click at 5100, only
  // 100 ms after the one at 5000, therefore counts as a first click.
  friendsDoubleClick(f, 0);
  EXPECT_EQ(friendsSelectedName(f), "amy");
  EXPECT_FALSE(friendsClick(f, 0, 5100));
}

TEST(ImPeerKeys, TheTypingLineFollowsThePeersKeys) {
  // Each case gives the line before the key, the peer's selection as character positions, the
  // key's code point and the expected line. The selection's end is exclusive and is replaced by
  // the key's character, so "hello" with 1 to 4 keeps h and o. Backspace on an empty selection
  // removes the character before it, and does nothing at 0. An end past the line is held at the
  // line's length.
  const struct {
    const char* before;
    std::size_t start, end;
    std::uint16_t key;
    const char* after;
  } cases[] = {
      {"", 0, 0, 'h', "h"},
      {"h", 1, 1, 'i', "hi"},
      {"hi", 2, 2, kImKeyBackspace, "h"},
      {"hello", 1, 4, 'X', "hXo"},
      {"hello", 0, 0, kImKeyBackspace, "hello"},
      {"hello", 5, 9, '!', "hello!"},
      {"ab", 1, 1, 0x00E9,
       "a\xC3\xA9"
       "b"},  // é arrives as one character
      {"a\xC3\xA9"
       "b",
       2, 2, kImKeyBackspace, "ab"},
  };
  for (const auto& c : cases) {
    std::string line = c.before;
    imApplyPeerKey(line, c.start, c.end, c.key);
    EXPECT_EQ(line, c.after) << c.before << " " << c.key;
  }
}

TEST(ImTranscript, LinesAreColouredAndLinksMarked) {
  // imOpen returns the window's index into s.ims.windows, and imAppend's flag says whether the
  // line is the user's own. The peer line splits into four spans: the name prefix, the text before
  // the link, the link itself and the text after it. Only the link span is marked as a link.
  ServiceClient s;
  s.userName = "ann";
  const int w = imOpen(s, "bob");
  imAppend(s, w, false, "see http://example.test/a now");
  imAppend(s, w, true, "thanks");
  const ImWindow& iw = s.ims.windows[static_cast<std::size_t>(w)];
  EXPECT_EQ(iw.title, "Instant Message with \"bob\"");
  ASSERT_EQ(iw.transcript.size(), 2u);
  const ImLine& peer = iw.transcript[0];
  ASSERT_EQ(peer.size(), 4u);
  EXPECT_EQ(peer[0].text, "bob: ");
  EXPECT_EQ(peer[0].colour, ImColour::kPeer);
  EXPECT_EQ(peer[2].text, "http://example.test/a");
  EXPECT_TRUE(peer[2].link);
  EXPECT_EQ(peer[3].text, " now");
  EXPECT_EQ(iw.transcript[1][0].text, "ann: ");
  EXPECT_EQ(iw.transcript[1][0].colour, ImColour::kOwn);
  // A line from the peer sets flash. Add Friend is visible because no friends list holds bob.
  EXPECT_TRUE(iw.flash);
  EXPECT_TRUE(iw.addFriendVisible) << "bob is not a friend";
}

class ImWithService : public ::testing::Test {
 protected:
  // ScriptedDialogs records every dialog and answers prompts from a queue. ManualClock starts at
  // 100000 and moves only when a test advances it, so time-based rules can be checked at their
  // exact boundaries.
  void SetUp() override {
    s.deps.dialogs = &dialogs;
    s.deps.clock = &clock;
    s.userName = "ann";
  }
  ScriptedDialogs dialogs;
  ManualClock clock{100000};
  ServiceClient s;
};

TEST_F(ImWithService, WithoutAConnectionKeysAndSendingAskToReconnect) {
  const int w = imOpen(s, "bob");
  // With no connection, the key is refused with a dialog, and so is the send, which makes two
  // messages in all. The refused send leaves the input as typed.
  EXPECT_FALSE(imKey(s, w, ImKey::kChar, "a", 0, 0));
  imSetInput(s, w, "hello");
  EXPECT_FALSE(imSend(s, w));
  ASSERT_EQ(dialogs.messages().size(), 2u);
  EXPECT_EQ(dialogs.messages()[0], kMsgReconnectFirst);
  EXPECT_EQ(s.ims.windows[static_cast<std::size_t>(w)].input, "hello") << "nothing is lost";
}

TEST_F(ImWithService, TheInputHoldsAt950Characters) {
  const int w = imOpen(s, "bob");
  // imSetInput keeps at most kImInputMax characters, as imCharacters counts them. The 960 two-byte
  // é characters are cut to kImInputMax characters, which is twice that many bytes.
  imSetInput(s, w, std::string(1000, 'x'));
  EXPECT_EQ(imCharacters(s.ims.windows[static_cast<std::size_t>(w)].input), kImInputMax);
  std::string wide;
  for (int i = 0; i < 960; ++i) wide += "\xC3\xA9";  // é, two bytes each
  imSetInput(s, w, wide);
  EXPECT_EQ(imCharacters(s.ims.windows[static_cast<std::size_t>(w)].input), kImInputMax)
      << "characters, not bytes";
}

TEST_F(ImWithService, AllFiftyTakenTheQuietestConversationGivesWay) {
  // Opens every window, each for a distinct peer, with 10 ms between openings, so each window has
  // its own last-use time.
  for (int i = 0; i < kImWindowCount; ++i) {
    imOpen(s, "peer" + std::to_string(i));
    clock.advance(10);
  }
  imOpen(s, "peer0");  // used again: peer1 is now the quietest
  clock.advance(10);
  // With every window in use, a new peer takes the one used longest ago. Reopening peer0 refreshed
  // it, so peer1, opened next after it, is the one that goes.
  const int w = imOpen(s, "newcomer");
  EXPECT_EQ(s.ims.windows[static_cast<std::size_t>(w)].peer, "newcomer");
  EXPECT_EQ(imFind(s.ims, "peer1"), -1);
  EXPECT_GE(imFind(s.ims, "peer0"), 0);
}

TEST_F(ImWithService, TypingStatusClearsAfterFourSeconds) {
  const int w = imOpen(s, "bob");
  const ByteVec m = cityEncode(CityTyping{"bob"});
  // serviceDispatch decodes the typing message as if it came from the link, and sets the status of
  // bob's open window.
  serviceDispatch(s, m.data(), m.size());
  EXPECT_EQ(s.ims.windows[static_cast<std::size_t>(w)].status, "Typing...");
  clock.advance(kImTypingShownMs);
  // Exactly kImTypingShownMs after the notice, the status still shows. One millisecond later, the
  // next imTick clears it.
  imTick(s);
  EXPECT_EQ(s.ims.windows[static_cast<std::size_t>(w)].status, "Typing...");
  clock.advance(1);
  imTick(s);
  EXPECT_TRUE(s.ims.windows[static_cast<std::size_t>(w)].status.empty());
}

TEST_F(ImWithService, FriendsButtonsFollowTheirRules) {
  // Add: the question, names without spaces; Remove: a selection first.
  dialogs.promptAnswers = {std::string("a b"), std::string("ab")};
  EXPECT_TRUE(friendsAddButton(s));
  EXPECT_EQ(dialogs.shown[0].text, "Friend's Username:");
  EXPECT_EQ(dialogs.shown[1].text, "You can not include spaces in the username.");
  // Without a selected friend, Remove and starting a conversation each refuse with their own
  // message.
  EXPECT_FALSE(friendsRemoveButton(s));
  EXPECT_EQ(dialogs.messages().back(), kMsgNoFriendSelected);
  EXPECT_FALSE(friendsConversationPeer(s));
  EXPECT_EQ(dialogs.messages().back(), kMsgSelectFriendFirst);

  std::vector<ServiceFriend> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back({"u" + std::to_string(i), false});
  friendsSet(s.friends, hundred, "ann");
  // A list filled with 100 names refuses Add with the full message.
  EXPECT_FALSE(friendsAddButton(s));
  EXPECT_EQ(dialogs.messages().back(), kMsgFriendsFull);
  friendsShowOnline(s.friends, false);
  s.friends.selected = 0;
  // In the offline view, a selected friend cannot be messaged, because conversations start only
  // with online friends.
  EXPECT_FALSE(friendsConversationPeer(s));
  EXPECT_EQ(dialogs.messages().back(), kMsgOnlyOnline);
}

// The conversation over a real link with a scripted service.
class ImOverTheWire : public test::ServiceClientTest {
 protected:
  // Logs in over the scripted link, sends a friends list with bob online, and waits for the
  // client's seen reply, so every test starts with one online friend. Events are kept as kind:user
  // strings so their order can be checked.
  void SetUp() override {
    test::ServiceClientTest::SetUp();
    s.onEvent = [this](const ServiceEvent& e) { events.push_back(e.kind + ":" + e.user); };
    logIn();
    service.send(CityFriendsList{{{"bob", 1}}, 7, "127.0.0.1"});
    take(kCityFriendsListSeen);
  }
  const ImWindow& win(int w) const { return s.ims.windows[static_cast<std::size_t>(w)]; }
  std::vector<std::string> events;
};

// The whole line as it reads, and its last span (the mark of an own line).
std::string lineText(const ImLine& line) {
  std::string out;
  for (const ImSpan& span : line) out += span.text;
  return out;
}

TEST_F(ImOverTheWire, AMessageShowsAtOnceAsWaitingAndTheConfirmationMarksItDelivered) {
  service.send(CityImReceived{"carol", "hello there"});
  // A received message is acknowledged at once with its sender and text. It opens a window for
  // carol, who is not a friend.
  EXPECT_EQ(take<CityImAck>(), (CityImAck{"carol", "hello there"}));
  const int w = imFind(s.ims, "carol");
  ASSERT_GE(w, 0) << "a message opens its window";
  EXPECT_TRUE(win(w).addFriendVisible);
  EXPECT_EQ(win(w).transcript.size(), 1u);

  // Two lines with the same text and one other, all waiting.
  for (const char* text : {"fine, thanks", "ok", "fine, thanks"}) {
    imSetInput(s, w, text);
    ASSERT_TRUE(imSend(s, w));
    // Each send goes out at once and is added to the transcript with the waiting mark as its last
    // span, before any confirmation arrives.
    EXPECT_EQ(take<CityImSend>(), (CityImSend{"carol", text}));
  }
  EXPECT_TRUE(win(w).input.empty());
  ASSERT_EQ(win(w).transcript.size(), 4u) << "shown before the service confirms it";
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(win(w).transcript[i][0].text, "ann: ");
    EXPECT_EQ(win(w).transcript[i].back().text, kImMarkWaiting);
    EXPECT_EQ(win(w).transcript[i].back().colour, ImColour::kMark);
  }
  EXPECT_EQ(lineText(win(w).transcript[1]), std::string("ann: fine, thanks") + kImMarkWaiting);

  // Confirmations come in any order; each marks the oldest line of its text.
  EXPECT_EQ(win(w).redrawFrom, kImNoRedraw) << "new lines are only appended";
  service.send(CityImDelivered{"carol", "ok"});
  ASSERT_TRUE(pump([&] { return win(w).transcript[2].back().text == kImMarkDelivered; }));
  EXPECT_EQ(win(w).redrawFrom, 2u) << "the toolkit draws the changed line again";
  service.send(CityImDelivered{"carol", "fine, thanks"});
  ASSERT_TRUE(pump([&] { return win(w).transcript[1].back().text == kImMarkDelivered; }));
  EXPECT_EQ(win(w).transcript[3].back().text, kImMarkWaiting) << "the second one still waits";
  EXPECT_EQ(win(w).redrawFrom, 1u);
  // The service spells the recipient as its account is spelt.
  service.send(CityImDelivered{"Carol", "fine, thanks"});
  ASSERT_TRUE(pump([&] { return win(w).transcript[3].back().text == kImMarkDelivered; }));
  EXPECT_EQ(imFind(s.ims, "Carol"), -1) << "no second window";
  EXPECT_TRUE(win(w).unconfirmed.empty());

  // A confirmation of nothing sent from this window is an own line as before.
  service.send(CityImDelivered{"carol", "sent from elsewhere"});
  // A confirmation with no waiting line to match is added as a new own line, with no mark.
  ASSERT_TRUE(pump([&] { return win(w).transcript.size() == 5; }));
  EXPECT_EQ(lineText(win(w).transcript[4]), "ann: sent from elsewhere");
  // Each confirmation raises an imConfirmed event that carries the name as the service spelt it.
  EXPECT_EQ(events, (std::vector<std::string>{"loggedIn:ann", "im:carol", "imConfirmed:carol",
                                              "imConfirmed:carol", "imConfirmed:Carol",
                                              "imConfirmed:carol"}));
}

TEST_F(ImOverTheWire, KeysAnnounceTypingEveryThreeSecondsAndCarryTheirRange) {
  const int w = imOpen(s, "bob", true);
  // imKey is called before the input changes, with the caret as it stood, so h goes at 0,0 and é
  // at 1,1. imSetInput then records the edited text.
  ASSERT_TRUE(imKey(s, w, ImKey::kChar, "h", 0, 0));
  imSetInput(s, w, "h");
  ASSERT_TRUE(imKey(s, w, ImKey::kChar, "\xC3\xA9", 1, 1));  // é
  imSetInput(s, w, "h\xC3\xA9");
  // The first key of a stretch sends one typing notice ahead of the key message itself.
  EXPECT_EQ(take<CityTypingSend>().to, "bob");
  const auto key = [&] {
    const auto m = take<CityImKeySend>();
    EXPECT_EQ(m.to, "bob");
    return std::to_string(m.selectionStart) + "," + std::to_string(m.selectionEnd) + "," +
           std::to_string(m.key);
  };
  // Each key message carries the start, the end and the key's code point: 104 for h and 233 for é,
  // not é's UTF-8 bytes.
  EXPECT_EQ(key(), "0,0,104");
  EXPECT_EQ(key(), "1,1,233") << "a character of the basic plane travels as its code point";
  settle();
  // After settle, no second typing notice has gone out, because both keys fall within
  // kImTypingNoticeMs.
  EXPECT_TRUE(std::none_of(service.got.begin(), service.got.end(), [](const test::Msg& m) {
    return m.code == kCityTypingSend;
  })) << "one notice within three seconds";

  // Once the notice interval has passed, the next key sends a notice again.
  clock.advance(kImTypingNoticeMs + 1);
  // Delete with the caret before "é": the character after it goes as the range.
  ASSERT_TRUE(imKey(s, w, ImKey::kDelete, {}, 1, 1));
  EXPECT_EQ(take<CityTypingSend>().to, "bob");
  // A forward delete with an empty selection at 1 goes out as the range 1 to 2 with key 127, so
  // the peer removes exactly é.
  EXPECT_EQ(key(), "1,2,127");
  std::string peerCopy = "h\xC3\xA9";
  imApplyPeerKey(peerCopy, 1, 2, kImKeyDelete);
  EXPECT_EQ(peerCopy, "h") << "the peer's copy loses the same character";
}

TEST_F(ImOverTheWire, TheNineHundredAndFiftyFirstCharacterIsRefused) {
  const int w = imOpen(s, "bob", true);
  imSetInput(s, w, std::string(kImInputMax - 1, 'x'));
  // One character short of the limit, a character key is allowed. Once the input holds kImInputMax
  // characters, a further character is refused, but Backspace still goes, since it cannot grow the
  // input.
  EXPECT_TRUE(imKey(s, w, ImKey::kChar, "y", kImInputMax - 1, kImInputMax - 1));
  imSetInput(s, w, win(w).input + "y");
  EXPECT_FALSE(imKey(s, w, ImKey::kChar, "z", kImInputMax, kImInputMax));
  EXPECT_TRUE(imKey(s, w, ImKey::kBackspace, {}, kImInputMax, kImInputMax))
      << "editing keys still go";
  imSetInput(s, w, std::string(kImInputMax, 'x'));
  // An input of exactly kImInputMax characters is still sent whole.
  ASSERT_TRUE(imSend(s, w));
  EXPECT_EQ(take<CityImSend>().text.size(), kImInputMax);
}

TEST_F(ImOverTheWire, PresenceTypingPeerKeysAndClosingShowInTheOpenWindow) {
  const int w = imOpen(s, "bob", true);
  service.send(CityTyping{"bob"});
  for (const char c : std::string("hey")) {
    // Each peer key is placed at the current end of the peer's line, counted in characters, so
    // "hey" is built one letter at a time.
    const auto at = static_cast<std::uint16_t>(imCharacters(win(w).peerTyping));
    service.send(CityImKey{"bob", at, at, static_cast<std::uint16_t>(c)});
    ASSERT_TRUE(pump([&] { return !win(w).peerTyping.empty() && win(w).peerTyping.back() == c; }));
  }
  EXPECT_EQ(win(w).status, "Typing...");
  // Going offline and closing the window each add a notice-coloured line. Typing from a peer with
  // no window is dropped rather than opening one.
  service.send(CityPresence{"bob", 0});
  service.send(CityImClosed{"bob"});
  service.send(CityTyping{"nobody-open"});  // no window: dropped
  ASSERT_TRUE(pump([&] { return win(w).transcript.size() == 2; }));
  EXPECT_EQ(win(w).transcript[0][0].text, "\"bob\" has logged off.");
  EXPECT_EQ(win(w).transcript[0][0].colour, ImColour::kNotice);
  EXPECT_EQ(win(w).transcript[1][0].text, "\"bob\" has closed the chat window.");
  // The presence also updates the friends counter: bob is the only friend, and he is now offline.
  EXPECT_EQ(s.friends.counter, "0 Online / 1 Offline");
  EXPECT_EQ(imFind(s.ims, "nobody-open"), -1);

  // Closing tells the peer and frees the window, clearing its transcript for reuse.
  imClose(s, w);
  EXPECT_EQ(take<CityImClosedSend>().to, "bob");
  EXPECT_FALSE(win(w).inUse);
  EXPECT_TRUE(win(w).transcript.empty());
}

TEST_F(ImOverTheWire, AConversationHearsOfAPresenceOnlyWhenItChanges) {
  const int w = imOpen(s, "bob", true);  // bob is online
  // bob was online when the window opened, so the first presence changes nothing. Only the first 0
  // adds a line; the repeated 0 adds none.
  service.send(CityPresence{"bob", 1});
  service.send(CityPresence{"bob", 0});
  service.send(CityPresence{"bob", 0});
  ASSERT_TRUE(pump([&] { return s.friends.counter == "0 Online / 1 Offline"; }));
  settle();
  ASSERT_EQ(win(w).transcript.size(), 1u);
  EXPECT_EQ(win(w).transcript[0][0].text, "\"bob\" has logged off.");

  // A new login's list and presences come in either order: bob, back
  // online meanwhile, is first listed offline and then comes on; the
  // conversation last said he is offline, so it says he is back once.
  service.send(CityPresence{"bob", 1});
  // The presences around the list bring bob online twice, and the list sets him offline in
  // between. Even so, the window gets a single logged-on line.
  service.send(CityFriendsList{{{"bob", 0}}, 7, "127.0.0.1"});
  service.send(CityPresence{"bob", 1});
  ASSERT_TRUE(pump([&] { return s.friends.counter == "1 Online / 0 Offline"; }));
  settle();
  ASSERT_EQ(win(w).transcript.size(), 2u);
  EXPECT_EQ(win(w).transcript[1][0].text, "\"bob\" has logged on.");
}

TEST_F(ImOverTheWire, FriendChangesGoOutAndTheListFollowsTheService) {
  // friendsAddName sends the change but does not list dan. Only the service's presence for him
  // adds the row, at the top.
  EXPECT_TRUE(friendsAddName(s, "dan"));
  EXPECT_EQ(take<CityFriendChange>(), (CityFriendChange{"dan", 1}));
  EXPECT_FALSE(friendsListed(s.friends, "dan")) << "only the service's answer lists it";
  service.send(CityPresence{"dan", 1});
  ASSERT_TRUE(pump([&] { return friendsListed(s.friends, "dan"); }));
  EXPECT_EQ(s.friends.entries.front().name, "dan");
  // Listed already: said so, and nothing goes.
  EXPECT_FALSE(friendsAddName(s, "dan"));
  EXPECT_EQ(dialogs.messages().back(), "dan is already in your friends list.");
  // The service's removal drops bob, leaving dan online as the only friend.
  service.send(CityFriendRemoved{"bob"});
  ASSERT_TRUE(pump([&] { return !friendsListed(s.friends, "bob"); }));
  EXPECT_EQ(s.friends.counter, "1 Online / 0 Offline");
}

TEST_F(ImOverTheWire, AMessageSentAsTheLinkDropsStaysMarkedWaiting) {
  const int w = imOpen(s, "bob", true);
  imSetInput(s, w, "are you there?");
  ASSERT_TRUE(imSend(s, w));
  cmStopListening(service.cm);  // no reconnect for now
  // Closing the service's end drops the link. The test then waits for the single ended event.
  cmClose(service.link);
  service.link = nullptr;
  ASSERT_TRUE(pump([&] { return std::count(events.begin(), events.end(), "ended:ann") == 1; }));
  settle();
  // The waiting line keeps its mark after the link is lost; only a confirmation changes it.
  ASSERT_EQ(win(w).transcript.size(), 1u);
  EXPECT_EQ(lineText(win(w).transcript[0]), std::string("ann: are you there?") + kImMarkWaiting)
      << "never marked delivered without the confirmation";
  // Without a connection nothing goes and nothing is shown as sent.
  imSetInput(s, w, "hello?");
  // Without a connection the send is refused: nothing is added to the transcript, and the input
  // keeps its text.
  EXPECT_FALSE(imSend(s, w));
  EXPECT_EQ(win(w).transcript.size(), 1u);
  EXPECT_EQ(win(w).input, "hello?");
}

TEST_F(ImOverTheWire, WaitingLinesThatLeaveTheTranscriptAreForgotten) {
  const int w = imOpen(s, "bob", true);
  imSetInput(s, w, "first");
  ASSERT_TRUE(imSend(s, w));
  // kImTranscriptMax notices push "first" out of the capped transcript. Its waiting entry goes
  // with it, so only "second" is unconfirmed.
  for (std::size_t i = 0; i < kImTranscriptMax; ++i) imAppendNotice(s, w, "filler");
  imSetInput(s, w, "second");
  ASSERT_TRUE(imSend(s, w));
  ASSERT_EQ(win(w).unconfirmed.size(), 1u) << "the first line is gone; so is its wait";
  service.send(CityImDelivered{"bob", "first"});
  // The late confirmation of "first" has no line left to mark, so it is added as a plain own line.
  // The transcript stays at its cap.
  ASSERT_TRUE(pump([&] { return lineText(win(w).transcript.back()) == "ann: first"; }))
      << "its confirmation shows as a line of its own";
  EXPECT_EQ(win(w).transcript.size(), kImTranscriptMax);
}

TEST_F(ImOverTheWire, ALostLoginKeepsTheFriendsListGreyedUntilTheReconnectLogsIn) {
  const std::uint16_t port = s.port;
  // The service goes away for a while.
  const auto lose = [&] {
    // Stops the service listening and closes its link, then waits until the client is disconnected
    // and has marked the friends list as reconnecting.
    cmStopListening(service.cm);
    cmClose(service.link);
    service.link = nullptr;
    ASSERT_TRUE(pump([&] { return !serviceConnected(s) && s.friends.reconnecting; }));
  };
  ui.events.clear();
  lose();
  EXPECT_TRUE(friendsListed(s.friends, "bob")) << "the list stays";
  EXPECT_TRUE(ui.events.empty()) << "neither hidden nor replaced by the login window";

  // It is back: the next attempt logs in by itself.
  ASSERT_TRUE(cmListenTcp(service.cm, port));
  clock.advance(kServiceReconnectMs + 1);
  wire.logInAgain();
  // reconnecting stays true after the login until a new friends list arrives. That list then
  // replaces the entries and the counter.
  EXPECT_TRUE(s.friends.reconnecting) << "until the list comes again";
  service.send(CityFriendsList{{{"bob", 0}, {"dan", 1}}, 7, "127.0.0.1"});
  ASSERT_TRUE(pump([&] { return !s.friends.reconnecting; }));
  EXPECT_EQ(s.friends.counter, "1 Online / 1 Offline");
  EXPECT_EQ(ui.events, (std::vector<std::string>{"loggedIn:2"}));

  // Giving up the reconnect (Logout) ends the wait: the list goes.
  lose();
  // Logging out while reconnecting ends the wait. serviceTick runs the client's timed work, so the
  // UI receives "ended".
  serviceLogout(s);
  serviceTick(s);
  EXPECT_FALSE(s.friends.reconnecting);
  EXPECT_EQ(ui.events.back(), "ended");
}

TEST_F(ImOverTheWire, ALoggedOutSessionDoesNotWaitForAReconnect) {
  // An explicit logout never enters reconnecting, and the UI is sent back to the login window.
  serviceLogout(s);
  ASSERT_TRUE(pump([&] { return std::count(events.begin(), events.end(), "ended:ann") == 1; }));
  EXPECT_FALSE(s.friends.reconnecting);
  EXPECT_EQ(ui.events.back(), "showLogin");
}

TEST(TarotTable, SeventyEightCardsInTheirOrder) {
  // Indices 0 to 21 are the major cards. From 22, four suits of 14 cards follow, ace to king, in
  // the order Wands, Pentacles, Cups, Swords. So 37 is 22 + 14 + 1, the Two of Pentacles, and 63
  // closes the third suit. Any index outside 0 to 77 gives an empty name.
  EXPECT_EQ(tarotCardName(0), "Fool");
  EXPECT_EQ(tarotCardName(21), "World");
  EXPECT_EQ(tarotCardName(22), "Ace of Wands");
  EXPECT_EQ(tarotCardName(37), "Two of Pentacles");
  EXPECT_EQ(tarotCardName(63), "King of Cups");
  EXPECT_EQ(tarotCardName(77), "King of Swords");
  EXPECT_EQ(tarotCardName(78), "");
  EXPECT_EQ(tarotCardName(-1), "");
}

TEST_F(ImOverTheWire, TarotMovesGoToThePeerAndOnlyThePeersMovesComeBack) {
  // Without an open reading, a move is refused. Once a reading with bob is open, the move goes to
  // him with reversed sent as 1.
  EXPECT_FALSE(tarotMove(s, 5, 110, 225, false)) << "no reading under way";
  tarotOpen(s.tarot, "bob");
  ASSERT_TRUE(tarotMove(s, 5, 110, 225, true));
  EXPECT_EQ(take<CityTarotMoveSend>(), (CityTarotMoveSend{"bob", 5, 110, 225, 1}));

  // A move from anyone other than the peer is ignored, and so is one naming card 78. The peer's
  // name matches in any case, so BOB's move of card 7 is applied and raises one event.
  service.send(CityTarotMove{"carol", 7, 300, 200, 0});  // not the peer
  service.send(CityTarotMove{"BOB", 78, 300, 200, 0});   // no such card
  service.send(CityTarotMove{"BOB", 7, 300, 200, 1});
  ASSERT_TRUE(pump([&] { return s.tarot.cards[7].x == 300; }));
  EXPECT_EQ(s.tarot.cards[7].y, 200);
  EXPECT_TRUE(s.tarot.cards[7].reversed);
  EXPECT_EQ(events.back(), "tarotMove:BOB");
  EXPECT_EQ(std::count(events.begin(), events.end(), "tarotMove:BOB"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "tarotMove:carol"), 0);
  EXPECT_EQ(s.tarot.cards[5].x, 110) << "our own move stays";
}

}  // namespace
}  // namespace nuvro
