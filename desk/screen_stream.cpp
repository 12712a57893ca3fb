#include "desk/screen_stream.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <optional>

#include "desk/desk_protocol.h"
#include "wire/block_codec.h"

namespace nuvro {

struct ScreenStreamEncoder::Ctx {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() { ZSTD_freeCCtx(cctx); }
};

struct ScreenStreamDecoder::Ctx {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  bool failed = false;
  // The next input byte begins a zstd frame: the stream's first, or one
  // after a frame that ended (our hosts never end theirs).
  bool frameStart = true;
  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() { ZSTD_freeDCtx(dctx); }
};

int screenStreamWindowLog(int width, int height) {
  const auto bytes = static_cast<std::uint64_t>(std::max(width, 1)) *
                     static_cast<std::uint64_t>(std::max(height, 1)) * 2;
  // The run codes and headers of a full-screen update come on top of its
  // pixels: one more power of two than the pixels alone need.
  const int log = static_cast<int>(std::bit_width(bytes)) + 1;
  return std::clamp(log, 20, kScreenStreamWindowLogMax);
}

bool screenStreamEncoderStart(ScreenStreamEncoder& e, int windowLog, int level) {
  auto ctx = std::make_shared<ScreenStreamEncoder::Ctx>();
  if (ctx->cctx == nullptr) return false;
  ZSTD_CCtx* c = ctx->cctx;
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog)) ||
      // A picture shown again is a whole screen back: the fast levels'
      // tables forget that far, long-distance matching does not.
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0)))
    return false;
  e.ctx = std::move(ctx);
  return true;
}

bool screenStreamEncoderStarted(const ScreenStreamEncoder& e) { return e.ctx != nullptr; }

bool screenStreamEncode(ScreenStreamEncoder& e, std::span<const std::uint8_t> frame, ByteVec& out) {
  out.clear();
  if (!e.ctx) return false;
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t used = 0;
  out.resize(ZSTD_compressBound(frame.size()) + 64);
  for (;;) {
    ZSTD_outBuffer o{out.data() + used, out.size() - used, 0};
    const std::size_t left = ZSTD_compressStream2(e.ctx->cctx, &o, &in, ZSTD_e_flush);
    used += o.pos;
    if (ZSTD_isError(left)) {
      out.clear();
      e.ctx.reset();  // the viewer's history no longer matches ours
      return false;
    }
    if (left == 0) break;
    out.resize(out.size() + std::max<std::size_t>(left, 4096));
  }
  out.resize(used);
  return true;
}

bool screenStreamDecode(ScreenStreamDecoder& d, std::span<const std::uint8_t> wire,
                        std::size_t maxFrame, ByteVec& out) {
  out.clear();
  if (!d.ctx) {
    d.ctx = std::make_shared<ScreenStreamDecoder::Ctx>();
    if (d.ctx->dctx == nullptr ||
        ZSTD_isError(
            ZSTD_DCtx_setParameter(d.ctx->dctx, ZSTD_d_windowLogMax, kScreenStreamWindowLogMax))) {
      d.ctx->failed = true;
      d.error = "the screen stream could not be set up";
      return false;
    }
  }
  if (d.ctx->failed) return false;
  const auto fail = [&](std::string why) {
    d.ctx->failed = true;
    d.error = std::move(why);
    out.clear();
    return false;
  };
  // One byte of room beyond the bound tells a frame that is too large.
  out.resize(maxFrame + 1);
  ZSTD_inBuffer in{wire.data(), wire.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // Until every input byte is used and zstd holds nothing more back (it may
  // while the output is full).
  while (in.pos < in.size || o.pos == o.size) {
    if (o.pos > maxFrame) {
      return fail("a screen frame expands past " + std::to_string(maxFrame) + " bytes");
    }
    if (d.ctx->frameStart && in.pos < in.size) {
      // zstd skips a skippable frame by its stated size, however large, and
      // the screen frames after it would vanish without a word; a frame of
      // any other kind than ours is refused too.
      const std::size_t left = in.size - in.pos;
      if (left < 4) return fail("the screen stream is damaged (a frame starts cut short)");
      const std::uint8_t* p = wire.data() + in.pos;
      const std::uint32_t magic = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
      if ((magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START) {
        std::string size = "an unknown number of";
        if (left >= 8)
          size = std::to_string(std::uint32_t{p[4]} | std::uint32_t{p[5]} << 8 |
                                std::uint32_t{p[6]} << 16 | std::uint32_t{p[7]} << 24);
        return fail("the screen stream holds a skippable frame (" + size +
                    " bytes to pass over), which no host sends");
      }
      if (magic != ZSTD_MAGICNUMBER)
        return fail("the screen stream is damaged (a frame of another kind than zstd's)");
      d.ctx->frameStart = false;
    }
    const std::size_t before = in.pos, produced = o.pos;
    const std::size_t r = ZSTD_decompressStream(d.ctx->dctx, &o, &in);
    if (ZSTD_isError(r)) {
      if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge)
        return fail("the screen stream asks for a window larger than " +
                    std::to_string((std::size_t{1} << kScreenStreamWindowLogMax) >> 20) + " MB");
      return fail(std::string("the screen stream is damaged (") + ZSTD_getErrorName(r) + ")");
    }
    if (r == 0) d.ctx->frameStart = true;              // that zstd frame is complete
    if (in.pos == before && o.pos == produced) break;  // needs more input than this frame has
  }
  if (o.pos > maxFrame)
    return fail("a screen frame expands past " + std::to_string(maxFrame) + " bytes");
  out.resize(o.pos);
  return true;
}

bool screenStreamBudgetTake(ScreenStreamBudget& b, std::size_t wire, std::size_t expanded,
                            std::uint32_t nowMs) {
  if (b.started) {
    const std::uint64_t elapsed = static_cast<std::uint32_t>(nowMs - b.stamp);
    b.bytes += std::min(elapsed * kScreenStreamExpandRate / 1000, kScreenStreamExpandBurst);
  }
  b.started = true;
  b.stamp = nowMs;
  b.bytes +=
      std::min<std::uint64_t>(wire, kScreenStreamExpandBurst) * kScreenStreamExpandPerWireByte;
  b.bytes = std::min(b.bytes, kScreenStreamExpandBurst);
  if (expanded > b.bytes) return false;
  b.bytes -= expanded;
  return true;
}

namespace {

constexpr std::uint8_t kCompactReset = 0;
constexpr std::uint8_t kCompactUpdate = 1;

// The raw bytes of a stored stream, or nothing when it is not one.
std::optional<std::span<const std::uint8_t>> storedBytes(std::span<const std::uint8_t> stream,
                                                         std::uint16_t length) {
  if (stream.size() != std::size_t{length} + 1 || stream[0] != kBlockStored) return std::nullopt;
  return stream.subspan(1);
}

}  // namespace

bool screenFrameCompact(std::span<const std::uint8_t> frame, ScreenFramePlace& place,
                        ByteVec& out) {
  out.clear();
  DeskUpdate u;
  const DeskScreenKind kind = deskScreenFrameParse(frame, u);
  if (kind == DeskScreenKind::kReset) {
    bufPutByte(out, kCompactReset);
    return true;
  }
  if (kind != DeskScreenKind::kUpdate || (u.header.depth != 8 && u.header.depth != 16) ||
      u.header.longHeader)
    return false;
  const auto runs = storedBytes(u.runStream, u.header.runLength);
  const auto pixels = storedBytes(u.pixelStream, u.header.pixelLength);
  if (!runs || !pixels) return false;
  const auto x = static_cast<std::uint16_t>(u.header.x);
  const auto y = static_cast<std::uint16_t>(u.header.y);
  out.reserve(kScreenCompactHeaderSize + runs->size() + pixels->size());
  bufPutByte(out, kCompactUpdate);
  bufPutInt16(out, static_cast<std::uint16_t>(x - place.x));
  bufPutInt16(out, static_cast<std::uint16_t>(y - place.y));
  bufPutInt16(out, static_cast<std::uint16_t>(u.header.w));
  bufPutInt16(out, static_cast<std::uint16_t>(u.header.h));
  bufPutByte(out, u.header.scale);
  bufPutByte(out, u.header.depth);
  bufPutInt16(out, u.header.runLength);
  bufPutInt16(out, u.header.pixelLength);
  bufPutInt16(out, u.header.changedLength);
  bufPutBytes(out, runs->data(), runs->size());
  bufPutBytes(out, pixels->data(), pixels->size());
  place = {x, y};
  return true;
}

bool screenFrameExpand(std::span<const std::uint8_t> compact, ScreenFramePlace& place,
                       ByteVec& out) {
  out.clear();
  BufReader r = bufReader(compact);
  const std::uint8_t kind = bufGetByte(r);
  if (r.ok && kind == kCompactReset && bufRemaining(r) == 0) {
    deskResetBuild(out);
    return true;
  }
  if (!r.ok || kind != kCompactUpdate) return false;
  DeskUpdateHeader h;
  const auto x = static_cast<std::uint16_t>(place.x + bufGetInt16(r));
  const auto y = static_cast<std::uint16_t>(place.y + bufGetInt16(r));
  h.x = static_cast<std::int16_t>(x);
  h.y = static_cast<std::int16_t>(y);
  h.w = static_cast<std::int16_t>(bufGetInt16(r));
  h.h = static_cast<std::int16_t>(bufGetInt16(r));
  h.scale = bufGetByte(r);
  h.depth = bufGetByte(r);
  h.runLength = bufGetInt16(r);
  h.pixelLength = bufGetInt16(r);
  h.changedLength = bufGetInt16(r);
  const std::span<const std::uint8_t> runs = bufGetSpan(r, h.runLength);
  const std::span<const std::uint8_t> pixels = bufGetSpan(r, h.pixelLength);
  // The depth byte tells an update from a reset: only 8 and 16 come this way.
  if (!r.ok || bufRemaining(r) != 0 || (h.depth != 8 && h.depth != 16) || h.runLength == 0xFFFF ||
      h.pixelLength == 0xFFFF)
    return false;
  h.runCompressed = static_cast<std::uint16_t>(h.runLength + 1);
  h.pixelCompressed = static_cast<std::uint16_t>(h.pixelLength + 1);
  out.reserve(kDeskUpdateHeaderSize + runs.size() + pixels.size() + 10);
  deskUpdateHeaderBuild(out, h);
  bufPutByte(out, kBlockStored);
  bufPutBytes(out, runs.data(), runs.size());
  bufPutByte(out, kBlockStored);
  bufPutBytes(out, pixels.data(), pixels.size());
  bufPutInt32(out, 0);  // send clock: the host keeps its own
  bufPutInt32(out, 0);
  place = {x, y};
  return true;
}

}  // namespace nuvro
