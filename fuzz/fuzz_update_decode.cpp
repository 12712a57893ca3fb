// Screen frames into a viewer's three pictures (remote 300 x 200).
//
// First byte even: the rest is a raw frame-type-4 payload. First byte odd:
// the next 10 bytes are header fields (x, y, w, h, zoom, depth) and the rest
// is split into a run-code stream and a packed pixel stream that are
// compressed here, so that the run decoding is reached without the fuzzer
// having to find valid compressed blocks.
//
// Checks: nothing outside the reported rectangle of the reported zoom
// changes; a dropped frame changes nothing; a reset leaves all black; an
// acknowledged frame is exactly a complete DESK_UPDATE.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "desk/desk_protocol.h"
#include "view/decode.h"
#include "wire/block_codec.h"

namespace {

using namespace nuvro;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct State {
  DeskViewFrames frames;
  DeskDecoder dec;
  std::array<std::vector<std::uint32_t>, 3> before;
  State() {
    deskViewFramesCreate(frames, 300, 200);
    for (const int zoom : kDeskZooms) deskViewFrame(frames, zoom);  // every level made
  }
};

ByteVec compressed(std::span<const std::uint8_t> src) {
  ByteVec out(blockCompressBound(src.size()));
  const int n = blockCompress(src.data(), out.data(), src.size(), out.size());
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

ByteVec buildUpdate(const std::uint8_t* data, std::size_t size) {
  if (size < 11) return ByteVec(data, data + size);
  const auto i16 = [&](std::size_t at) {
    return static_cast<std::int16_t>(data[at] << 8 | data[at + 1]);
  };
  DeskUpdateHeader h;
  // Keep the rectangle mostly near the pictures so that decoding is reached.
  h.x = static_cast<std::int16_t>(i16(1) % 320 - 10);
  h.y = static_cast<std::int16_t>(i16(3) % 220 - 10);
  h.w = static_cast<std::int16_t>(i16(5) % 180);
  h.h = static_cast<std::int16_t>(i16(7) % 180);
  const std::uint8_t zooms[] = {1, 2, 4, 8};
  const std::uint8_t depths[] = {8, 16, 24, 8, 16, 0, 12, 16};
  h.scale = zooms[data[9] & 3];
  h.depth = depths[data[10] & 7];
  const std::span<const std::uint8_t> rest(data + 11, size - 11);
  const std::size_t split = std::min<std::size_t>(rest.size(), data[9] >> 2 << 4);
  const ByteVec runs = compressed(rest.first(split));
  const ByteVec pixels = compressed(rest.subspan(split));
  h.runLength = static_cast<std::uint16_t>(split);
  h.pixelLength = static_cast<std::uint16_t>(rest.size() - split);
  ByteVec out;
  if (h.depth == 0) {
    deskUpdateHeaderBuild(out, h);
    return out;
  }
  deskUpdateBuild(out, h, runs, pixels, 1234);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static State s;
  if (size == 0) return 0;
  const ByteVec payload = (data[0] & 1) ? buildUpdate(data, size) : ByteVec(data + 1, data + size);
  for (std::size_t i = 0; i < 3; ++i) s.before[i] = s.frames.levels[i].pixels;

  const DeskDecodeResult r = deskDecodeUpdate(s.dec, s.frames, payload);

  DeskUpdate parsed;
  const DeskScreenKind kind = deskScreenFrameParse(payload, parsed);
  check(r.ack == (kind == DeskScreenKind::kUpdate));
  if (r.ack) check(r.sendClock == parsed.sendClock && r.reserved == parsed.reserved);

  for (std::size_t i = 0; i < 3; ++i) {
    const DeskFrameBuffer& fb = s.frames.levels[i];
    check(fb.pixels.size() == s.before[i].size());
    if (r.status == DeskDecodeStatus::kReset) {
      check(std::all_of(fb.pixels.begin(), fb.pixels.end(), [](auto p) { return p == 0; }));
      continue;
    }
    const bool mine = r.status == DeskDecodeStatus::kApplied && r.zoom == kDeskZooms[i];
    if (!mine) {
      check(fb.pixels == s.before[i]);
      continue;
    }
    const DeskRect& c = r.changed;
    check(!c.empty() && c.x >= 0 && c.y >= 0 && c.x + c.w <= fb.width && c.y + c.h <= fb.height);
    const auto cx0 = static_cast<std::size_t>(r.changed.x);
    const auto cx1 = static_cast<std::size_t>(r.changed.x + r.changed.w);
    const auto w = static_cast<std::size_t>(fb.width);
    for (int y = 0; y < fb.height; ++y) {
      const std::uint32_t* now = fb.row(y);
      const std::uint32_t* was = s.before[i].data() + static_cast<std::size_t>(y) * w;
      if (y < r.changed.y || y >= r.changed.y + r.changed.h) {
        check(std::equal(now, now + w, was));
      } else {
        check(std::equal(now, now + cx0, was) && std::equal(now + cx1, now + w, was + cx1));
      }
    }
  }
  if (r.status != DeskDecodeStatus::kApplied) check(r.changed.empty());
  return 0;
}
