// Synthetic input into the local window system, as the sharing host injects
// what its viewers send. Keys are named by X keysym values (a portable
// numbering of key meanings) or by a back end's own key codes.
#pragma once

#include <cstdint>

namespace nuvro {

enum class PointerButton { kLeft, kMiddle, kRight };

class InputSink {
 public:
  virtual ~InputSink() = default;

  // Puts the pointer at screen pixel (x, y).
  virtual void movePointer(int x, int y) = 0;
  virtual void button(PointerButton b, bool down) = 0;
  // False (nothing sent) when no key produces the keysym.
  virtual bool keysym(std::uint32_t sym, bool down) = 0;
  virtual void keyCode(std::uint32_t code, bool down) = 0;
  // Types `sym` as one press and release: the modifiers its shift level
  // needs (Shift, AltGr) are pressed around the key and the modifier state
  // is left as it was. A keysym that no key of the layout has is typed on a
  // spare key bound to it for the while. False when nothing could type it.
  virtual bool typeKeysym(std::uint32_t sym) = 0;
  // Where the pointer is, in screen pixels; false when unknown.
  virtual bool pointerPosition(int& x, int& y) = 0;
};

}  // namespace nuvro
