#include "share/remote_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/pref_keys.h"
#include "base/prefs.h"
#include "desk/keys.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/keysym.h"

namespace nuvro {

namespace {

constexpr int kVkReturn = 13;
constexpr int kVkEscape = 27;
constexpr std::uint16_t kCharEnter = 8996;

// Key codes of the key form that name a key rather than a virtual key: the
// special-key table, and the three codes viewers send for Return.
int translateKeyCode(int code) {
  if (code == 10 || code == 13 || code == kCharEnter) return kVkReturn;
  const int vk = deskSpecialKeyVirtual(code);
  return vk != 0 ? vk : code;
}

struct ModifierKey {
  std::uint16_t bit;
  int vk;
};
constexpr ModifierKey kModifierKeys[] = {
    {kDeskModShift, 16}, {kDeskModControl, 17}, {kDeskModAlt, 18}, {kDeskModInsert, 45}};

void pressVirtualKey(InputSink& sink, int vk, bool down) {
  if (const std::uint32_t sym = virtualKeyKeysym(vk)) sink.keysym(sym, down);
}

void tapVirtualKey(InputSink& sink, int vk) {
  const std::uint32_t sym = virtualKeyKeysym(vk);
  if (sym != 0 && sink.keysym(sym, true)) sink.keysym(sym, false);
}

void applyModifiers(RemoteInput& ri, std::uint16_t bits) {
  if (ri.modifiers == nullptr) return;
  for (const ModifierKey& m : kModifierKeys) {
    const bool want = (bits & m.bit) != 0;
    if (want == ((ri.modifiers->held & m.bit) != 0)) continue;
    pressVirtualKey(*ri.sink, m.vk, want);
    ri.modifiers->held = static_cast<std::uint16_t>(ri.modifiers->held ^ m.bit);
  }
}

// Inverse of remoteAbsolute over the same extent, onto a pixel inside it.
int placeAbsolute(int absolute, int extent) {
  const long v = std::lround(absolute * static_cast<double>(extent) / 65535.0);
  return static_cast<int>(std::clamp<long>(v, 0, extent - 1));
}

struct ButtonBit {
  std::uint8_t bit;
  PointerButton button;
};
// Releases and presses both go right, left, middle.
constexpr ButtonBit kButtonOrder[] = {{kDeskButtonRight, PointerButton::kRight},
                                      {kDeskButtonLeft, PointerButton::kLeft},
                                      {kDeskButtonMiddle, PointerButton::kMiddle}};

void releaseButtons(RemoteInput& ri, std::uint8_t now) {
  for (const ButtonBit& b : kButtonOrder) {
    if ((ri.buttons & b.bit) != 0 && (now & b.bit) == 0) {
      ri.sink->button(b.button, false);
      ri.buttons = static_cast<std::uint8_t>(ri.buttons & ~b.bit);
    }
  }
}

void pressButtons(RemoteInput& ri, std::uint8_t now) {
  for (const ButtonBit& b : kButtonOrder) {
    if ((ri.buttons & b.bit) == 0 && (now & b.bit) != 0) {
      ri.sink->button(b.button, true);
      ri.buttons = static_cast<std::uint8_t>(ri.buttons | b.bit);
    }
  }
}

bool localUserHasPointer(RemoteInput& ri) {
  if (!ri.localPriority || !ri.localActivitySet) return false;
  return msSince(ri.clock->nowMs(), ri.lastLocalActivity) < kLocalPriorityMs;
}

}  // namespace

bool localMousePriority(const PrefsStore& prefs) {
  return prefsInt(prefs, pref::kLocalMousePriority) != 0;
}

int remoteAbsolute(int v, int extent) {
  if (v <= 0 || extent <= 0) return 0;
  const double a = static_cast<double>(v) / extent * 65535.0;
  return a >= 65535.0 ? 65535 : static_cast<int>(a);
}

bool remoteInputPointerPosition(RemoteInput& ri, int& x, int& y) {
  return ri.sink->pointerPosition(x, y);
}

bool remoteInputPoll(RemoteInput& ri) {
  int x = 0, y = 0;
  if (!ri.sink->pointerPosition(x, y)) return false;
  const std::uint32_t now = ri.clock->nowMs();
  if (ri.lastX < 0 || ri.lastY < 0) {
    ri.lastX = x;
    ri.lastY = y;
  }
  if (!ri.localActivitySet) {
    ri.lastLocalActivity = now - kLocalActivityUnsetAge;
    ri.localActivitySet = true;
  }
  if (ri.localPriority && (std::abs(x - ri.lastX) > 1 || std::abs(y - ri.lastY) > 1)) {
    ri.lastLocalActivity = now;
    ri.lastX = x;
    ri.lastY = y;
  }
  return true;
}

bool remoteInputPointer(RemoteInput& ri, const DeskPointer& p) {
  if (p.kind != 0) return false;
  if (localUserHasPointer(ri)) {
    // The move and any press wait for the local user to let go, but a
    // button the viewer let go of is released now: left down, it would drag
    // under the local user's hand.
    releaseButtons(ri, p.buttons);
    return false;
  }
  if (ri.sharedWidth <= 0 || ri.sharedHeight <= 0) return false;
  const int ax = remoteAbsolute(p.x, ri.sharedWidth);
  const int ay = remoteAbsolute(p.y, ri.sharedHeight);
  const int x = placeAbsolute(ax, ri.sharedWidth);
  const int y = placeAbsolute(ay, ri.sharedHeight);
  ri.sink->movePointer(x, y);
  releaseButtons(ri, p.buttons);
  pressButtons(ri, p.buttons);
  // Where the pointer went, not what the frame said: a point off the shared
  // area lands on its edge, and the poll must not take that gap for the
  // local user moving.
  ri.lastX = x;
  ri.lastY = y;
  return true;
}

void remoteInputKey(RemoteInput& ri, const DeskKey& k) {
  if (k.hasModifiers) applyModifiers(ri, k.modifiers);
  InputSink& sink = *ri.sink;
  if (k.character != 0) {
    if (k.character == kCharEnter || k.character == kVkEscape) {
      tapVirtualKey(sink, k.character == kCharEnter ? kVkReturn : kVkEscape);
      return;
    }
    // The sink works out the shift level from the keyboard's own state, so a
    // Shift held by the modifier bits serves a capital without being let go.
    if (const std::uint32_t sym = characterKeysym(static_cast<std::uint8_t>(k.character & 0xFF)))
      sink.typeKeysym(sym);
    return;
  }
  if (k.keyCode == 0) return;
  tapVirtualKey(sink, translateKeyCode(k.keyCode));
}

void remoteInputReleaseAll(RemoteInput& ri) {
  if (ri.buttons != 0) {
    DeskPointer release;
    release.x = static_cast<std::int16_t>(std::max(ri.lastX, 0));
    release.y = static_cast<std::int16_t>(std::max(ri.lastY, 0));
    remoteInputPointer(ri, release);
    releaseButtons(ri, 0);  // without a shared area the frame above moved nothing
  }
  applyModifiers(ri, 0);
}

}  // namespace nuvro
