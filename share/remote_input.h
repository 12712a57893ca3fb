// Remote input injection: the pointer and key frames of a viewer turned into
// synthetic input through an InputSink, and the rule that gives the local
// user precedence over the pointer.
//
// Local priority. A poll once per update pass notices the local user moving
// the pointer (more than 1 pixel from where a viewer last put it); for the
// next 3000 ms that viewer's pointer frames are dropped. The preference
// "localhasmousepriority" (default 1) switches this rule: 0 lets viewers'
// pointer frames through however the local user moves the pointer.
//
// Coordinates. A frame carries host pixels inside the shared area (the
// top-left part of the screen a viewer may have cut it to). They are scaled
// to 0..65535 across the shared area, as the peers expect, and put back on
// the screen from that scale over the same area, so a point lands on the
// pixel it names even when the shared area is smaller than the screen.
#pragma once

#include <cstdint>

#include "desk/desk_protocol.h"

namespace nuvro {

class Clock;
class InputSink;
struct PrefsStore;

inline constexpr std::uint32_t kLocalPriorityMs = 3000;
inline constexpr std::uint32_t kLocalActivityUnsetAge = 30000;

// The modifier bits of key frames as last applied; one per host, shared by
// its viewers, since they all type into the same keyboard.
struct RemoteModifiers {
  std::uint16_t held = 0;
};

// One viewer's input state.
struct RemoteInput {
  InputSink* sink = nullptr;
  Clock* clock = nullptr;
  RemoteModifiers* modifiers = nullptr;  // the host's; set with `sink`
  // The shared area (host pixels from the top-left corner).
  int sharedWidth = 0;
  int sharedHeight = 0;
  bool localPriority = true;

  int lastX = -1, lastY = -1;  // where this viewer last put the pointer; -1 unset
  bool localActivitySet = false;
  std::uint32_t lastLocalActivity = 0;
  std::uint8_t buttons = 0;  // kDeskButton* bits last applied
};

// "localhasmousepriority", default on.
bool localMousePriority(const PrefsStore& prefs);

// 0..65535 across `extent`: 0 for v <= 0, else v / extent * 65535 truncated,
// kept within 65535. 0 when the extent is not positive.
int remoteAbsolute(int v, int extent);

// Once per update pass: notes the local user's pointer movement. False when
// the pointer position cannot be read.
bool remoteInputPoll(RemoteInput& ri);

// Where the host's pointer is (for DESK_POINTER_POS).
bool remoteInputPointerPosition(RemoteInput& ri, int& x, int& y);

// Applies a pointer frame. True when the state was applied; false when it
// was dropped (another kind, or the local user has the pointer). The caller
// acknowledges the frame either way.
bool remoteInputPointer(RemoteInput& ri, const DeskPointer& p);

// Applies a key frame: its modifier bits, then one press and release.
void remoteInputKey(RemoteInput& ri, const DeskKey& k);

// The viewer has gone: releases the buttons it left down and the modifier
// keys held by key frames.
void remoteInputReleaseAll(RemoteInput& ri);

}  // namespace nuvro
