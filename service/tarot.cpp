/*
 * Keeps the shared Tarot table in step with one peer. tarotOpen clears the table for a reading,
 * tarotMove changes a card here and sends it on, and the module's handler applies moves that
 * arrive from that peer. Every change bumps the table's revision, including the reset when the
 * connection ends, so a window that compares revisions redraws.
 */
#include "service/tarot.h"

#include "city/accounts.h"
#include "service/service_client.h"

namespace nuvro {

namespace {

// The 22 major arcana take card numbers 0-21; tarotCardName builds the names of 22-77 from the
// rank and suit tables.
constexpr const char* kMajor[22] = {"Fool",
                                    "Magician",
                                    "High Priestess",
                                    "Empress",
                                    "Emperor",
                                    "Hierophant",
                                    "Lovers",
                                    "Chariot",
                                    "Strength",
                                    "Hermit",
                                    "Wheel of Fortune",
                                    "Justice",
                                    "Hanged Man",
                                    "Death",
                                    "Temperance",
                                    "Devil",
                                    "Tower",
                                    "Star",
                                    "Moon",
                                    "Sun",
                                    "Judgement",
                                    "World"};
constexpr const char* kRanks[14] = {"Ace",   "Two",  "Three", "Four", "Five",   "Six",   "Seven",
                                    "Eight", "Nine", "Ten",   "Page", "Knight", "Queen", "King"};
constexpr const char* kSuits[4] = {"Wands", "Pentacles", "Cups", "Swords"};

// Only the peer of the reading moves its cards: a move from anyone else, or
// with no reading under way, changes nothing.
void onMove(ServiceClient& s, const CityTarotMove& m) {
  TarotTable& t = s.tarot;
  // The card index is checked before it indexes the fixed array of 78 cards.
  if (t.peer.empty() || cityNameKey(m.from) != cityNameKey(t.peer) || m.card >= kTarotCards) return;
  TarotCard& c = t.cards[m.card];
  // 0xFFFF is how -1 travels, so it becomes "off the table" again; any other value is taken as it
  // is.
  c.x = m.x == 0xFFFF ? -1 : m.x;
  c.y = m.y == 0xFFFF ? -1 : m.y;
  c.reversed = m.reversed != 0;
  ++t.revision;
  serviceEvent(s, {"tarotMove", m.from,
                   std::to_string(m.card) + " " + std::to_string(c.x) + " " + std::to_string(c.y) +
                       (c.reversed ? " reversed" : ""),
                   false});
}

}  // namespace

std::string tarotCardName(int card) {
  if (card < 0 || card >= kTarotCards) return {};
  if (card < 22) return kMajor[card];
  // Fourteen ranks per suit: card 23 gives suited 1, rank 1 % 14 = 1 and suit 1 / 14 = 0, so "Two
  // of Wands"; card 77 gives suited 55, rank 13 and suit 3, so "King of Swords".
  const int suited = card - 22;
  return std::string(kRanks[suited % 14]) + " of " + kSuits[suited / 14];
}

void tarotOpen(TarotTable& t, const std::string& peer) {
  t.peer = peer;
  t.cards.fill(TarotCard{});
  ++t.revision;
}

bool tarotMove(ServiceClient& s, int card, int x, int y, bool reversed) {
  TarotTable& t = s.tarot;
  if (t.peer.empty() || card < 0 || card >= kTarotCards) return false;
  // The local table changes even when the send below fails; the return value only tells whether
  // the move went out.
  t.cards[static_cast<std::size_t>(card)] = TarotCard{x, y, reversed};
  ++t.revision;
  // -1 (off the table) travels as 0xFFFF, as the 16-bit field holds it.
  return serviceSend(
      s, CityTarotMoveSend{t.peer, static_cast<std::uint16_t>(card), static_cast<std::uint16_t>(x),
                           static_cast<std::uint16_t>(y),
                           static_cast<std::uint16_t>(reversed ? 1 : 0)});
}

ServiceModule tarotModule() {
  ServiceModule m;
  m.feature = CityFeature::kTarot;
  m.handlers = {serviceOn(onMove)};
  // The reading ends with the connection.
  m.end = [](ServiceClient& s) {
    // The revision is carried past the reset: a fresh TarotTable starts at 0, a value a window may
    // already have seen, and it would then miss the cleared table.
    const std::uint64_t revision = s.tarot.revision;
    s.tarot = TarotTable{};
    s.tarot.revision = revision + 1;
  };
  return m;
}

}  // namespace nuvro
