/*
 * Keeps a password box's bullets and its real text side by side, and edits both at the same
 * positions. Every typed key goes through maskedKey, which first drops the mask of a stored
 * password so that `display` and `held` line up before any erase or insert. Paste feeds each
 * allowed character through that same path. maskedSetStored puts a saved password behind a
 * fixed-length mask, and maskedFocus selects that mask so the next key replaces it.
 */
#include "base/masked_field.h"

#include "base/text_util.h"

#include <algorithm>
#include <cctype>

namespace nuvro {

namespace {

std::size_t selectionStart(const MaskedField& p) { return std::min(p.caret, p.anchor); }
std::size_t selectionEnd(const MaskedField& p) { return std::max(p.caret, p.anchor); }

// Removes the selected positions from both the bullets and the password.
void eraseRange(MaskedField& p, std::size_t from, std::size_t to) {
  // This holds only while display and held have the same length, which maskedKey ensures by
  // clearing the mask before it computes the range.
  p.display.erase(from, to - from);
  p.held.erase(from, to - from);
  p.caret = p.anchor = from;
}

}  // namespace

bool maskedCharAllowed(char c) { return passwordCharAllowed(c); }

void maskedRefused(MaskedField& p) { p.note = kPasswordRuleText; }

void maskedSetSelection(MaskedField& p, std::size_t caret, std::size_t anchor) {
  p.caret = std::min(caret, p.display.size());
  p.anchor = std::min(anchor, p.display.size());
}

void maskedFocus(MaskedField& p) {
  if (!p.masked) return;
  p.anchor = 0;
  p.caret = p.display.size();
}

bool maskedKey(MaskedField& p, FieldKey k, std::size_t max) {
  if (k.kind == FieldKey::Char && !maskedCharAllowed(k.ch)) {
    maskedRefused(p);  // said, not silently dropped
    return false;
  }
  p.note.clear();
  // Even Backspace or Delete on a shown mask empties the whole box, because there is no visible
  // password to edit position by position.
  if (p.masked) maskedClear(p);  // the mask stands for nothing that can be edited
  // Positions of the bullets and of the password are the same from here on.
  const std::size_t from = selectionStart(p);
  const std::size_t to = selectionEnd(p);
  switch (k.kind) {
    case FieldKey::Char:
      // Room is counted after the selection is removed: with max 8, eight held characters and two
      // selected, 8 - 2 = 6 is under 8, so the key is taken.
      if (p.held.size() - (to - from) >= max) return false;
      eraseRange(p, from, to);
      p.held.insert(p.held.begin() + static_cast<std::ptrdiff_t>(from), k.ch);
      p.display.insert(p.display.begin() + static_cast<std::ptrdiff_t>(from), kMaskBullet);
      p.caret = p.anchor = from + 1;
      return true;
    case FieldKey::Backspace:
      if (from != to) {
        eraseRange(p, from, to);
      } else if (from > 0) {
        eraseRange(p, from - 1, from);
      }
      return true;
    case FieldKey::Delete:
      if (from != to) {
        eraseRange(p, from, to);
      } else if (from < p.display.size()) {
        eraseRange(p, from, from + 1);
      }
      return true;
  }
  return false;
}

void maskedPaste(MaskedField& p, std::string_view text, std::size_t max) {
  bool refused = false;
  for (char c : text) {
    if (!maskedCharAllowed(c)) {
      refused = true;
      continue;
    }
    maskedKey(p, FieldKey{FieldKey::Char, c}, max);
  }
  if (refused) maskedRefused(p);
}

void maskedSetStored(MaskedField& p, std::string_view stored, std::size_t max) {
  maskedClear(p);
  if (stored.empty()) return;
  p.held = std::string(stored.substr(0, max));
  p.display.assign(kMaskLength, kMaskBullet);
  p.masked = true;
  p.caret = p.anchor = p.display.size();
}

void maskedClear(MaskedField& p) {
  p.display.clear();
  p.held.clear();
  p.masked = false;
  p.caret = p.anchor = 0;
}

}  // namespace nuvro
