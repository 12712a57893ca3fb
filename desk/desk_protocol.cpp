/*
 * Implements the desktop protocol's codecs: message and OS-tag lookups, the palette built at
 * compile time, and the screen, pointer and key frame builders and parsers over ByteVec and
 * BufReader. Parsers reset their output first and check the reader's ok flag rather than each
 * read. A screen frame is a header, then the run-code and pixel streams back to back, then an
 * 8-byte trailer.
 */
#include "desk/desk_protocol.h"

namespace nuvro {

std::string_view deskMessageName(int code) {
  switch (code) {
// Each DESK_MESSAGES entry becomes a case returning its stringised name; two entries with one code
// would not compile, as duplicate case labels.
#define NUVRO_DESK_NAME_CASE(name, value) \
  case value:                             \
    return #name;
    DESK_MESSAGES(NUVRO_DESK_NAME_CASE)
#undef NUVRO_DESK_NAME_CASE
    default:
      return {};
  }
}

bool deskMessageKnown(int code) { return !deskMessageName(code).empty(); }

// Tags must match exactly, case included; deskOsTag maps each code back to the same constant.
DeskOs deskOsCode(std::string_view tag) {
  if (tag == kDeskTagMac9) return kDeskOsMac9;
  if (tag == kDeskTagWindows) return kDeskOsWindows;
  if (tag == kDeskTagPalm) return kDeskOsPalm;
  if (tag == kDeskTagMacX) return kDeskOsMacX;
  return kDeskOsUnknown;
}

std::string_view deskOsTag(int code) {
  switch (code) {
    case kDeskOsMac9:
      return kDeskTagMac9;
    case kDeskOsWindows:
      return kDeskTagWindows;
    case kDeskOsPalm:
      return kDeskTagPalm;
    case kDeskOsMacX:
      return kDeskTagMacX;
    default:
      return {};
  }
}

namespace {

constexpr DeskPalette buildPalette() {
  DeskPalette p{};
  for (std::uint32_t r = 0; r <= 6; ++r) {
    for (std::uint32_t g = 0; g <= 6; ++g) {
      for (std::uint32_t b = 0; b <= 4; ++b) {
        p[r * 35 + g * 5 + b] = (r * 42) << 16 | (g * 42) << 8 | (b * 63);
      }
    }
  }
  p[245] = 0;
  // The ninth grey step overflows 8 bits (291); the peers keep the low byte.
  for (std::uint32_t i = 0; i <= 8; ++i) {
    // i=7 gives 255, white at 253; i=8 keeps 35 for 254.
    const std::uint32_t v = (i * 255 / 7) & 0xFF;
    p[246 + i] = v << 16 | v << 8 | v;
  }
  p[255] = 0xFFFFFF;
  return p;
}

constexpr DeskPalette kPalette = buildPalette();
static_assert(kPalette[254] == 0x232323);
static_assert(kPalette[253] == 0xFFFFFF);
static_assert(kPalette[244] == (252u << 16 | 252u << 8 | 252u));

}  // namespace

const DeskPalette& deskPalette() { return kPalette; }

// ---- Screen frames ----

void deskUpdateHeaderBuild(ByteVec& out, const DeskUpdateHeader& h) {
  // Signed coordinates are written as their 16-bit patterns: 10 bytes of position, size, scale and
  // depth, then 10 bytes of lengths.
  bufPutInt16(out, static_cast<std::uint16_t>(h.x));
  bufPutInt16(out, static_cast<std::uint16_t>(h.y));
  bufPutInt16(out, static_cast<std::uint16_t>(h.w));
  bufPutInt16(out, static_cast<std::uint16_t>(h.h));
  bufPutByte(out, h.scale);
  bufPutByte(out, h.depth);
  bufPutInt16(out, h.runLength);
  bufPutInt16(out, h.pixelLength);
  bufPutInt16(out, h.changedLength);
  bufPutInt16(out, h.runCompressed);
  bufPutInt16(out, h.pixelCompressed);
}

bool deskUpdateHeaderParse(BufReader& r, DeskUpdateHeader& h) {
  h = DeskUpdateHeader{};
  h.x = static_cast<std::int16_t>(bufGetInt16(r));
  h.y = static_cast<std::int16_t>(bufGetInt16(r));
  h.w = static_cast<std::int16_t>(bufGetInt16(r));
  h.h = static_cast<std::int16_t>(bufGetInt16(r));
  h.scale = bufGetByte(r);
  h.depth = bufGetByte(r);
  // A depth byte of 200 marks the long header: the real depth, method, flags and a reserved byte
  // follow, making it 24 bytes instead of 20.
  if (h.depth == kDeskLongHeaderMark) {
    h.longHeader = true;
    h.depth = bufGetByte(r);
    h.method = bufGetByte(r);
    h.flags = bufGetByte(r);
    bufGetByte(r);  // reserved
  }
  // Checked before the depth test, so a cut-short header is never reported as a reset.
  if (!r.ok) return false;
  if (h.depth == 0) return true;  // DESK_RESET carries nothing more
  h.runLength = bufGetInt16(r);
  h.pixelLength = bufGetInt16(r);
  h.changedLength = bufGetInt16(r);
  h.runCompressed = bufGetInt16(r);
  h.pixelCompressed = bufGetInt16(r);
  return r.ok;
}

DeskScreenKind deskScreenFrameParse(std::span<const std::uint8_t> payload, DeskUpdate& out) {
  out = DeskUpdate{};
  BufReader r = bufReader(payload);
  if (!deskUpdateHeaderParse(r, out.header)) return DeskScreenKind::kMalformed;
  if (out.header.depth == 0) return DeskScreenKind::kReset;
  // The streams start right after the 20- or 24-byte header; body covers both at once, since the
  // pixel stream follows the run stream directly.
  const std::size_t bodyStart = r.pos;
  out.runStream = bufGetSpan(r, out.header.runCompressed);
  out.pixelStream = bufGetSpan(r, out.header.pixelCompressed);
  out.sendClock = bufGetInt32(r);
  out.reserved = bufGetInt32(r);
  if (!r.ok) {
    out.runStream = {};
    out.pixelStream = {};
    return DeskScreenKind::kMalformed;
  }
  out.body = payload.subspan(bodyStart,
                             std::size_t{out.header.runCompressed} + out.header.pixelCompressed);
  return DeskScreenKind::kUpdate;
}

bool deskUpdateBuild(ByteVec& out, DeskUpdateHeader h, std::span<const std::uint8_t> runStream,
                     std::span<const std::uint8_t> pixelStream, std::uint32_t sendClock) {
  // Checked before anything is appended, so out is unchanged on failure; h is a copy, so the
  // caller's header keeps its own lengths.
  if (runStream.size() > 0xFFFF || pixelStream.size() > 0xFFFF) return false;
  h.runCompressed = static_cast<std::uint16_t>(runStream.size());
  h.pixelCompressed = static_cast<std::uint16_t>(pixelStream.size());
  deskUpdateHeaderBuild(out, h);
  bufPutBytes(out, runStream.data(), runStream.size());
  bufPutBytes(out, pixelStream.data(), pixelStream.size());
  bufPutInt32(out, sendClock);
  bufPutInt32(out, 0);
  return true;
}

void deskResetBuild(ByteVec& out) { out.insert(out.end(), kDeskResetSize, 0); }

bool deskIsReset(std::span<const std::uint8_t> payload) {
  BufReader r = bufReader(payload);
  DeskUpdateHeader h;
  return deskUpdateHeaderParse(r, h) && h.depth == 0;
}

// ---- Run codes ----

bool deskRunWrite(std::uint8_t* dst, std::size_t cap, std::size_t& pos, unsigned count, bool kind) {
  if (count < 1 || count > kDeskRunCountMax) return false;
  const std::size_t size = deskRunCodeSize(count);
  if (pos > cap || cap - pos < size) return false;
  const std::uint8_t kindBit = kind ? 4 : 0;
  // One byte: count-1 in bits 3..7, kind in bit 2, low bits 00; count 32 gives 0xF8. Two bytes:
  // high bits in 3..7, low bits 01, then the low byte; 300 gives 0x09, 0x2C. Three: low bits 10,
  // count big-endian.
  if (size == 1) {
    dst[pos] = static_cast<std::uint8_t>(((count - 1) << 3) | kindBit);
  } else if (size == 2) {
    dst[pos] = static_cast<std::uint8_t>(((count >> 8) << 3) | kindBit | 1);
    dst[pos + 1] = static_cast<std::uint8_t>(count & 0xFF);
  } else {
    dst[pos] = static_cast<std::uint8_t>(kindBit | 2);
    dst[pos + 1] = static_cast<std::uint8_t>(count >> 8);
    dst[pos + 2] = static_cast<std::uint8_t>(count & 0xFF);
  }
  pos += size;
  return true;
}

bool deskRunPut(ByteVec& out, unsigned count, bool kind) {
  std::uint8_t code[kDeskRunCodeMax];
  std::size_t n = 0;
  if (!deskRunWrite(code, sizeof code, n, count, kind)) return false;
  out.insert(out.end(), code, code + n);
  return true;
}

bool deskRunRead(const std::uint8_t* src, std::size_t n, std::size_t& pos, DeskRun& run) {
  if (pos >= n) return false;
  const unsigned c = src[pos];
  // Bits 0-1 choose the form; 0x09, 0x2C reads back as 256 + 44 = 300.
  run.kind = (c & 4) != 0;
  switch (c & 3) {
    case 0:
      run.count = (c >> 3) + 1;
      pos += 1;
      return true;
    case 2:
      if (n - pos < 3) return false;
      run.count = static_cast<unsigned>(src[pos + 1]) << 8 | src[pos + 2];
      pos += 3;
      return true;
    default:  // 1, and 3 which the peers read the same way
      if (n - pos < 2) return false;
      run.count = (c >> 3) << 8 | src[pos + 1];
      pos += 2;
      return true;
  }
}

// ---- Pointer and key frames ----

void deskPointerBuild(ByteVec& out, const DeskPointer& p) {
  bufPutByte(out, p.kind);
  bufPutInt16(out, static_cast<std::uint16_t>(p.x));
  bufPutInt16(out, static_cast<std::uint16_t>(p.y));
  if (p.kind == 0) {
    bufPutByte(out, p.buttons);
    bufPutInt16(out, 0);
  }
}

bool deskPointerParse(std::span<const std::uint8_t> payload, DeskPointer& p) {
  p = DeskPointer{};
  BufReader r = bufReader(payload);
  p.kind = bufGetByte(r);
  p.x = static_cast<std::int16_t>(bufGetInt16(r));
  p.y = static_cast<std::int16_t>(bufGetInt16(r));
  // The buttons are read only when the fields before them arrived; the trailing int16 of kind 0 is
  // never read, so payloads without it still parse.
  if (r.ok && p.kind == 0) p.buttons = bufGetByte(r);
  return r.ok;
}

void deskKeyBuild(ByteVec& out, const DeskKey& k) {
  bufPutInt16(out, k.character);
  if (k.character == 0) bufPutInt16(out, k.keyCode);
  if (k.hasModifiers) bufPutInt16(out, k.modifiers);
}

bool deskKeyParse(std::span<const std::uint8_t> payload, DeskKey& k) {
  k = DeskKey{};
  BufReader r = bufReader(payload);
  k.character = bufGetInt16(r);
  if (r.ok && k.character == 0) k.keyCode = bufGetInt16(r);
  if (!r.ok) return false;
  // The modifier field counts as present whenever two more bytes remain, so a sender that omits it
  // parses with hasModifiers false; further bytes are ignored.
  k.hasModifiers = bufRemaining(r) >= 2;
  if (k.hasModifiers) k.modifiers = bufGetInt16(r);
  return true;
}

}  // namespace nuvro
