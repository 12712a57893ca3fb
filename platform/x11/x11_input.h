// The X11 input sink: XTest fake events on its own display connection, each
// flushed at once so that injected input is not held back in Xlib's buffer
// behind a quiet session.
#pragma once

#include <memory>
#include <string>

#include "platform/input.h"

namespace nuvro {

class X11Input : public InputSink {
 public:
  ~X11Input() override;

  // Opens `displayName` (empty: $DISPLAY). Null when the display cannot be
  // opened or has no XTest extension.
  static std::unique_ptr<X11Input> open(const std::string& displayName);

  void movePointer(int x, int y) override;
  void button(PointerButton b, bool down) override;
  bool keysym(std::uint32_t sym, bool down) override;
  void keyCode(std::uint32_t code, bool down) override;
  bool typeKeysym(std::uint32_t sym) override;
  bool pointerPosition(int& x, int& y) override;

 private:
  struct Impl;
  explicit X11Input(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvro
