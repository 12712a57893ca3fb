// The screen stream a viewer expands, in three modes chosen by the first
// byte (modulo 3).
//
// 0: the rest is wire frames, each a 16-bit length and its bytes, fed to
// one decoder. Checks: no frame comes out larger than the bound, and once
// the decoder has refused, it refuses everything after.
//
// 1: the rest is screen frames split the same way, sent through an encoder
// and expanded again. Check: each comes back exactly.
//
// 2: the rest is compact screen frames split the same way, each expanded.
// Checks: what expands is a screen frame whose compact form is the input,
// and a refused one leaves the place alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "desk/desk_protocol.h"
#include "desk/screen_stream.h"

namespace {

using namespace nuvro;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::size_t kMaxFrame = 65536;

template <typename F>
void eachFrame(std::span<const std::uint8_t> in, F&& f) {
  while (in.size() >= 2) {
    const std::size_t n = std::min<std::size_t>((in[0] << 8) | in[1], in.size() - 2);
    f(in.subspan(2, n));
    in = in.subspan(2 + n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  ScreenStreamDecoder dec;
  ByteVec out;
  if (data[0] % 3 == 0) {
    bool refused = false;
    eachFrame(rest, [&](std::span<const std::uint8_t> wire) {
      const bool ok = screenStreamDecode(dec, wire, kMaxFrame, out);
      check(!(refused && ok));
      check(out.size() <= kMaxFrame);
      refused = refused || !ok;
    });
    return 0;
  }
  if (data[0] % 3 == 2) {
    ScreenFramePlace place;
    ByteVec again;
    eachFrame(rest, [&](std::span<const std::uint8_t> compact) {
      const ScreenFramePlace before = place;
      if (!screenFrameExpand(compact, place, out)) {
        check(place.x == before.x && place.y == before.y);
        return;
      }
      DeskUpdate u;
      check(deskScreenFrameParse(out, u) != DeskScreenKind::kMalformed);
      ScreenFramePlace sender = before;
      check(screenFrameCompact(out, sender, again));
      check(again.size() == compact.size() &&
            std::equal(again.begin(), again.end(), compact.begin()));
    });
    return 0;
  }
  ScreenStreamEncoder enc;
  check(screenStreamEncoderStart(enc, 20, 1));
  ByteVec wire;
  eachFrame(rest, [&](std::span<const std::uint8_t> frame) {
    check(screenStreamEncode(enc, frame, wire));
    check(screenStreamDecode(dec, wire, kMaxFrame, out));
    check(out.size() == frame.size() && std::equal(out.begin(), out.end(), frame.begin()));
  });
  return 0;
}
