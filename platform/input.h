// Synthetic input into the local window system, as the sharing host injects
// what its viewers send. Keys are named by X keysym values (a portable
// numbering of key meanings) or by a back end's own key codes.
#pragma once

#include <cstdint>

namespace nuvro {

enum class PointerButton { kLeft, kMiddle, kRight };

// The key that types one character: its key code and whether shift must be
// held to get that character rather than the key's plain one.
struct KeyStroke {
  std::uint32_t keyCode = 0;
  bool needsShift = false;
};

class InputSink {
 public:
  virtual ~InputSink() = default;

  // Puts the pointer at screen pixel (x, y).
  virtual void movePointer(int x, int y) = 0;
  virtual void button(PointerButton b, bool down) = 0;
  // False (nothing sent) when no key produces the keysym.
  virtual bool keysym(std::uint32_t sym, bool down) = 0;
  virtual void keyCode(std::uint32_t code, bool down) = 0;
  // The key for a single-byte character; false when no key types it.
  virtual bool characterKey(std::uint8_t ch, KeyStroke& out) = 0;
  // Where the pointer is, in screen pixels; false when unknown.
  virtual bool pointerPosition(int& x, int& y) = 0;
};

}  // namespace nuvro
