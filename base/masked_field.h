// A password box that never shows the password: one bullet per character
// while the real text is held apart. The logic decides every key; a toolkit
// only mirrors `display`, the caret and the selection. A stored password is
// shown as a fixed mask of bullets whatever its length, and the first key
// typed into it starts afresh.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nuvro {

// What a password box shows for each character: the bullet of the
// Windows-1252 code page. The Qt mirror draws U+2022 for it.
inline constexpr char kMaskBullet = '\x95';
// The mask shown for a stored password, whatever its length.
inline constexpr std::size_t kMaskLength = 8;

struct MaskedField {
  std::string display;  // kMaskBullet only
  std::string held;     // the password
  // The box shows the mask of a stored password: display and held differ
  // in length, and the next accepted key starts afresh.
  bool masked = false;
  // Caret and the other end of the selection, in display positions; equal
  // when nothing is selected.
  std::size_t caret = 0;
  std::size_t anchor = 0;
  // Why the last typed or pasted character was refused (the password rule),
  // for the box to show; cleared by the next accepted key.
  std::string note;
};

// One key typed into a field.
struct FieldKey {
  enum Kind { Char, Backspace, Delete } kind = Char;
  char ch = 0;
};

// Printable and not white space: what a password may be made of.
bool maskedCharAllowed(char c);
// A character the box cannot take (one the toolkit could not even hand over
// as a single byte): notes the rule.
void maskedRefused(MaskedField& p);

// Positions given by the toolkit are clamped to the field.
void maskedSetSelection(MaskedField& p, std::size_t caret, std::size_t anchor);
// Focusing a box that shows the mask selects it.
void maskedFocus(MaskedField& p);
// Applies one key at the caret (replacing a selection). False when it was
// refused (a character that is not allowed, or the box is full at `max`).
bool maskedKey(MaskedField& p, FieldKey k, std::size_t max);
void maskedPaste(MaskedField& p, std::string_view text, std::size_t max);
// Holds `stored` (cut to `max`) and shows the mask; empty: an empty box.
void maskedSetStored(MaskedField& p, std::string_view stored, std::size_t max);
void maskedClear(MaskedField& p);

}  // namespace nuvro
