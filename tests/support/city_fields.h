// A field of a service message by its place in the table, for tests that
// look at one field without naming the message's struct (the n-th text of
// whatever came). Header-only; link nuvro_city.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "city/messages.h"
#include "wire/buf.h"

namespace nuvro::test {

// A reader standing at the n-th field of `kind` in the row of the body's
// code sent from `dir`; the fields before it and the field itself are
// checked by the table. Failed when the row has no such field or the body
// does not hold it within its bounds.
inline BufReader cityFieldAt(std::span<const std::uint8_t> body, CityDir dir, CityFieldKind kind,
                             std::size_t n) {
  BufReader r = bufReader(body);
  const CityMessageDef* d = cityMessage(bufGetInt16(r), dir);
  if (d == nullptr) r.ok = false;
  for (std::size_t i = 0; r.ok && i < d->fields.size(); ++i) {
    const BufReader at = r;
    if (!cityCheck(r, d->fields.subspan(i, 1))) break;
    if (d->fields[i].kind == kind && n-- == 0) return at;
  }
  r.ok = false;
  return r;
}

// The n-th text field; empty when there is none.
inline std::string cityTextField(std::span<const std::uint8_t> body, CityDir dir,
                                 std::size_t n = 0) {
  BufReader r = cityFieldAt(body, dir, CityFieldKind::kStr, n);
  return r.ok ? bufGetString(r) : std::string();
}

// The n-th byte field; 0 when there is none.
inline std::uint8_t cityByteField(std::span<const std::uint8_t> body, CityDir dir,
                                  std::size_t n = 0) {
  BufReader r = cityFieldAt(body, dir, CityFieldKind::kU8, n);
  return r.ok ? bufGetByte(r) : 0;
}

}  // namespace nuvro::test
