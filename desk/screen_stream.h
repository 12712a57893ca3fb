// The screen stream of a link whose peers agreed on kDeskUpgradeScreenStream:
// every screen frame (DESK_UPDATE or DESK_RESET) travels through one zstd
// stream per connection, flushed at the end of each frame, so an update
// that repeats what the viewer was sent before (a scrolled page, a redrawn
// picture, a letter typed again) costs a few matches instead of its pixels.
// Each wire frame holds exactly one screen frame once expanded (in the
// compact layout below when the peers agreed on it).
//
// The window holds a whole screen at 16 bits a pixel, up to 32 MB; a viewer
// refuses a stream that asks for a larger window or expands one frame past
// its buffer, and any damaged stream is an error (the link cannot go on: the
// two ends no longer share a history).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "wire/buf.h"

namespace nuvro {

// Largest window either end uses: 2^25 bytes, a 4K screen at 16 bits.
inline constexpr int kScreenStreamWindowLogMax = 25;
// The compression level the host uses (see bench/bench_screen_stream.cpp).
inline constexpr int kScreenStreamLevel = 3;

// The window for a shared area of width × height (log2 of its bytes at 16
// bits a pixel, with room to spare, between 2^20 and the maximum).
int screenStreamWindowLog(int width, int height);

struct ScreenStreamEncoder {
  struct Ctx;
  std::shared_ptr<Ctx> ctx;  // null until started
};

// Starts (or starts over) a stream; false when zstd refuses the settings.
bool screenStreamEncoderStart(ScreenStreamEncoder& e, int windowLog,
                              int level = kScreenStreamLevel);
bool screenStreamEncoderStarted(const ScreenStreamEncoder& e);
// Compresses one screen frame into `out` (replaced), flushed so that the
// viewer can expand it at once. False on a zstd error (out is empty).
bool screenStreamEncode(ScreenStreamEncoder& e, std::span<const std::uint8_t> frame, ByteVec& out);

struct ScreenStreamDecoder {
  struct Ctx;
  std::shared_ptr<Ctx> ctx;  // made on first use
  std::string error;         // why the last screenStreamDecode failed
};

// Expands one wire frame into `out` (replaced), at most `maxFrame` bytes.
// False, with `error` saying why, for a damaged stream, a window larger than
// kScreenStreamWindowLogMax or a frame larger than maxFrame; the decoder is
// then of no further use.
bool screenStreamDecode(ScreenStreamDecoder& d, std::span<const std::uint8_t> wire,
                        std::size_t maxFrame, ByteVec& out);

// How fast a viewer lets the stream expand: a few bytes on the wire can
// stand for a whole screen, so a host could keep a viewer's core busy
// expanding from next to nothing. Each frame takes its expanded bytes from a
// budget that refills at kScreenStreamExpandRate a second and by
// kScreenStreamExpandPerWireByte for each byte the stream brought, up to
// kScreenStreamExpandBurst. An honest host stays far inside: a whole 4K
// screen at 16 bits is 16 MB, and pictures that compress badly pay their way
// with their wire bytes.
inline constexpr std::uint64_t kScreenStreamExpandRate = 128ull << 20;
inline constexpr std::uint64_t kScreenStreamExpandBurst = 512ull << 20;
inline constexpr std::uint64_t kScreenStreamExpandPerWireByte = 16;

struct ScreenStreamBudget {
  std::uint64_t bytes = kScreenStreamExpandBurst;  // starts full
  std::uint32_t stamp = 0;                         // ms of the last take
  bool started = false;
};

// Takes `expanded` bytes for a frame that came as `wire` bytes at `nowMs`
// (a wrapping millisecond clock); false when the budget has not got them.
bool screenStreamBudgetTake(ScreenStreamBudget& b, std::size_t wire, std::size_t expanded,
                            std::uint32_t nowMs);

// The compact layout of a screen frame (with kDeskUpgradeCompact too), what
// goes into the stream in place of the frame itself:
//
//   reset:   0
//   update:  1 | x - previous x (2) | y - previous y (2) | w (2) | h (2) |
//            scale (1) | depth (1) | run length (2) | pixel length (2) |
//            changed length (2) | run codes | packed pixels
//
// Offsets from the previous update make the header of a letter typed next to
// the last one repeat it, which the stream then costs a match or two; the
// two streams go raw (the screen stream compresses them), and the send clock
// stays at home: the host pairs each acknowledgement with its sends in order.
// Only updates at depth 8 or 16 with stored streams have this layout.
struct ScreenFramePlace {
  std::uint16_t x = 0;  // where the last update of the stream was
  std::uint16_t y = 0;
};

inline constexpr std::size_t kScreenCompactHeaderSize = 17;

// Writes the compact layout of a screen frame into `out` (replaced). False
// for a frame that is malformed or has no compact layout.
bool screenFrameCompact(std::span<const std::uint8_t> frame, ScreenFramePlace& place, ByteVec& out);
// The screen frame (DESK_UPDATE with stored streams and a send clock of 0,
// or DESK_RESET) of a compact one, into `out` (replaced). False for one
// that is malformed.
bool screenFrameExpand(std::span<const std::uint8_t> compact, ScreenFramePlace& place,
                       ByteVec& out);

}  // namespace nuvro
