// The service protocol's table: its own rules, and every message's fields
// read back exactly as they were written, within their bounds.
#include "city/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace nuvro {
namespace {

// Builds a label such as "12 C name" for failure messages, so a failing row can be found in the
// table; any direction other than kC prints as S.
std::string rowName(const CityMessageDef& d) {
  return std::to_string(d.code) + (d.dir == CityDir::kC ? " C " : " S ") + std::string(d.name);
}

TEST(CityTable, EachCodeAppearsOnceADirection) {
  std::set<std::pair<std::uint16_t, CityDir>> seen;
  std::set<std::string_view> names;
  for (const CityMessageDef& d : cityMessages()) {
    // A false second from insert means the same code was already seen in the same direction.
    EXPECT_TRUE(seen.insert({d.code, d.dir}).second) << rowName(d);
    // Names must be unique across the whole table, not only within one direction.
    EXPECT_TRUE(names.insert(d.name).second) << rowName(d);
    // The lookup must return the address of this very row, so cityMessage points into the table
    // that cityMessages returns.
    EXPECT_EQ(cityMessage(d.code, d.dir), &d) << rowName(d);
  }
  // Neither code 3 from the service nor 65535 from a client has a row, and the lookup gives
  // nullptr for both.
  EXPECT_EQ(cityMessage(3, CityDir::kS), nullptr);
  EXPECT_EQ(cityMessage(65535, CityDir::kC), nullptr);
}

TEST(CityTable, RelayedMessagesPairWithWhatThePeerReceives) {
  for (const CityMessageDef& d : cityMessages()) {
    SCOPED_TRACE(rowName(d));
    // A deliveredAs of 0 is what marks a row as not relayed, and every relayed row has a nonzero
    // one.
    EXPECT_EQ(d.relay == CityRelay::kNo, d.deliveredAs == 0);
    // Rows the service sends are never relayed and all carry the kLink rate class.
    if (d.dir == CityDir::kS) {
      EXPECT_EQ(d.relay, CityRelay::kNo) << "only what a client sends is passed on";
      EXPECT_EQ(d.rate, CityRate::kLink) << "a rate class counts what a client sends";
      continue;
    }
    if (d.relay == CityRelay::kNo) continue;
    // N goes to the peer as N + 1; an instant message arrives as 4 and the
    // reverse set-up's data keeps its code.
    const std::uint16_t expected = d.code == kCityImSend            ? kCityImReceived
                                   : d.code == kCityReverseDataSend ? d.code
                                                                    : d.code + 1;
    EXPECT_EQ(d.deliveredAs, expected);
    // The delivered code must name a row in the service's direction that belongs to the same
    // feature.
    const CityMessageDef* to = cityMessage(d.deliveredAs, CityDir::kS);
    ASSERT_NE(to, nullptr) << "the delivered code is a message the service sends";
    EXPECT_EQ(to->feature, d.feature);
    ASSERT_FALSE(d.fields.empty());
    EXPECT_EQ(d.fields[0].kind, CityFieldKind::kStr) << "the peer's name comes first";
    EXPECT_EQ(d.fields[0].max, kCityNameMax);
    // What a daemon passes on unchanged must be what the peer reads.
    if (d.relay == CityRelay::kSame) {
      // For kSame, the peer's field list is exactly the client's, name included.
      EXPECT_TRUE(std::ranges::equal(d.fields, to->fields)) << "fields differ from " << to->name;
    }
    if (d.relay == CityRelay::kDrop) {
      // For kDrop, the client's leading name field is not part of what the peer reads; the fields
      // after it match one for one.
      EXPECT_TRUE(std::ranges::equal(d.fields.subspan(1), to->fields))
          << "fields after the name differ from " << to->name;
    }
  }
}

// A body for a row: every field filled, texts and runs `size` long (capped
// at their bound), lists of three; `over` makes that field one past its
// bound.
ByteVec sample(const CityMessageDef& d, std::size_t size, int over = -1) {
  ByteVec b = cityBody(d.code);
  auto text = [&](std::size_t max, bool past) {
    // With size 1 << 20 and a bound below it, the text is exactly at its bound, or one longer when
    // past is set.
    const std::size_t n = std::min(size, max) + (past ? 1 : 0);
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<char>('a' + i % 26));
    return t;
  };
  auto run = [&](std::size_t max, bool past) {
    const std::size_t n = std::min(size, max) + (past ? 1 : 0);
    ByteVec v(n);
    // Byte values cycle through 0 to 250.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
    return v;
  };
  // The empty sample has empty lists, and any other size has three entries.
  const std::uint16_t rows = size == 0 ? 0 : 3;
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    const CityFieldDef& f = d.fields[i];
    const bool past = static_cast<int>(i) == over;
    switch (f.kind) {
      case CityFieldKind::kU8:
        bufPutByte(b, 0xA5);
        break;
      case CityFieldKind::kU16:
        bufPutInt16(b, 0xBEEF);
        break;
      case CityFieldKind::kU32:
        bufPutInt32(b, 0xDEADBEEF);
        break;
      case CityFieldKind::kStr:
      case CityFieldKind::kOptStr:
        // At size 0 an optional string is left out entirely, as is the optional number below, so
        // the empty sample tests absent trailing fields.
        if (f.kind == CityFieldKind::kOptStr && size == 0) break;
        bufPutString(b, text(f.max, past));
        break;
      case CityFieldKind::kOptU32:
        if (size > 0) bufPutInt32(b, 7);
        break;
      case CityFieldKind::kNames:
        bufPutInt16(b, rows);
        // List entries never pass their bound, so `over` only affects fields that go through text
        // or run.
        for (int r = 0; r < rows; ++r) bufPutString(b, text(kCityNameMax, false));
        break;
      case CityFieldKind::kFriends:
        bufPutInt16(b, rows);
        for (int r = 0; r < rows; ++r) {
          bufPutString(b, text(kCityNameMax, false));
          bufPutByte(b, static_cast<std::uint8_t>(r & 1));
        }
        break;
      case CityFieldKind::kRooms:
        bufPutInt16(b, rows);
        for (int r = 0; r < rows; ++r) {
          bufPutString(b, text(kCityNameMax, false));
          bufPutInt16(b, static_cast<std::uint16_t>(r + 1));
          bufPutByte(b, 0);
        }
        break;
      case CityFieldKind::kBlob16: {
        const ByteVec v = run(f.max, past);
        bufPutInt16(b, static_cast<std::uint16_t>(v.size()));
        bufPutBytes(b, v.data(), v.size());
        break;
      }
      case CityFieldKind::kBlob32: {
        const ByteVec v = run(f.max, past);
        bufPutInt32(b, static_cast<std::uint32_t>(v.size()));
        bufPutBytes(b, v.data(), v.size());
        break;
      }
      case CityFieldKind::kRest: {
        const ByteVec v = run(f.max, past);
        // A kRest run has no length prefix and takes whatever remains of the body.
        bufPutBytes(b, v.data(), v.size());
        break;
      }
    }
  }
  return b;
}

// Reads the body as the row's struct and writes it again; false when the
// reading failed.
template <class M>
bool readAndWrite(const ByteVec& body, ByteVec& again) {
  M m;
  // Only a failure of the first read makes this return false; a failed second read or a changed
  // struct is reported by the expectations but still returns true.
  if (!cityParse(body, m)) return false;
  again = cityEncode(m);
  M back;
  EXPECT_TRUE(cityParse(again, back));
  EXPECT_EQ(back, m);
  return true;
}

bool typedRoundTrip(const CityMessageDef& d, const ByteVec& body, ByteVec& again) {
// CITY_MESSAGES expands this macro once per row, giving one test for each code and direction that
// dispatches to the struct named City plus the row's Name.
#define NUVRO_TEST_ROW(row_code, row_dir, Name, feature, relay, delivered, rate, fields) \
  if (d.code == row_code && d.dir == CityDir::row_dir) return readAndWrite<City##Name>(body, again);
  CITY_MESSAGES(NUVRO_TEST_ROW)
#undef NUVRO_TEST_ROW
  ADD_FAILURE() << "no struct for " << rowName(d);
  return false;
}

bool checks(const CityMessageDef& d, const ByteVec& body) {
  BufReader r = bufReader(body);
  // Skips the first 16-bit value, the one cityBody put ahead of the fields, so cityCheck sees only
  // the fields.
  bufGetInt16(r);
  return cityCheck(r, d.fields);
}

TEST(CityMessages, EveryMessageReadsBackAsItWasWritten) {
  for (const CityMessageDef& d : cityMessages()) {
    SCOPED_TRACE(rowName(d));
    // Empty, ordinary, and every text and run at its very bound.
    for (const std::size_t size : {std::size_t{0}, std::size_t{40}, std::size_t{1} << 20}) {
      const ByteVec body = sample(d, size);
      ByteVec again;
      ASSERT_TRUE(typedRoundTrip(d, body, again)) << "size " << size;
      // Writing the struct again must give the same bytes, so encoding these samples is exact and
      // not merely equivalent.
      EXPECT_EQ(again, body) << "size " << size;
      EXPECT_TRUE(checks(d, body)) << "size " << size;
    }
  }
}

TEST(CityMessages, AFieldPastItsBoundOrACutBodyIsRefused) {
  for (const CityMessageDef& d : cityMessages()) {
    SCOPED_TRACE(rowName(d));
    ByteVec again;
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
      const CityFieldKind k = d.fields[i].kind;
      // A 16-bit run whose bound is 0xFFFF cannot state a length one past it, so it has no bound
      // to exceed and is skipped.
      const bool bounded = k == CityFieldKind::kStr || k == CityFieldKind::kOptStr ||
                           k == CityFieldKind::kRest || (k == CityFieldKind::kBlob32) ||
                           (k == CityFieldKind::kBlob16 && d.fields[i].max < 0xFFFF);
      if (!bounded) continue;
      // The large size puts every field at its bound, and field i one past it.
      const ByteVec body = sample(d, std::size_t{1} << 20, static_cast<int>(i));
      EXPECT_FALSE(typedRoundTrip(d, body, again)) << d.fields[i].name << " past its bound";
      EXPECT_FALSE(checks(d, body)) << d.fields[i].name << " past its bound";
    }
    // Every body cut short fails, but where the message ends in fields that
    // may be absent or take what remains.
    const bool open = !d.fields.empty() && (d.fields.back().kind == CityFieldKind::kRest ||
                                            d.fields.back().kind == CityFieldKind::kOptU32 ||
                                            d.fields.back().kind == CityFieldKind::kOptStr);
    if (open) continue;
    // Size 5 keeps the body small; every cut keeps at least the two bytes that checks skips, and a
    // body of only those bytes runs no cuts.
    const ByteVec whole = sample(d, 5);
    for (std::size_t n = 2; n < whole.size(); ++n) {
      const ByteVec cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_FALSE(typedRoundTrip(d, cut, again)) << "cut to " << n << " bytes";
      EXPECT_FALSE(checks(d, cut)) << "cut to " << n << " bytes";
    }
  }
}

TEST(CityMessages, ASenderCutsWhatTheReceiverWouldRefuse) {
  // Both texts are 50 past their bounds; the encoder cuts them to exactly the bounds, so the
  // reader accepts them.
  CityImReceived m{std::string(kCityNameMax + 50, 'n'), std::string(kCityTextMax + 50, 't')};
  CityImReceived back;
  ASSERT_TRUE(cityParse(cityEncode(m), back));
  EXPECT_EQ(back.from.size(), kCityNameMax);
  EXPECT_EQ(back.text.size(), kCityTextMax);
  // A text stops at its first zero byte, as on the wire.
  CityNotice z{std::string("ab\0cd", 5)};
  CityNotice zb;
  ASSERT_TRUE(cityParse(cityEncode(z), zb));
  EXPECT_EQ(zb.text, "ab");
  // A message of another code is not read as this one.
  EXPECT_FALSE(cityParse(cityEncode(CityTyping{"ann"}), back));
}

TEST(CityMessages, OptionalTrailingFieldsAreReadOnlyWhenPresent) {
  CityReverseData m;
  // With no address and no port, the optional fields are absent after reading.
  ASSERT_TRUE(cityParse(cityEncode(CityReverseData{"bob", {}, {}}), m));
  EXPECT_EQ(m.from, "bob");
  EXPECT_FALSE(m.address.has_value());
  // The same struct is read into again, and this time both trailing fields are filled.
  ASSERT_TRUE(cityParse(cityEncode(CityReverseData{"bob", "198.18.0.7", 9000u}), m));
  EXPECT_EQ(m.address, "198.18.0.7");
  EXPECT_EQ(m.port, 9000u);
}

}  // namespace
}  // namespace nuvro
