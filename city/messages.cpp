/*
 * Turns the CITY_MESSAGES table into code by expanding it several times, each time giving the
 * field macros (U8, STR, ...) a different meaning: a constexpr field list per row gathered into
 * kMessages, then one cityEncode and one cityDecode per message struct. Writers cut each text,
 * list or byte run to its field's bound. Readers fail the BufReader past the end or over a bound,
 * and a decoder chains them with && so the first failure skips the rest. cityCheck walks a row's
 * field list with the same readers, so a typeless check and a typed decode accept the same bodies.
 */
#include "city/messages.h"

#include <algorithm>
#include <array>

namespace nuvro {

namespace {

// Moving pos to size leaves nothing to read, so any later get also finds the reader failed.
// Returning false lets callers write `cond || fail(r)`.
bool fail(BufReader& r) {
  r.ok = false;
  r.pos = r.size;
  return false;
}

// --- writers: a text is cut to its bound, a list or a byte run too ---

void putStr(ByteVec& b, std::string_view s, std::size_t max) { bufPutStringMax(b, s, max + 1); }

// The count is the smallest of the list's size, its bound and 0xFFFF, so it always fits the 16-bit
// prefix: 70000 names with bound kCityListMax (0xFFFF) write 65535.
std::uint16_t count16(std::size_t n, std::size_t max) {
  return static_cast<std::uint16_t>(std::min({n, max, std::size_t{0xFFFF}}));
}

// Only the first n entries follow, so the count written always matches the entries a reader will
// find.
void putNames(ByteVec& b, const std::vector<std::string>& v, std::size_t max) {
  const std::uint16_t n = count16(v.size(), max);
  bufPutInt16(b, n);
  for (std::size_t i = 0; i < n; ++i) putStr(b, v[i], kCityNameMax);
}

void putFriends(ByteVec& b, const std::vector<CityFriendRow>& v, std::size_t max) {
  const std::uint16_t n = count16(v.size(), max);
  bufPutInt16(b, n);
  for (std::size_t i = 0; i < n; ++i) {
    putStr(b, v[i].name, kCityNameMax);
    bufPutByte(b, v[i].online);
  }
}

void putRooms(ByteVec& b, const std::vector<CityRoomRow>& v, std::size_t max) {
  const std::uint16_t n = count16(v.size(), max);
  bufPutInt16(b, n);
  for (std::size_t i = 0; i < n; ++i) {
    putStr(b, v[i].name, kCityNameMax);
    bufPutInt16(b, v[i].users);
    bufPutByte(b, v[i].ignored);
  }
}

// The length is also held to 0xFFFF whatever `max` says, since the prefix is 16 bits; only that
// many bytes are written.
void putBlob16(ByteVec& b, const ByteVec& v, std::size_t max) {
  const std::size_t n = std::min({v.size(), max, std::size_t{0xFFFF}});
  bufPutInt16(b, static_cast<std::uint16_t>(n));
  bufPutBytes(b, v.data(), n);
}

// The prefix and the bytes written use the same n, so a reader sees exactly the length announced.
void putBlob32(ByteVec& b, const ByteVec& v, std::size_t max) {
  const std::size_t n = std::min(v.size(), max);
  bufPutInt32(b, static_cast<std::uint32_t>(n));
  bufPutBytes(b, v.data(), n);
}

// No length is written: the bytes run to the body's end, and getRest takes whatever remains.
void putRest(ByteVec& b, const ByteVec& v, std::size_t max) {
  bufPutBytes(b, v.data(), std::min(v.size(), max));
}

// --- readers: false (and the reader failed) past the end or a bound ---

bool getU8(BufReader& r, std::uint8_t& v) {
  v = bufGetByte(r);
  return r.ok;
}
bool getU16(BufReader& r, std::uint16_t& v) {
  v = bufGetInt16(r);
  return r.ok;
}
bool getU32(BufReader& r, std::uint32_t& v) {
  v = bufGetInt32(r);
  return r.ok;
}
bool getStr(BufReader& r, std::string& v, std::size_t max) {
  v = bufGetStringMax(r, max);
  return r.ok;
}

// A count over `max` fails the reader rather than being cut. With bound kCityListMax (0xFFFF) no
// 16-bit count can exceed it, so only a short body fails such a list.
bool getCount(BufReader& r, std::size_t max, std::uint16_t& n) {
  n = bufGetInt16(r);
  if (!r.ok) return false;
  return n <= max || fail(r);
}

bool getNames(BufReader& r, std::vector<std::string>& v, std::size_t max) {
  std::uint16_t n = 0;
  if (!getCount(r, max, n)) return false;
  // Cleared only after the count is accepted, so on a bad count `v` keeps what it held.
  v.clear();
  // Every entry takes at least one byte: a count the body cannot hold ends
  // the loop at its end instead of reserving for it.
  for (std::uint16_t i = 0; i < n && r.ok; ++i) v.push_back(bufGetStringMax(r, kCityNameMax));
  return r.ok;
}

bool getFriends(BufReader& r, std::vector<CityFriendRow>& v, std::size_t max) {
  std::uint16_t n = 0;
  if (!getCount(r, max, n)) return false;
  v.clear();
  // A row cut short is still pushed, but r.ok is then false and the function returns false; the
  // loop test stops further rows.
  for (std::uint16_t i = 0; i < n && r.ok; ++i) {
    CityFriendRow row;
    row.name = bufGetStringMax(r, kCityNameMax);
    row.online = bufGetByte(r);
    v.push_back(std::move(row));
  }
  return r.ok;
}

bool getRooms(BufReader& r, std::vector<CityRoomRow>& v, std::size_t max) {
  std::uint16_t n = 0;
  if (!getCount(r, max, n)) return false;
  v.clear();
  for (std::uint16_t i = 0; i < n && r.ok; ++i) {
    CityRoomRow row;
    row.name = bufGetStringMax(r, kCityNameMax);
    row.users = bufGetInt16(r);
    row.ignored = bufGetByte(r);
    v.push_back(std::move(row));
  }
  return r.ok;
}

// The bound is checked before the bytes are taken, so an oversized length fails even when the body
// holds that many bytes. `v` changes only on success.
bool getRun(BufReader& r, ByteVec& v, std::size_t n, std::size_t max) {
  if (n > max) return fail(r);
  const auto span = bufGetSpan(r, n);
  if (!r.ok) return false;
  v.assign(span.begin(), span.end());
  return true;
}

// With the Voice rows' bound of 0xFFFF, any 16-bit length passes the bound check; only a short
// body fails.
bool getBlob16(BufReader& r, ByteVec& v, std::size_t max) {
  const std::uint16_t n = bufGetInt16(r);
  return r.ok && getRun(r, v, n, max);
}

bool getBlob32(BufReader& r, ByteVec& v, std::size_t max) {
  const std::uint32_t n = bufGetInt32(r);
  return r.ok && getRun(r, v, n, max);
}

// Everything left is taken, so a field after a REST one would always find nothing. Example: a
// Detected31 record with 1100 bytes left fails against kCityRecordMax (1024).
bool getRest(BufReader& r, ByteVec& v, std::size_t max) {
  return r.ok && getRun(r, v, bufRemaining(r), max);
}

// The field is absent only when the body ends before it. Resetting first keeps a reused struct
// from carrying an old value. For ReverseData, a body that ends after the address gives an address
// and no port.
bool getOptStr(BufReader& r, std::optional<std::string>& v, std::size_t max) {
  v.reset();
  if (r.ok && bufRemaining(r) > 0) v = bufGetStringMax(r, max);
  return r.ok;
}

bool getOptU32(BufReader& r, std::optional<std::uint32_t>& v) {
  v.reset();
  if (r.ok && bufRemaining(r) > 0) v = bufGetInt32(r);
  return r.ok;
}

// An unset optional writes nothing, which a reader sees as absent only when the body ends there.
void putOptStr(ByteVec& b, const std::optional<std::string>& v, std::size_t max) {
  if (v) putStr(b, *v, max);
}
void putOptU32(ByteVec& b, const std::optional<std::uint32_t>& v) {
  if (v) bufPutInt32(b, *v);
}

// --- the table's rows, expanded three times: writers, readers, field lists ---

NUVRO_CITY_FIELD_NAMES_PUSH
#include "city/message_fields_undef.h"

#define U8(f) CityFieldDef{CityFieldKind::kU8, #f, 0},
#define U16(f) CityFieldDef{CityFieldKind::kU16, #f, 0},
#define U32(f) CityFieldDef{CityFieldKind::kU32, #f, 0},
#define STR(f, max) CityFieldDef{CityFieldKind::kStr, #f, max},
#define NAMES(f, max) CityFieldDef{CityFieldKind::kNames, #f, max},
#define FRIENDS(f, max) CityFieldDef{CityFieldKind::kFriends, #f, max},
#define ROOMS(f, max) CityFieldDef{CityFieldKind::kRooms, #f, max},
#define BLOB16(f, max) CityFieldDef{CityFieldKind::kBlob16, #f, max},
#define BLOB32(f, max) CityFieldDef{CityFieldKind::kBlob32, #f, max},
#define REST(f, max) CityFieldDef{CityFieldKind::kRest, #f, max},
#define OPTSTR(f, max) CityFieldDef{CityFieldKind::kOptStr, #f, max},
#define OPTU32(f) CityFieldDef{CityFieldKind::kOptU32, #f, 0},
// A closing entry keeps a message without fields from being an empty array;
// the span leaves it out.
#define NUVRO_CITY_FIELD_LIST(code, dir, Name, feature, relay, delivered, rate, fields) \
  constexpr CityFieldDef kFields##Name##dir[] = {                                       \
      NUVRO_CITY_EXPAND fields CityFieldDef{CityFieldKind::kU8, "", 0}};
CITY_MESSAGES(NUVRO_CITY_FIELD_LIST)
#undef NUVRO_CITY_FIELD_LIST
#include "city/message_fields_undef.h"

constexpr CityMessageDef kMessages[] = {
#define NUVRO_CITY_DEF(code, dir, Name, feature, relay, delivered, rate, fields) \
  {code,                                                                         \
   CityDir::dir,                                                                 \
   #Name,                                                                        \
   CityFeature::feature,                                                         \
   CityRelay::relay,                                                             \
   delivered,                                                                    \
   CityRate::rate,                                                               \
   std::span<const CityFieldDef>(kFields##Name##dir,                             \
                                 sizeof kFields##Name##dir / sizeof(CityFieldDef) - 1)},
    CITY_MESSAGES(NUVRO_CITY_DEF)
#undef NUVRO_CITY_DEF
};

}  // namespace

// Each field becomes a put on m.f in the table's order, which is the wire order.
#define U8(f) bufPutByte(b, m.f);
#define U16(f) bufPutInt16(b, m.f);
#define U32(f) bufPutInt32(b, m.f);
#define STR(f, max) putStr(b, m.f, max);
#define NAMES(f, max) putNames(b, m.f, max);
#define FRIENDS(f, max) putFriends(b, m.f, max);
#define ROOMS(f, max) putRooms(b, m.f, max);
#define BLOB16(f, max) putBlob16(b, m.f, max);
#define BLOB32(f, max) putBlob32(b, m.f, max);
#define REST(f, max) putRest(b, m.f, max);
#define OPTSTR(f, max) putOptStr(b, m.f, max);
#define OPTU32(f) putOptU32(b, m.f);
// The body starts with the code from cityBody. The `(void) m` after the fields keeps rows with an
// empty field list from leaving `m` unused.
#define NUVRO_CITY_ENCODE(code, dir, Name, feature, relay, delivered, rate, fields) \
  ByteVec cityEncode(const City##Name& m) {                                         \
    ByteVec b = cityBody(code);                                                     \
    NUVRO_CITY_EXPAND fields(void) m;                                               \
    return b;                                                                       \
  }
// One cityEncode overload per row, chosen by the struct type passed.
CITY_MESSAGES(NUVRO_CITY_ENCODE)
#undef NUVRO_CITY_ENCODE
#include "city/message_fields_undef.h"

#define U8(f) &&getU8(r, m.f)
#define U16(f) &&getU16(r, m.f)
#define U32(f) &&getU32(r, m.f)
#define STR(f, max) &&getStr(r, m.f, max)
#define NAMES(f, max) &&getNames(r, m.f, max)
#define FRIENDS(f, max) &&getFriends(r, m.f, max)
#define ROOMS(f, max) &&getRooms(r, m.f, max)
#define BLOB16(f, max) &&getBlob16(r, m.f, max)
#define BLOB32(f, max) &&getBlob32(r, m.f, max)
#define REST(f, max) &&getRest(r, m.f, max)
#define OPTSTR(f, max) &&getOptStr(r, m.f, max)
#define OPTU32(f) &&getOptU32(r, m.f)
#define NUVRO_CITY_DECODE(code, dir, Name, feature, relay, delivered, rate, fields) \
  bool cityDecode(BufReader& r, City##Name& m) {                                    \
    (void)m;                                                                        \
    return r.ok NUVRO_CITY_EXPAND fields;                                           \
  }
CITY_MESSAGES(NUVRO_CITY_DECODE)
#undef NUVRO_CITY_DECODE
#include "city/message_fields_undef.h"
NUVRO_CITY_FIELD_NAMES_POP

std::span<const CityMessageDef> cityMessages() { return kMessages; }

const CityMessageDef* cityMessage(std::uint16_t code, CityDir dir) {
  // Looked up for every message a daemon receives: an index by code, made
  // once.
  static constexpr std::size_t kCodes = 2048;
  // Two slots per code, indexed by the code times 2 plus the direction (kC 0, kS 1), hold the
  // row's index or -1. Code 18 from the client lands in slot 36, from the service in 37. The
  // static local is built once, on the first call.
  static const auto index = [] {
    std::array<std::int16_t, 2 * kCodes> at{};
    at.fill(-1);
    for (std::size_t i = 0; i < std::size(kMessages); ++i)
      at[2 * kMessages[i].code + static_cast<std::size_t>(kMessages[i].dir)] =
          static_cast<std::int16_t>(i);
    return at;
  }();
  // Codes at or above kCodes are outside the index and return null before it is read. Every listed
  // code is below it; the largest is 485.
  if (code >= kCodes) return nullptr;
  const std::int16_t i = index[2 * std::size_t{code} + static_cast<std::size_t>(dir)];
  return i < 0 ? nullptr : &kMessages[static_cast<std::size_t>(i)];
}

// Each field is read into a scratch local of its kind and discarded, through the same readers
// cityDecode uses, so bounds and end-of-body rules match.
bool cityCheck(BufReader& r, std::span<const CityFieldDef> fields) {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::string s;
  std::vector<std::string> names;
  std::vector<CityFriendRow> friends;
  std::vector<CityRoomRow> rooms;
  ByteVec bytes;
  std::optional<std::string> os;
  std::optional<std::uint32_t> ou;
  for (const CityFieldDef& f : fields) {
    // Stops at the first failed field instead of reading on from a reader whose pos was moved to
    // its end.
    if (!r.ok) return false;
    switch (f.kind) {
      case CityFieldKind::kU8:
        getU8(r, u8);
        break;
      case CityFieldKind::kU16:
        getU16(r, u16);
        break;
      case CityFieldKind::kU32:
        getU32(r, u32);
        break;
      case CityFieldKind::kStr:
        getStr(r, s, f.max);
        break;
      case CityFieldKind::kNames:
        getNames(r, names, f.max);
        break;
      case CityFieldKind::kFriends:
        getFriends(r, friends, f.max);
        break;
      case CityFieldKind::kRooms:
        getRooms(r, rooms, f.max);
        break;
      case CityFieldKind::kBlob16:
        getBlob16(r, bytes, f.max);
        break;
      case CityFieldKind::kBlob32:
        getBlob32(r, bytes, f.max);
        break;
      case CityFieldKind::kRest:
        getRest(r, bytes, f.max);
        break;
      case CityFieldKind::kOptStr:
        getOptStr(r, os, f.max);
        break;
      case CityFieldKind::kOptU32:
        getOptU32(r, ou);
        break;
    }
  }
  // Bytes left after the last field do not make this false, as with cityRead.
  return r.ok;
}

}  // namespace nuvro
