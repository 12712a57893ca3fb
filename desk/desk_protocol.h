// The desktop session protocol spoken between a sharing host and a viewer:
// frame lanes, control message codes, OS tags, the fixed depth-8 palette, and
// the layouts of the screen, pointer and key frames.
//
// Every control code is named once, in DESK_MESSAGES; the enum and the name
// lookup are expanded from it. Builders append to a ByteVec; parsers are
// bounds-checked and report malformed input by returning false.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "wire/buf.h"

namespace nuvro {

// Frame types (lanes) of a desktop session.
enum DeskFrameType : std::uint8_t {
  kDeskFrameControl = 1,  // one control message: code byte, then its fields
  kDeskFramePointer = 2,  // DESK_POINTER, viewer to host
  kDeskFrameKey = 3,      // DESK_KEY, viewer to host
  kDeskFrameScreen = 4,   // DESK_UPDATE or DESK_RESET, host to viewer
};

// X(name, code): every control message code of frame type 1.
#define DESK_MESSAGES(X)      \
  X(DESK_FRAME_ACK, 0)        \
  X(DESK_TEXT, 1)             \
  X(DESK_CHALLENGE, 2)        \
  X(DESK_PROOF, 3)            \
  X(DESK_PROOF_RESULT, 4)     \
  X(DESK_KEY_ON, 5)           \
  X(DESK_OPTIONS, 6)          \
  X(DESK_SCREEN_INFO, 7)      \
  X(DESK_VIEW_START, 8)       \
  X(DESK_SET_DEPTH, 12)       \
  X(DESK_REFRESH, 13)         \
  X(DESK_SET_SCALE, 14)       \
  X(DESK_NOP, 15)             \
  X(DESK_SET_PACING, 16)      \
  X(DESK_CLOSE, 17)           \
  X(DESK_SET_COLOUR_MODE, 31) \
  X(DESK_PROTECT_ON, 34)      \
  X(DESK_POINTER_POS, 36)     \
  X(DESK_POINTER_TRACK, 37)   \
  X(DESK_MONITOR_CHANGED, 44) \
  X(DESK_IDLE, 100)           \
  X(DESK_INPUT_ACK, 101)      \
  X(DESK_UPDATE_ACK, 102)

enum DeskMessage : std::uint8_t {
#define NUVRO_DESK_ENUM_ENTRY(name, code) name = code,
  DESK_MESSAGES(NUVRO_DESK_ENUM_ENTRY)
#undef NUVRO_DESK_ENUM_ENTRY
};

// The longest text of DESK_TEXT either side keeps; the rest is cut off, so a
// peer cannot make the other hold more than this per message.
inline constexpr std::size_t kDeskTextMax = 1024;

// "DESK_…" for a known code, empty for any other (such codes are ignored).
std::string_view deskMessageName(int code);
bool deskMessageKnown(int code);

// OS tags of DESK_SCREEN_INFO and DESK_VIEW_START and their codes.
enum DeskOs : int {
  kDeskOsUnknown = 0,
  kDeskOsMac9 = 1,
  kDeskOsWindows = 2,
  kDeskOsPalm = 3,
  kDeskOsMacX = 4,
};
inline constexpr std::string_view kDeskTagMac9 = "MAC9";
inline constexpr std::string_view kDeskTagWindows = "WINDOWS";
inline constexpr std::string_view kDeskTagPalm = "PALM";
inline constexpr std::string_view kDeskTagMacX = "MACX";

// kDeskOsUnknown for an unrecognised tag.
DeskOs deskOsCode(std::string_view tag);
// The tag of a code; empty for kDeskOsUnknown or any other value.
std::string_view deskOsTag(int code);

// The fixed 256-entry palette of depth-8 screen data, 0x00RRGGBB:
// r*35 + g*5 + b (r, g 0..6, b 0..4) is (42r, 42g, 63b); 245 is black;
// 246 + i (i 0..8) is grey i*255/7 kept to 8 bits, so 254 is (35, 35, 35)
// as the peers' viewers show it; 255 is white. Hosts never send 245 or 254.
using DeskPalette = std::array<std::uint32_t, 256>;
const DeskPalette& deskPalette();

// Pixel values at depth 16 are RGB565, sent most significant byte first.
// Widening by bit replication: 0xFFFF is white, 0x8410 is (132, 130, 132).
constexpr std::uint32_t deskRgb565ToRgb(std::uint16_t v) {
  const std::uint32_t r = ((v & 0xF800u) >> 8) | ((v & 0xF800u) >> 13);
  const std::uint32_t g = ((v & 0x07E0u) >> 3) | ((v & 0x07E0u) >> 9);
  const std::uint32_t b = ((v & 0x001Fu) << 3) | ((v & 0x001Fu) >> 2);
  return r << 16 | g << 8 | b;
}

// ---- DESK_UPDATE / DESK_RESET (frame type 4) ----

inline constexpr std::size_t kDeskUpdateHeaderSize = 20;      // short header
inline constexpr std::size_t kDeskUpdateLongHeaderSize = 24;  // byte 9 == 200
inline constexpr std::size_t kDeskUpdateTrailerSize = 8;      // send clock, reserved
inline constexpr std::size_t kDeskResetSize = 10;
inline constexpr std::uint8_t kDeskLongHeaderMark = 200;
inline constexpr std::uint8_t kDeskMethodBlock = 1;  // blockExpand
inline constexpr std::uint8_t kDeskMethodRun = 2;    // runExpand
// Largest tile a host sends (164 x 164 pixels) and largest expanded stream.
inline constexpr int kDeskTileMax = 164;
inline constexpr std::size_t kDeskTilePixelsMax = 164 * 164;
inline constexpr std::size_t kDeskStreamMax = 80000;

struct DeskUpdateHeader {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t w = 0;
  std::int16_t h = 0;
  std::uint8_t scale = 1;  // 1, 2, 4 or 8
  std::uint8_t depth = 0;  // 8, 16 or 24; 0 means DESK_RESET
  std::uint8_t method = kDeskMethodBlock;
  std::uint8_t flags = 0;             // long header only
  bool longHeader = false;            // set by the parser
  std::uint16_t runLength = 0;        // run-code stream before compression
  std::uint16_t pixelLength = 0;      // packed pixel stream before compression
  std::uint16_t changedLength = 0;    // changed-pixel list bytes
  std::uint16_t runCompressed = 0;    // compressed run-code bytes that follow
  std::uint16_t pixelCompressed = 0;  // compressed pixel bytes that follow
};

// Appends the 20-byte short header (the form hosts send; method and flags
// are not carried).
void deskUpdateHeaderBuild(ByteVec& out, const DeskUpdateHeader& h);

// Reads a short or long header. A depth of 0 is a reset: only the first ten
// bytes (fourteen for a long header) are read and the lengths stay 0.
// False when the payload is too short.
bool deskUpdateHeaderParse(BufReader& r, DeskUpdateHeader& h);

// A whole screen frame, the streams pointing into the payload.
struct DeskUpdate {
  DeskUpdateHeader header;
  std::span<const std::uint8_t> runStream;    // compressed run codes
  std::span<const std::uint8_t> pixelStream;  // compressed packed pixels
  // Both streams together; at depth 24 this holds the three colour planes.
  std::span<const std::uint8_t> body;
  std::uint32_t sendClock = 0;
  std::uint32_t reserved = 0;
};

enum class DeskScreenKind { kMalformed, kReset, kUpdate };

// Parses a frame-type-4 payload. kUpdate needs the header, both compressed
// streams at their stated lengths and the 8-byte trailer; extra bytes after
// it are ignored. kReset for depth 0.
DeskScreenKind deskScreenFrameParse(std::span<const std::uint8_t> payload, DeskUpdate& out);

// Appends a whole DESK_UPDATE: the short header with both compressed lengths
// taken from the streams, the streams, the send clock and reserved 0.
// False (nothing appended) when a stream is longer than 65,535 bytes.
bool deskUpdateBuild(ByteVec& out, DeskUpdateHeader h, std::span<const std::uint8_t> runStream,
                     std::span<const std::uint8_t> pixelStream, std::uint32_t sendClock);

// DESK_RESET: ten zero bytes.
void deskResetBuild(ByteVec& out);
// True for a payload of at least ten bytes whose depth byte (offset 9) is 0,
// which is how viewers recognise it.
bool deskIsReset(std::span<const std::uint8_t> payload);

// ---- Run codes: a count (1..65535) and a kind bit in 1 to 3 bytes ----

inline constexpr std::size_t kDeskRunCodeMax = 3;
inline constexpr unsigned kDeskRunCountMax = 65535;

struct DeskRun {
  unsigned count = 0;  // 0..65535 when read (the two-byte form can say 0)
  bool kind = false;   // run-code stream: changed; pixel stream: repeated value
};

// Bytes the writer uses for a count: 1 up to 32, 2 up to 8191, else 3.
constexpr std::size_t deskRunCodeSize(unsigned count) {
  return count <= 32 ? 1 : count <= 8191 ? 2 : 3;
}
// Appends the code for count (1..65535); false (nothing appended) otherwise.
bool deskRunPut(ByteVec& out, unsigned count, bool kind);
// Writes the code at dst[pos], advancing pos; false (nothing written) when
// the count is out of range or dst lacks room.
bool deskRunWrite(std::uint8_t* dst, std::size_t cap, std::size_t& pos, unsigned count, bool kind);
// Reads one code at src[pos], advancing pos; false when it is cut short.
// Bits 0-1 equal to 3 read like the two-byte form.
bool deskRunRead(const std::uint8_t* src, std::size_t n, std::size_t& pos, DeskRun& run);

// ---- DESK_POINTER (frame type 2) ----

inline constexpr std::uint8_t kDeskButtonLeft = 1;
inline constexpr std::uint8_t kDeskButtonMiddle = 2;
inline constexpr std::uint8_t kDeskButtonRight = 4;

struct DeskPointer {
  std::uint8_t kind = 0;  // 0 = pointer state; others are read and ignored
  std::int16_t x = 0;     // host screen pixels
  std::int16_t y = 0;
  std::uint8_t buttons = 0;  // kind 0 only
};

// Kind 0: kind, x, y, buttons, int16 0 (8 bytes); other kinds: kind and
// the two int16 fields (5 bytes).
void deskPointerBuild(ByteVec& out, const DeskPointer& p);
// False when cut short (kind 0 needs its buttons byte; the last int16 is
// optional).
bool deskPointerParse(std::span<const std::uint8_t> payload, DeskPointer& p);

// ---- DESK_KEY (frame type 3) ----

inline constexpr std::uint16_t kDeskModShift = 1 << 0;
inline constexpr std::uint16_t kDeskModControl = 1 << 1;
inline constexpr std::uint16_t kDeskModAlt = 1 << 4;
inline constexpr std::uint16_t kDeskModInsert = 1 << 5;

struct DeskKey {
  std::uint16_t character = 0;  // non-zero: the character form
  std::uint16_t keyCode = 0;    // key form (character 0); 0 = modifiers only
  std::uint16_t modifiers = 0;
  bool hasModifiers = true;  // the modifier field is optional on the wire
};

void deskKeyBuild(ByteVec& out, const DeskKey& k);
// False when cut short.
bool deskKeyParse(std::span<const std::uint8_t> payload, DeskKey& k);

}  // namespace nuvro
