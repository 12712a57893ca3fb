// Any body against the service protocol's table, in both directions. For a
// code the table lists in a direction, the walk by its row (cityCheck) and
// the message's own decoder must agree on whether it reads and where it
// ends; what reads keeps every text, list and byte run within its bound, and
// writing it again gives exactly the bytes it was read from, which read back
// as the same message. A code the table does not list there has no struct.
// Nothing may read past the body (the input is its own allocation).
//
// Input: the whole body, code first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "city/messages.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace nuvro;

void checkText(const std::string& s, std::size_t max) {
  check(s.size() <= max);
  check(s.find('\0') == std::string::npos);  // a text ends at its zero
}

// One overload per message: every field that holds a length within the
// bound its row gives.
NUVRO_CITY_FIELD_NAMES_PUSH
#include "city/message_fields_undef.h"
#define U8(f)
#define U16(f)
#define U32(f)
#define STR(f, max) checkText(m.f, max);
#define NAMES(f, max)         \
  check(m.f.size() <= (max)); \
  for (const auto& name : m.f) checkText(name, kCityNameMax);
#define FRIENDS(f, max)       \
  check(m.f.size() <= (max)); \
  for (const auto& row : m.f) checkText(row.name, kCityNameMax);
#define ROOMS(f, max)         \
  check(m.f.size() <= (max)); \
  for (const auto& row : m.f) checkText(row.name, kCityNameMax);
#define BLOB16(f, max) check(m.f.size() <= (max));
#define BLOB32(f, max) check(m.f.size() <= (max));
#define REST(f, max) check(m.f.size() <= (max));
#define OPTSTR(f, max) \
  if (m.f) checkText(*m.f, max);
#define OPTU32(f)
#define NUVRO_FUZZ_BOUNDS(code, dir, Name, feature, relay, delivered, rate, fields) \
  void checkBounds(const City##Name& m) { NUVRO_CITY_EXPAND fields(void) m; }
CITY_MESSAGES(NUVRO_FUZZ_BOUNDS)
#undef NUVRO_FUZZ_BOUNDS
#include "city/message_fields_undef.h"
NUVRO_CITY_FIELD_NAMES_POP

// The body under row `d` and its struct M.
template <class M>
void checkRow(const CityMessageDef& d, std::span<const std::uint8_t> body) {
  check(d.code == M::kCode && d.dir == M::kDir);
  BufReader walked = bufReader(body);
  bufGetInt16(walked);
  const bool checks = cityCheck(walked, d.fields);

  BufReader typed = bufReader(body);
  bufGetInt16(typed);
  M m;
  const bool reads = cityRead(typed, m);
  check(reads == checks);
  check(typed.ok == walked.ok && typed.pos == walked.pos);
  check(typed.pos <= body.size());
  // The whole body through cityParse reads the same.
  M parsed;
  check(cityParse(body, parsed) == reads);
  if (!reads) return;
  check(parsed == m);

  checkBounds(m);
  // What was read is written back byte for byte: the fields it took, and
  // not the bytes after them.
  const ByteVec again = cityEncode(m);
  check(again.size() == typed.pos);
  check(std::equal(again.begin(), again.end(), body.begin()));
  M back;
  check(cityParse(again, back));
  check(back == m);
}

void checkDirection(std::uint16_t code, CityDir dir, std::span<const std::uint8_t> body) {
  const CityMessageDef* d = cityMessage(code, dir);
  bool listed = false;
#define NUVRO_FUZZ_ROW(row_code, row_dir, Name, feature, relay, delivered, rate, fields) \
  if (code == row_code && dir == CityDir::row_dir) {                                     \
    check(d != nullptr && d->name == #Name);                                             \
    checkRow<City##Name>(*d, body);                                                      \
    listed = true;                                                                       \
  }
  CITY_MESSAGES(NUVRO_FUZZ_ROW)
#undef NUVRO_FUZZ_ROW
  check(listed == (d != nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> body(data, size);
  const auto code = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  checkDirection(code, CityDir::kC, body);
  checkDirection(code, CityDir::kS, body);
  return 0;
}
