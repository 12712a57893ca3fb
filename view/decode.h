// Decoding of screen frames (DESK_UPDATE, DESK_RESET) into the viewer's
// frame buffers, one per zoom level. No GUI here: the view window draws the
// rectangle that a decode reports as changed.
//
// The decoder trusts nothing in the payload: a frame whose lengths, runs,
// zoom or rectangle do not fit is dropped whole (no pixel changes) and its
// status says why. A rectangle that reaches past the frame edge is clipped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "desk/desk_protocol.h"

namespace nuvro {

// One picture, row-major, one 0x00RRGGBB word per pixel (black at creation).
struct DeskFrameBuffer {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
  const std::uint32_t* row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * width;
  }
  std::uint32_t at(int x, int y) const { return row(y)[x]; }
};

// Sizes below 0 count as 0.
void deskFrameBufferCreate(DeskFrameBuffer& fb, int width, int height);
void deskFrameBufferClear(DeskFrameBuffer& fb);

// The three pictures of a viewer session: zoom 1, 2 and 4, each the remote
// size divided by the zoom (truncating).
inline constexpr std::array<int, 3> kDeskZooms = {1, 2, 4};

// The largest screen a viewer shows: at most 16384 pixels a side and
// 67,108,864 pixels in all (8192 x 8192, an 8K screen twice over), so the
// pictures of one session stay within 256 MB at zoom 1 and 336 MB with all
// three zooms. A host that announces more is refused.
inline constexpr int kDeskScreenSideMax = 16384;
inline constexpr std::int64_t kDeskScreenPixelsMax = std::int64_t{1} << 26;
bool deskScreenSizeAllowed(int width, int height);

struct DeskViewFrames {
  int remoteWidth = 0;
  int remoteHeight = 0;
  // In the order of kDeskZooms; a level has no pixels (and width and height
  // 0) until it is first asked for.
  std::array<DeskFrameBuffer, 3> levels;
};

// Sets the remote size and drops every picture; none is made yet: each
// level is made (black) when it is shown or an update for it arrives.
void deskViewFramesCreate(DeskViewFrames& frames, int remoteWidth, int remoteHeight);
// The picture of zoom 1, 2 or 4, made on first use; nullptr for any other
// zoom.
DeskFrameBuffer* deskViewFrame(DeskViewFrames& frames, int zoom);
// As it is: a level not made yet has no pixels.
const DeskFrameBuffer* deskViewFrame(const DeskViewFrames& frames, int zoom);

// Work buffers of one session, allocated on first use and kept.
struct DeskDecoder {
  std::vector<std::uint8_t> mask;                   // expanded run-code stream
  std::vector<std::uint8_t> values;                 // expanded packed pixel stream
  std::vector<std::uint32_t> decoded;               // changed-pixel list as colours
  std::vector<std::uint32_t> scratch;               // the rectangle being changed
  std::array<std::vector<std::uint8_t>, 3> planes;  // depth 24: red, green, blue
};

struct DeskRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  friend bool operator==(const DeskRect&, const DeskRect&) = default;
};

enum class DeskDecodeStatus {
  kApplied,           // pixels of `changed` were rewritten
  kReset,             // DESK_RESET: every level cleared to black; redraw all
  kNoPixels,          // pixel length 0: nothing to apply
  kUnsupportedDepth,  // depth not 8, 16 or 24: nothing applied
  kMalformed,         // header, stream lengths or trailer do not fit the payload
  kBadZoom,           // no picture for this zoom
  kBadRect,           // rectangle empty, larger than a tile, or wholly outside
  kBadStream,         // a stream does not expand, or its runs do not fit
};

struct DeskDecodeResult {
  DeskDecodeStatus status = DeskDecodeStatus::kMalformed;
  // A complete DESK_UPDATE frame (applied or not): the viewer answers
  // DESK_UPDATE_ACK with the payload length and these two values. Never set
  // for a reset, which is not acknowledged.
  bool ack = false;
  std::uint32_t sendClock = 0;
  std::uint32_t reserved = 0;
  int zoom = 0;      // zoom of the update; 0 for a reset or malformed frame
  DeskRect changed;  // in that zoom's pixel grid, clipped to its picture
};

// Decodes one frame-type-4 payload into the picture of its zoom (or clears
// all three for DESK_RESET).
DeskDecodeResult deskDecodeUpdate(DeskDecoder& dec, DeskViewFrames& frames,
                                  std::span<const std::uint8_t> payload);

// Applies one parsed update to `fb`, whatever its zoom byte says. Sets
// status and changed; the ack fields are left to the caller.
DeskDecodeResult deskDecodeInto(DeskDecoder& dec, DeskFrameBuffer& fb, const DeskUpdate& update);

}  // namespace nuvro
