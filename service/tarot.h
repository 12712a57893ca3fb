// The Tarot card table shared by two users, as plain state: the 78 cards
// with their places and whether they lie upside down, and the peer whose
// moves it takes. Every change on one side reaches the other as 480 -> 481
// through the service, which passes it on unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "service/module.h"

namespace nuvro {

struct ServiceClient;

inline constexpr int kTarotCards = 78;

struct TarotCard {
  int x = -1;  // -1, -1: not on the table
  int y = -1;
  bool reversed = false;
};

struct TarotTable {
  std::string peer;  // empty: no reading under way
  std::array<TarotCard, kTarotCards> cards{};
  std::uint64_t revision = 0;  // grows with every change the window shows
};

// "Fool" .. "World", then "Ace of Wands" .. "King of Swords"; empty outside
// 0-77.
std::string tarotCardName(int card);

// A reading with `peer` starts: every card off the table and upright.
void tarotOpen(TarotTable& t, const std::string& peer);

// Card `card` goes to (x, y) with `reversed`, here and on the peer's table
// (480). False when no reading is under way or the card does not exist.
bool tarotMove(ServiceClient& s, int card, int x, int y, bool reversed);

// The module of 481: the peer's moves, applied to the table.
ServiceModule tarotModule();

}  // namespace nuvro
