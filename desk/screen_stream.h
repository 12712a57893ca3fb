// The screen stream of a link whose peers agreed on kDeskUpgradeScreenStream:
// every screen frame (DESK_UPDATE or DESK_RESET) travels through one zstd
// stream per connection, flushed at the end of each frame, so an update
// that repeats what the viewer was sent before (a scrolled page, a redrawn
// picture, a letter typed again) costs a few matches instead of its pixels.
// Each wire frame holds exactly one screen frame once expanded.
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

}  // namespace nuvro
