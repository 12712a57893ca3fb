// Making room in a full table of limits: the eighth of it (at least one
// entry) that `rank` puts highest goes, in one pass and one partial sort, so
// that a flood of new keys costs a sort now and then rather than a scan per
// event.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace nuvro {

// `rank(value)` gives each entry's claim to go: the higher, the sooner.
// Map: an unordered map (erasing one entry leaves the others' iterators).
template <class Map, class Rank>
void pruneEighth(Map& entries, Rank rank) {
  if (entries.empty()) return;
  using Ranked = std::pair<std::uint64_t, typename Map::iterator>;
  std::vector<Ranked> ranked;
  ranked.reserve(entries.size());
  for (auto it = entries.begin(); it != entries.end(); ++it)
    ranked.emplace_back(rank(it->second), it);
  const std::size_t drop = std::max<std::size_t>(1, entries.size() / 8);
  std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                   ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < drop; ++i) entries.erase(ranked[i].second);
}

}  // namespace nuvro
