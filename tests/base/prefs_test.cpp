/*
 * Tests the preferences store in three layers. In memory, text is classified as integer or text,
 * reads saturate, null values have kind None, and keys and values are cut to 254 bytes. The file
 * begins with a plain marker record of stars, followed by one 66-byte record per entry: a 32-byte
 * enciphered key, '-', a 32-byte enciphered value and a line feed. Loading copes with
 * older-format, truncated and damaged files, reporting through ScriptedDialogs and keeping the old
 * bytes as .bad, .bad.N or .old beside the new file on the first save that replaces it. Saves
 * write a .tmp file and swap it in, and file images are built here independently of the store's
 * writer.
 */
#include "base/prefs.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "wire/crypto.h"

namespace nuvro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Expected texts of the messages the store shows; the tests compare them character for character.
constexpr const char* kFormatUpdated =
    "The preferences file format has been updated for this version of NuvroApp.  All old "
    "preferences like usernames and passwords will have to be re-entered.";
constexpr const char* kReadName = "Error reading name from prefs.";
constexpr const char* kReadSetting = "Error reading setting from prefs.";
constexpr const char* kCreateFailed = "Error creating prefs file for writing.";
constexpr const char* kEmptyFile =
    "The preferences file is damaged: it is empty. All settings start from their defaults, so "
    "usernames and passwords will have to be entered again.";
constexpr const char* kUnreadable =
    "The preferences file is damaged: none of it could be read. All settings start from their "
    "defaults, so usernames and passwords will have to be entered again.";
// One record is 32 key bytes, 1 separator, 32 value bytes and 1 line feed: 32+1+32+1 = 66.
constexpr std::size_t kRecord = 66;

// --- Values in memory --------------------------------------------------------

struct ClassifyCase {
  const char* given;
  PrefsKind kind;
  std::int32_t asInt;
  const char* asText;
};

TEST(PrefsValues, TextIsClassifiedAndReadBackAsGiven) {
  // All-digit text that fits in 32 bits is Integer, including leading zeros and the empty string.
  // A sign, whitespace, other characters or overflow make it Text. Text still reads as a number by
  // skipping leading whitespace, taking an optional sign and digits, and saturating, so "  -42abc"
  // reads -42 and "2147483648" reads 2147483647. The text always reads back exactly as given.
  const ClassifyCase cases[] = {
      {"", PrefsKind::Integer, 0, ""},
      {"0", PrefsKind::Integer, 0, "0"},
      {"007", PrefsKind::Integer, 7, "007"},
      {"0123", PrefsKind::Integer, 123, "0123"},
      {"2147483647", PrefsKind::Integer, 2147483647, "2147483647"},
      {"0000000000002147483647", PrefsKind::Integer, 2147483647, "0000000000002147483647"},
      // Too many for 32 bits: kept as text, read as a saturated number.
      {"2147483648", PrefsKind::Text, 2147483647, "2147483648"},
      {"123456789012", PrefsKind::Text, 2147483647, "123456789012"},
      {"-5", PrefsKind::Text, -5, "-5"},
      {"-2147483648", PrefsKind::Text, -2147483647 - 1, "-2147483648"},
      {"-99999999999", PrefsKind::Text, -2147483647 - 1, "-99999999999"},
      {"+7", PrefsKind::Text, 7, "+7"},
      {" 12", PrefsKind::Text, 12, " 12"},
      {"  -42abc", PrefsKind::Text, -42, "  -42abc"},
      {"\t\n+8x", PrefsKind::Text, 8, "\t\n+8x"},
      {"12a", PrefsKind::Text, 12, "12a"},
      {"abc", PrefsKind::Text, 0, "abc"},
      {"-", PrefsKind::Text, 0, "-"},
      {"   ", PrefsKind::Text, 0, "   "},
      {"None", PrefsKind::Text, 0, "None"},
  };
  for (const auto& c : cases) {
    PrefsStore s;
    prefsSetString(s, "k", c.given);
    // The out-parameters start with other values to show the getters overwrite them with what they
    // return.
    std::int32_t i = 99;
    std::string t = "old";
    EXPECT_EQ(s.entries.at("k").kind, c.kind) << '"' << c.given << '"';
    EXPECT_EQ(prefsGetInt(s, "k", i), c.asInt) << '"' << c.given << '"';
    EXPECT_EQ(i, c.asInt) << '"' << c.given << '"';
    EXPECT_EQ(prefsGetString(s, "k", t), c.asText) << '"' << c.given << '"';
    EXPECT_EQ(t, c.asText);
  }
}

// An absent key makes the getters write 0 and "", while the Or variants return the default they
// are given.
TEST(PrefsValues, AbsentKeyReadsAsZeroAndEmptyText) {
  PrefsStore s;
  std::int32_t i = 99;
  std::string t = "old";
  EXPECT_FALSE(prefsExists(s, "missing"));
  EXPECT_EQ(prefsGetInt(s, "missing", i), 0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(prefsGetString(s, "missing", t), "");
  EXPECT_EQ(prefsIntOr(s, "missing", 8881), 8881);
  EXPECT_EQ(prefsStringOr(s, "missing", "dflt"), "dflt");
}

// A null value makes the entry exist with kind None, whether it is new or replaces text. Getters
// then return and keep whatever the variables held, and the Or variants fall back to their
// defaults.
TEST(PrefsValues, NullValueMakesKindNoneThatLeavesOutVariablesAlone) {
  PrefsStore s;
  prefsSetString(s, "fresh", nullptr);
  prefsSetString(s, "was", "text");
  prefsSetString(s, "was", nullptr);
  for (const char* key : {"fresh", "was"}) {
    EXPECT_TRUE(prefsExists(s, key));
    EXPECT_EQ(s.entries.at(key).kind, PrefsKind::None);
    std::int32_t i = 99;
    std::string t = "old";
    EXPECT_EQ(prefsGetInt(s, key, i), 99);
    EXPECT_EQ(i, 99);
    EXPECT_EQ(prefsGetString(s, key, t), "old");
    EXPECT_EQ(prefsIntOr(s, key, 5), 5);
    EXPECT_EQ(prefsStringOr(s, key, "dflt"), "dflt");
  }
}

// On an absent key the integer is stored through its decimal text, so -5 becomes Text (its sign)
// while 42 becomes Integer.
TEST(PrefsValues, SetIntOnAbsentKeyClassifiesItsDecimalText) {
  PrefsStore s;
  prefsSetInt(s, "neg", -5);
  prefsSetInt(s, "pos", 42);
  EXPECT_EQ(s.entries.at("neg").kind, PrefsKind::Text);
  EXPECT_EQ(prefsStringOr(s, "neg", ""), "-5");
  EXPECT_EQ(prefsIntOr(s, "neg", 0), -5);
  EXPECT_EQ(s.entries.at("pos").kind, PrefsKind::Integer);
  EXPECT_EQ(prefsIntOr(s, "pos", 0), 42);
}

// On a key that already exists the text is dropped and an Integer stored, even for -5, and even
// over a None entry.
TEST(PrefsValues, SetIntOnPresentKeyDropsTheTextAndStoresAnInteger) {
  PrefsStore s;
  prefsSetString(s, "digits", "007");
  prefsSetString(s, "text", "abc");
  prefsSetString(s, "none", nullptr);
  prefsSetInt(s, "digits", 8);
  prefsSetInt(s, "text", -5);
  prefsSetInt(s, "none", 3);
  EXPECT_EQ(prefsStringOr(s, "digits", ""), "8");
  EXPECT_EQ(s.entries.at("text").kind, PrefsKind::Integer);
  EXPECT_EQ(prefsStringOr(s, "text", ""), "-5");
  EXPECT_EQ(prefsIntOr(s, "text", 0), -5);
  EXPECT_EQ(prefsIntOr(s, "none", 0), 3);
}

TEST(PrefsValues, SetStringReplacesThePreviousValue) {
  PrefsStore s;
  prefsSetString(s, "k", "abc");
  prefsSetString(s, "k", "0123");
  EXPECT_EQ(s.entries.at("k").kind, PrefsKind::Integer);
  EXPECT_EQ(prefsStringOr(s, "k", ""), "0123");
  prefsSetString(s, "k", "x");
  EXPECT_EQ(prefsStringOr(s, "k", ""), "x");
  // "x" is Text and reads as 0; the default 9 is not used because the key exists.
  EXPECT_EQ(prefsIntOr(s, "k", 9), 0);
  EXPECT_EQ(s.entries.size(), 1u);
}

// Keys and values longer than 254 bytes are cut on entry, and lookups cut the key the same way, so
// the 300-byte key is still found.
TEST(PrefsValues, LongKeysAndValuesAreCutTo254InMemory) {
  PrefsStore s;
  const std::string longKey(300, 'k');
  const std::string longValue(300, 'v');
  prefsSetString(s, longKey, longValue);
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries.begin()->first, std::string(254, 'k'));
  EXPECT_TRUE(prefsExists(s, longKey));  // looked up by the same cut
  EXPECT_EQ(prefsStringOr(s, longKey, ""), std::string(254, 'v'));
  // 300 digits cut to 254 are still far too many for an integer.
  prefsSetString(s, "n", std::string(300, '9'));
  EXPECT_EQ(s.entries.at("n").kind, PrefsKind::Text);
  EXPECT_EQ(s.entries.at("n").textValue.size(), 254u);
}

// --- The file ----------------------------------------------------------------

using Field = std::array<std::uint8_t, 32>;

// Copies up to 32 bytes of text into a zero-filled field; text of 32 bytes or more leaves no zero
// byte at all.
Field plainField(std::string_view text) {
  Field f{};
  std::copy_n(text.begin(), std::min(text.size(), f.size()), f.begin());
  return f;
}

// Enciphers a copy of the field in place; desCryptBuffer must return 1 for success.
Field enciphered(Field f) {
  EXPECT_EQ(desCryptBuffer(f.data(), f.size(), "QTRVBLKZ", DesDir::Encipher), 1);
  return f;
}

// Deciphers the 32 bytes at offset `at` of a file image.
Field deciphered(const Bytes& file, std::size_t at) {
  Field f;
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), f.size(), f.begin());
  EXPECT_EQ(desCryptBuffer(f.data(), f.size(), "QTRVBLKZ", DesDir::Decipher), 1);
  return f;
}

// Appends exactly kRecord bytes: key field, '-', value field, line feed.
void appendRecord(Bytes& out, const Field& key, const Field& value) {
  out.insert(out.end(), key.begin(), key.end());
  out.push_back('-');
  out.insert(out.end(), value.begin(), value.end());
  out.push_back('\n');
}

// The marker is 32 stars, '-', 32 stars and a line feed, written without encipherment.
Bytes markerRecord() {
  Bytes out;
  Field stars;
  stars.fill('*');
  appendRecord(out, stars, stars);
  return out;
}

// A file written independently of the store's own writer.
Bytes fileOf(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  // A marker followed by one enciphered record per pair, in the order given, so tests can build
  // files the store's writer would never produce, such as duplicate keys.
  Bytes out = markerRecord();
  for (const auto& [k, v] : entries)
    appendRecord(out, enciphered(plainField(k)), enciphered(plainField(v)));
  return out;
}

// Each test works in its own folder named after the process and the test. The folder is removed
// before and after the test, so leftovers such as .bad or .tmp files come only from the test
// itself.
class PrefsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("nuvro-prefs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    store.dialogs = &dialogs;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path() const { return (dir / "NuvroAppPrefs.txt").string(); }

  Bytes readFile() const {
    std::ifstream in(path(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void writeFile(const Bytes& bytes) const {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Loads the file into a fresh store that reports to `dialogs`.
  PrefsStore reload() {
    PrefsStore s;
    s.dialogs = &dialogs;
    prefsLoad(s, path());
    return s;
  }

  fs::path dir;
  ScriptedDialogs dialogs;
  PrefsStore store;
};

// After the round trip, the 40-byte key is found only by its first 31 bytes, because a 32-byte
// field keeps room for a zero byte. A null value comes back as the Text "None". Integers come back
// from their decimal text.
TEST_F(PrefsFileTest, SaveAndReloadKeepsValuesAndCutsTo31Bytes) {
  const std::string key40(40, 'K');
  const std::string value40(40, 'v');
  prefsSetString(store, key40, value40);
  prefsSetString(store, "password0", "007");
  prefsSetString(store, "password1", "0123");
  prefsSetString(store, "empty", "");
  prefsSetString(store, "phone", "123456789012");
  prefsSetString(store, "note", "hello world");
  prefsSetString(store, "unset", nullptr);
  prefsSetInt(store, "port", 8881);
  prefsSetInt(store, "neg", -5);
  prefsSetString(store, "wasText", "abc");
  prefsSetInt(store, "wasText", -7);  // integer -7, written "-7", read back as text
  ASSERT_TRUE(prefsSave(store, path()));

  PrefsStore back = reload();
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_FALSE(prefsExists(back, key40));
  EXPECT_EQ(prefsStringOr(back, key40.substr(0, 31), ""), value40.substr(0, 31));
  EXPECT_EQ(prefsStringOr(back, "password0", ""), "007");
  EXPECT_EQ(prefsIntOr(back, "password0", -1), 7);
  EXPECT_EQ(prefsStringOr(back, "password1", ""), "0123");
  EXPECT_EQ(prefsStringOr(back, "empty", "x"), "");
  EXPECT_EQ(prefsIntOr(back, "empty", -1), 0);
  EXPECT_EQ(back.entries.at("phone").kind, PrefsKind::Text);
  EXPECT_EQ(prefsStringOr(back, "phone", ""), "123456789012");
  EXPECT_EQ(prefsStringOr(back, "note", ""), "hello world");
  EXPECT_EQ(back.entries.at("unset").kind, PrefsKind::Text);
  EXPECT_EQ(prefsStringOr(back, "unset", ""), "None");
  EXPECT_EQ(prefsIntOr(back, "port", 0), 8881);
  EXPECT_EQ(prefsIntOr(back, "neg", 0), -5);
  EXPECT_EQ(prefsIntOr(back, "wasText", 0), -7);
  EXPECT_EQ(back.entries.size(), store.entries.size());

  // Saving what was loaded gives the same file again.
  const Bytes first = readFile();
  ASSERT_TRUE(prefsSave(back, path()));
  EXPECT_EQ(readFile(), first);
}

TEST_F(PrefsFileTest, SavedFileHasTheExactRecordLayout) {
  // Byte-wise key order: upper case before lower case, bytes above 0x7F last.
  prefsSetString(store, "zeta", "abc");
  prefsSetString(store, "\xE9t\xE9", "x");
  prefsSetString(store, "Zeta", "007");
  prefsSetInt(store, "alpha", 12);
  prefsSetString(store, "none", nullptr);
  prefsSetString(store, std::string(40, 'L'), std::string(40, 'w'));
  ASSERT_TRUE(prefsSave(store, path()));

  const std::pair<std::string, std::string> expected[] = {
      {std::string(31, 'L'), std::string(31, 'w')},
      {"Zeta", "007"},
      {"alpha", "12"},
      {"none", "None"},
      {"zeta", "abc"},
      {"\xE9t\xE9", "x"},
  };
  const Bytes file = readFile();
  // One marker plus six entries: 7 × 66 = 462 bytes.
  ASSERT_EQ(file.size(), kRecord * (std::size(expected) + 1));
  EXPECT_EQ(Bytes(file.begin(), file.begin() + kRecord), markerRecord());
  for (std::size_t r = 0; r < std::size(expected); ++r) {
    const std::size_t at = kRecord * (r + 1);
    SCOPED_TRACE("record " + std::to_string(r + 1));
    // In each record the separator sits at offset 32 and the line feed at 65.
    EXPECT_EQ(file[at + 32], '-');
    EXPECT_EQ(file[at + 65], '\n');
    EXPECT_EQ(deciphered(file, at), plainField(expected[r].first));
    EXPECT_EQ(deciphered(file, at + 33), plainField(expected[r].second));
  }
}

TEST_F(PrefsFileTest, EqualPlainBlocksGiveEqualCipherBlocks) {
  // ECB, each field on its own: the zero padding of short fields enciphers
  // alike everywhere, and a key field equals a value field of the same text.
  prefsSetString(store, "a", "a");
  prefsSetString(store, "b", "longer than eight");
  ASSERT_TRUE(prefsSave(store, path()));
  const Bytes file = readFile();
  ASSERT_EQ(file.size(), 3 * kRecord);
  auto block = [&](std::size_t at) { return Bytes(file.begin() + at, file.begin() + at + 8); };
  const std::size_t a = kRecord, b = 2 * kRecord;
  // Key "a" and value "a" give the same 32 cipher bytes, because both fields are enciphered alike.
  EXPECT_EQ(Bytes(file.begin() + a, file.begin() + a + 32),
            Bytes(file.begin() + a + 33, file.begin() + a + 65));
  const Bytes zeros = block(a + 8);
  // Zero blocks: bytes 8–31 of the one-byte key and value "a", bytes 8–31 of key "b", and bytes
  // 24–31 of the 17-byte value, which fills only blocks 0 to 2.
  for (std::size_t at : {a + 16, a + 24, b + 8, b + 16, b + 24, b + 33 + 24})
    EXPECT_EQ(block(at), zeros);
  EXPECT_NE(block(a), block(b));
  EXPECT_NE(block(b + 33 + 16), zeros);  // "eight" ends in the third block
  EXPECT_NE(block(a), zeros);
}

TEST_F(PrefsFileTest, LaterDuplicateKeyWins) {
  // The second "k" record replaces the first. "0042" stays as text yet reads as 42.
  writeFile(fileOf({{"k", "first"}, {"other", "1"}, {"k", "0042"}}));
  prefsLoad(store, path());
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_EQ(store.entries.size(), 2u);
  EXPECT_EQ(prefsStringOr(store, "k", ""), "0042");
  EXPECT_EQ(prefsIntOr(store, "k", 0), 42);
}

TEST_F(PrefsFileTest, KeyFieldWithoutZeroByteEndsAtTheField) {
  // A key field of 32 'K' bytes has no zero, so the key is all 32 bytes. It sorts first because
  // 'K' (0x4B) comes before 'n'.
  writeFile(fileOf({{std::string(32, 'K'), std::string(32, '7')}, {"next", "v"}}));
  prefsLoad(store, path());
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_FALSE(store.damaged) << "full fields of text are no damage";
  ASSERT_EQ(store.entries.size(), 2u);
  EXPECT_EQ(store.entries.begin()->first, std::string(32, 'K'));
  EXPECT_EQ(store.entries.begin()->second.textValue, std::string(32, '7'));
  EXPECT_EQ(store.entries.begin()->second.kind, PrefsKind::Text);  // too big for 32 bits
}

// Whole records that do not begin with the marker: what an older version
// wrote (its entries under another key, or this format's without the marker).
TEST_F(PrefsFileTest, FileOfAnOlderFormatIsDroppedWithTheFormatMessage) {
  // The first image is this format with its marker record cut off. The second is written under
  // another cipher key, with a correct layout.
  Bytes noMarker = fileOf({{"username0", "ann"}, {"password0", "pw"}});
  noMarker.erase(noMarker.begin(), noMarker.begin() + kRecord);
  Bytes otherKey;
  for (const char* text : {"username0", "ann", "password0", "pw"}) {
    Bytes field(32, 0);
    std::copy_n(text, std::strlen(text), field.begin());
    ASSERT_TRUE(desCryptBuffer(field.data(), field.size(), "OLDERKEY", DesDir::Encipher));
    otherKey.insert(otherKey.end(), field.begin(), field.end());
    // After each key field the size modulo 66 is 32, giving '-'; after each value it is 65, giving
    // a line feed. For example, the second key ends at byte 98, and 98 % 66 = 32.
    otherKey.push_back(otherKey.size() % kRecord == 32 ? '-' : '\n');
  }

  for (const Bytes& file : {noMarker, otherKey}) {
    dialogs.shown.clear();
    writeFile(file);
    PrefsStore s = reload();
    EXPECT_TRUE(s.entries.empty());
    EXPECT_TRUE(s.olderFormat);
    EXPECT_FALSE(s.damaged) << "an older format is no damage";
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{kFormatUpdated});
  }
}

struct TruncateCase {
  // Byte count of the full file kept.
  std::size_t keep;     // bytes of the file kept
  // Entries expected to load.
  std::size_t entries;  // entries loaded
  // Message expected, or null when none.
  const char* message;  // shown, or null
};

// The third entry starts at 3 × 66 = 198, just after the marker and two entries. A cut inside a
// key field gives kReadName. A cut after the whole key but before the value ends gives
// kReadSetting. A missing final line feed alone gives nothing. For example, keeping last + 31
// leaves 31 of 32 key bytes, so kReadName.
TEST_F(PrefsFileTest, TruncatedLastRecordIsSkippedAndReported) {
  const Bytes full = fileOf({{"one", "1"}, {"two", "2"}, {"three", "3"}});
  const std::size_t last = 3 * kRecord;
  const TruncateCase cases[] = {
      {full.size(), 3, nullptr},      // whole
      {full.size() - 1, 3, nullptr},  // no final line feed
      {last, 2, nullptr},             // ends on a record boundary
      {last + 1, 2, kReadName},       // one byte of a key
      {last + 31, 2, kReadName},      // key one byte short
      {last + 32, 2, kReadSetting},   // key, no separator
      {last + 33, 2, kReadSetting},   // key and separator
      {last + 64, 2, kReadSetting},   // value one byte short
      {0, 0, kEmptyFile},             // empty file
      {20, 0, kReadName},             // inside the marker's first field
      {40, 0, kReadSetting},          // inside the marker's second field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("kept " + std::to_string(c.keep));
    dialogs.shown.clear();
    writeFile(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.keep)));
    PrefsStore s = reload();
    EXPECT_EQ(s.entries.size(), c.entries);
    // "two" is checked only where at least two entries loaded.
    if (c.entries >= 2) {
      EXPECT_EQ(prefsIntOr(s, "two", 0), 2);
    }
    std::vector<std::string> want;
    if (c.message) want.push_back(c.message);
    EXPECT_EQ(dialogs.messages(), want);
  }
}

TEST_F(PrefsFileTest, MissingOrEmptyFileLeavesTheStoreAsItIs) {
  prefsSetString(store, "kept", "yes");
  prefsLoad(store, path());
  // A missing file and a directory both load nothing and say nothing.
  prefsLoad(store, dir.string());  // a directory reads as nothing
  EXPECT_TRUE(dialogs.messages().empty()) << "no file is no damage";
  // An empty file keeps what the store held, but it is reported and marks the store damaged.
  writeFile({});
  prefsLoad(store, path());
  EXPECT_EQ(store.entries.size(), 1u);
  EXPECT_EQ(prefsStringOr(store, "kept", ""), "yes");
  // An empty file is what a writer that died after truncating leaves.
  EXPECT_EQ(dialogs.messages(), std::vector<std::string>{kEmptyFile});
  EXPECT_TRUE(store.damaged);
}

TEST_F(PrefsFileTest, LoadAddsToWhatTheStoreHolds) {
  // Loading merges: the file's "both" overwrites the one in memory, and memory-only keys stay,
  // giving three entries.
  writeFile(fileOf({{"fromFile", "1"}, {"both", "file"}}));
  prefsSetString(store, "both", "memory");
  prefsSetString(store, "onlyMemory", "m");
  prefsLoad(store, path());
  EXPECT_EQ(store.entries.size(), 3u);
  EXPECT_EQ(prefsStringOr(store, "both", ""), "file");
}

TEST_F(PrefsFileTest, FrozenStoreWritesNothing) {
  prefsSetString(store, "k", "before");
  ASSERT_TRUE(prefsSave(store, path()));
  const Bytes before = readFile();
  prefsSetString(store, "k", "after");
  // A frozen store refuses every save, returning false and writing neither the usual file nor
  // another path, without a message.
  store.saveFrozen = true;
  EXPECT_FALSE(prefsSave(store, path()));
  EXPECT_EQ(readFile(), before);
  EXPECT_FALSE(prefsSave(store, (dir / "other.txt").string()));
  EXPECT_FALSE(fs::exists(dir / "other.txt"));
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(PrefsFileTest, FailedSaveReportsAndKeepsThePreviousFile) {
  prefsSetString(store, "k", "before");
  ASSERT_TRUE(prefsSave(store, path()));
  const Bytes before = readFile();
  prefsSetString(store, "k", "after");

  // The temporary file beside the target cannot be created.
  fs::create_directory(path() + ".tmp");
  EXPECT_FALSE(prefsSave(store, path()));
  EXPECT_EQ(readFile(), before);
  fs::remove(path() + ".tmp");

  // The target cannot be replaced, or its folder does not exist.
  const fs::path asDir = dir / "isAFolder";
  fs::create_directory(asDir);
  EXPECT_FALSE(prefsSave(store, asDir.string()));
  EXPECT_TRUE(fs::is_directory(asDir));
  EXPECT_FALSE(fs::exists(asDir.string() + ".tmp"));
  EXPECT_FALSE(prefsSave(store, (dir / "no" / "such" / "NuvroAppPrefs.txt").string()));

  // Each says which file and why, after the usual text.
  const std::vector<std::string> why = {
      path() + ": Is a directory", asDir.string() + ": Is a directory",
      (dir / "no" / "such" / "NuvroAppPrefs.txt").string() + ": No such file or directory"};
  ASSERT_EQ(dialogs.messages().size(), why.size());
  for (std::size_t i = 0; i < why.size(); ++i)
    EXPECT_EQ(dialogs.messages()[i], std::string(kCreateFailed) + "\n" + why[i]);
  EXPECT_EQ(prefsStringOr(store, "k", ""), "after");
  EXPECT_TRUE(prefsUnsaved(store)) << "the change is still to be saved";

  // A retry that fails the same way is not shown again; a good save ends it.
  EXPECT_FALSE(prefsSave(store, (dir / "no" / "such" / "NuvroAppPrefs.txt").string()));
  EXPECT_EQ(dialogs.messages().size(), why.size());
  ASSERT_TRUE(prefsSave(store, path()));
  EXPECT_FALSE(prefsUnsaved(store));
  EXPECT_FALSE(prefsSave(store, (dir / "no" / "such" / "NuvroAppPrefs.txt").string()));
  EXPECT_EQ(dialogs.messages().size(), why.size() + 1);
}

TEST_F(PrefsFileTest, ALongTextIsCutBetweenCharacters) {
  std::string japanese;
  // 22 three-byte characters make 66 bytes. A 31-byte cut would leave 10 whole characters and one
  // byte of the 11th, so the save drops back to 30 bytes.
  for (int i = 0; i < 22; ++i) japanese += "\xE6\x97\xA5";  // 66 bytes
  prefsSetString(store, "username0", japanese);
  ASSERT_TRUE(prefsSave(store, path()));
  PrefsStore back = reload();
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(prefsStringOr(back, "username0", ""), japanese.substr(0, 30))
      << "ten whole characters, not ten and a third";
}

TEST_F(PrefsFileTest, OnlyRealChangesMakeTheStoreUnsaved) {
  prefsSetString(store, "name", "ann");
  prefsSetInt(store, "count", 3);
  EXPECT_TRUE(prefsUnsaved(store));
  ASSERT_TRUE(prefsSave(store, path()));
  EXPECT_FALSE(prefsUnsaved(store));

  prefsSetString(store, "name", "ann");  // the same value again
  prefsSetInt(store, "count", 3);
  EXPECT_FALSE(prefsUnsaved(store));
  // The digits "3" match the stored integer 3, so nothing changes. "03" would save different text,
  // so it does.
  prefsSetString(store, "count", "3");  // the same number given as its digits
  EXPECT_FALSE(prefsUnsaved(store));
  prefsSetString(store, "count", "03");
  EXPECT_TRUE(prefsUnsaved(store)) << "the text it was given as is what gets saved";
  ASSERT_TRUE(prefsSave(store, path()));
  // Setting null on an existing value counts as a change.
  prefsSetString(store, "name", nullptr);
  EXPECT_TRUE(prefsUnsaved(store));

  // A store just loaded from a file has nothing unsaved.
  PrefsStore loaded;
  prefsLoad(loaded, path());
  EXPECT_FALSE(prefsUnsaved(loaded)) << "what was read is what the file holds";
}

TEST_F(PrefsFileTest, SaveLeavesOnlyTheTargetBehind) {
  prefsSetString(store, "k", "v");
  ASSERT_TRUE(prefsSave(store, path()));
  // Two saves in a row leave only the target: no .tmp and no copy of the previous file.
  ASSERT_TRUE(prefsSave(store, path()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"NuvroAppPrefs.txt"});
}

TEST_F(PrefsFileTest, SavedFileIsReadableByItsOwnerOnly) {
  prefsSetString(store, "password0", "secret");
  ASSERT_TRUE(prefsSave(store, path()));
  // Only owner read and write remain among the permission bits, since the file holds passwords.
  EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// --- Damaged files -----------------------------------------------------------

std::string keptText(const fs::path& kept) {
  return "The damaged preferences file was kept as " + kept.string() + ".";
}

std::string skippedText(int n) {
  // Singular and plural wording for the count of skipped settings.
  return "The preferences file is damaged: " + std::to_string(n) +
         (n == 1 ? " setting could not be read and was left out."
                 : " settings could not be read and were left out.");
}

// Entries of a small but real file, in key order; the damage cases below
// name which of them must survive.
const std::pair<std::string_view, std::string_view> kEntries[] = {
    {"computernameb", "server1"},
    {"numberofusers", "1"},
    {"password0", "secret"},
    {"username0", "ann"},
};

// Marker plus the four entries, 5 × 66 = 330 bytes.
Bytes entriesFile() { return fileOf({kEntries[0], kEntries[1], kEntries[2], kEntries[3]}); }

// Changes one cipher byte of the file: `field` 0 is the key, 1 the value, of
// entry record `entry` (0 is the first after the marker).
void flip(Bytes& file, std::size_t entry, int field, std::size_t byte) {
  // Entry e's record starts at 66 × (e + 1), and the value field is 33 bytes further. For example,
  // flip(2, 0, 0) changes byte 198. XOR with 0x5A always changes the byte.
  file[kRecord * (entry + 1) + (field == 0 ? 0 : 33) + byte] ^= 0x5A;
}

Bytes flipped(std::size_t entry, int field, std::size_t byte) {
  Bytes file = entriesFile();
  flip(file, entry, field, byte);
  return file;
}

struct DamageCase {
  std::string name;
  Bytes file;
  // Positions in kEntries of the entries that must still load.
  std::vector<std::size_t> survivors;  // indices into kEntries that must load
  // Messages expected during the load, in order.
  std::vector<std::string> loadMessages;
};

std::vector<DamageCase> damageCases() {
  std::vector<DamageCase> cases;
  // The marker with bytes changed is damage, not an older format: the
  // entries after it are sound and load.
  Bytes firstByte = entriesFile();
  // A changed marker is damage rather than an older format, so the four entries after it still
  // load.
  firstByte[0] ^= 0x01;
  cases.push_back({"first byte changed", firstByte, {0, 1, 2, 3}, {}});
  Bytes marker = entriesFile();
  // Bytes 40–47 lie in the marker's second field.
  std::fill_n(marker.begin() + 40, 8, '#');
  cases.push_back({"marker block changed", marker, {0, 1, 2, 3}, {}});
  // 1914 bytes make 29 whole records of noise. The fixed seed makes them the same on every run,
  // and none of them may load.
  Bytes noise(1914);
  std::mt19937 rng(11);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  cases.push_back({"random bytes", noise, {}, {kUnreadable}});
  cases.push_back(
      {"one random record", Bytes(noise.begin(), noise.begin() + kRecord), {}, {kUnreadable}});
  cases.push_back({"empty file", {}, {}, {kEmptyFile}});
  // Cut short inside the marker, and inside an entry before the last.
  for (const std::size_t keep : {std::size_t{1}, std::size_t{20}, std::size_t{40}}) {
    Bytes file = entriesFile();
    file.resize(keep);
    cases.push_back(
        {"cut to " + std::to_string(keep), file, {}, {keep < 32 ? kReadName : kReadSetting}});
  }
  Bytes markerOnly = entriesFile();
  // Only the marker's line feed is missing: no entries and no message, though the store still
  // counts as damaged.
  markerOnly.resize(kRecord - 1);
  cases.push_back({"cut to the marker without its line end", markerOnly, {}, {}});
  Bytes midEntry = entriesFile();
  // 2 × 66 + 50 = 182 bytes: the second entry starts at 132, and 50 bytes in is past its key and
  // separator, so kReadSetting and only entry 0 loads.
  midEntry.resize(2 * kRecord + 50);
  cases.push_back({"cut inside the second entry", midEntry, {0}, {kReadSetting}});
  // A changed byte garbles its 8-byte block. In the zero padding after the
  // text that always shows; in the text only when the noise is no text (it
  // may pass as bytes from 0x80 up), as it is for the bytes chosen here.
  cases.push_back({"key text garbled", flipped(2, 0, 0), {0, 1, 3}, {skippedText(1)}});
  // "computernameb" is 13 bytes, so byte 30 falls in the all-zero block 24–31.
  cases.push_back({"key padding garbled", flipped(0, 0, 30), {1, 2, 3}, {skippedText(1)}});
  cases.push_back({"value text garbled", flipped(3, 1, 0), {0, 1, 2}, {skippedText(1)}});
  // Value "1" leaves bytes 8 onward as padding, and byte 17 lies in that padding.
  cases.push_back({"value padding garbled", flipped(1, 1, 17), {0, 2, 3}, {skippedText(1)}});
  Bytes two = flipped(0, 1, 0);
  flip(two, 3, 0, 0);
  cases.push_back({"two entries garbled", two, {1, 2}, {skippedText(2)}});
  // Cut anywhere in the last record: it is lost only when a field is cut.
  for (std::size_t cut = 1; cut < kRecord; ++cut) {
    Bytes file = entriesFile();
    file.resize(file.size() - cut);
    std::vector<std::size_t> survivors = {0, 1, 2};
    std::vector<std::string> messages;
    if (cut == 1) {
      survivors.push_back(3);  // only its line feed is missing
    } else {
      messages.push_back(cut <= 34 ? kReadSetting : kReadName);
    }
    cases.push_back({"cut by " + std::to_string(cut), file, survivors, messages});
  }
  return cases;
}

class PrefsDamageTest : public PrefsFileTest {
 protected:
  // Absolute path of the n-th kept copy: ".bad" for 0, ".bad.N" after that.
  fs::path bad(int n = 0) const {
    fs::path p = fs::absolute(path());
    p += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    return p;
  }
  Bytes readAt(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Clears the folder between cases, so each case's .bad starts absent.
  void emptyDir() const {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  }
};

TEST_F(PrefsDamageTest, DamagedFileIsKeptWithItsBytesAndTheSoundEntriesLoad) {
  // For each case, the load reports as expected and keeps the sound entries. The first save copies
  // the damaged bytes to .bad and says so. The second save copies nothing more, and the new file
  // reloads as sound.
  for (const DamageCase& c : damageCases()) {
    SCOPED_TRACE(c.name);
    emptyDir();
    dialogs.shown.clear();
    writeFile(c.file);

    PrefsStore s = reload();
    EXPECT_TRUE(s.damaged);
    EXPECT_EQ(dialogs.messages(), c.loadMessages);
    EXPECT_EQ(s.entries.size(), c.survivors.size());
    for (std::size_t i : c.survivors)
      EXPECT_EQ(prefsStringOr(s, kEntries[i].first, "?"), kEntries[i].second) << kEntries[i].first;
    EXPECT_FALSE(fs::exists(bad())) << "nothing is kept before a save";

    // The first save keeps the damaged original beside the new file, and
    // says where.
    dialogs.shown.clear();
    // Gives the save a value that the reload at the end can check.
    prefsSetString(s, "username0", "ann");
    ASSERT_TRUE(prefsSave(s, path()));
    EXPECT_EQ(readAt(bad()), c.file);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{keptText(bad())});
    EXPECT_EQ(s.damagedKeptAs, bad().string());

    // Later saves have nothing more to keep.
    dialogs.shown.clear();
    ASSERT_TRUE(prefsSave(s, path()));
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_FALSE(fs::exists(bad(1)));
    EXPECT_EQ(readAt(bad()), c.file);
    PrefsStore again = reload();
    EXPECT_FALSE(again.damaged);
    EXPECT_EQ(prefsStringOr(again, "username0", ""), "ann");
  }
}

TEST_F(PrefsDamageTest, EveryChangeInTheZeroPaddingOfAFieldIsCaught) {
  // The blocks of zeros only: every key has 9 to 13 bytes, every value up to 7.
  for (std::size_t e = 0; e < std::size(kEntries); ++e) {
    for (int field = 0; field < 2; ++field) {
      for (std::size_t b = field == 0 ? 16 : 8; b < 32; ++b) {
        PrefsStore s;
        prefsLoadFromBytes(s, flipped(e, field, b));
        EXPECT_TRUE(s.damaged) << "entry " << e << " field " << field << " byte " << b;
        EXPECT_EQ(s.entries.size(), std::size(kEntries) - 1);
      }
    }
  }
}

TEST_F(PrefsDamageTest, SkippedEntriesAreCounted) {
  PrefsStore s;
  prefsLoadFromBytes(s, flipped(1, 1, 0));
  EXPECT_TRUE(s.damaged);
  // skippedRecords counts per load and is reset by each load: 1 for the garbled value, 1 for the
  // cut last record, then 0 and not damaged for a sound file.
  EXPECT_EQ(s.skippedRecords, 1u);
  Bytes cut = entriesFile();
  cut.resize(cut.size() - 10);
  prefsLoadFromBytes(s, cut);
  EXPECT_EQ(s.skippedRecords, 1u) << "the record cut short";
  prefsLoadFromBytes(s, entriesFile());
  EXPECT_FALSE(s.damaged) << "each load reports on its own file";
  EXPECT_EQ(s.skippedRecords, 0u);
}

TEST_F(PrefsDamageTest, WrongSeparatorOrLineEndIsKeptButItsEntryLoads) {
  // A space in place of the first entry's separator, the second entry's line feed, or the marker's
  // separator. Every entry still loads and nothing is shown, but the file counts as damaged, so
  // the save keeps it.
  for (std::size_t at : {kRecord + 32, 2 * kRecord + 65, std::size_t{32}}) {
    SCOPED_TRACE(at);
    emptyDir();
    dialogs.shown.clear();
    Bytes file = entriesFile();
    file[at] = ' ';
    writeFile(file);
    PrefsStore s = reload();
    EXPECT_TRUE(s.damaged);
    EXPECT_EQ(s.entries.size(), std::size(kEntries));
    EXPECT_TRUE(dialogs.messages().empty());
    ASSERT_TRUE(prefsSave(s, path()));
    EXPECT_EQ(readAt(bad()), file);
  }
}

TEST_F(PrefsDamageTest, LaterDamagedFilesGetTheNextFreeName) {
  const Bytes first = flipped(2, 1, 0);
  Bytes second = entriesFile();
  // 100 bytes end 34 bytes into the first entry, past its key and separator.
  second.resize(100);
  const Bytes third;
  int n = 0;
  // Three damaged files saved over in turn are kept as .bad, .bad.1 and .bad.2. The empty third
  // file is kept too.
  for (const Bytes& file : {first, second, third}) {
    writeFile(file);
    PrefsStore s = reload();
    dialogs.shown.clear();
    ASSERT_TRUE(prefsSave(s, path()));
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{keptText(bad(n))});
    ++n;
  }
  EXPECT_EQ(readAt(bad(0)), first);
  EXPECT_EQ(readAt(bad(1)), second);
  EXPECT_TRUE(fs::exists(bad(2)));
  EXPECT_EQ(readAt(bad(2)), third);
  EXPECT_FALSE(fs::exists(bad(3)));

  // A name taken by something else than a file is passed over too.
  fs::create_directory(bad(3));
  writeFile(first);
  PrefsStore s = reload();
  ASSERT_TRUE(prefsSave(s, path()));
  EXPECT_EQ(readAt(bad(4)), first);
}

TEST_F(PrefsDamageTest, DamagedFileIsKeptOnlyWhenItIsReplaced) {
  const Bytes damaged = flipped(0, 1, 0);
  writeFile(damaged);
  PrefsStore s = reload();
  ASSERT_TRUE(s.damaged);

  // A save elsewhere does not touch it, and one that fails does not either.
  ASSERT_TRUE(prefsSave(s, (dir / "copy.txt").string()));
  fs::create_directory(path() + ".tmp");
  EXPECT_FALSE(prefsSave(s, path()));
  fs::remove(path() + ".tmp");
  EXPECT_FALSE(fs::exists(bad()));
  EXPECT_EQ(readFile(), damaged);

  // The first save that replaces it keeps it.
  dialogs.shown.clear();
  ASSERT_TRUE(prefsSave(s, path()));
  EXPECT_EQ(readAt(bad()), damaged);
  EXPECT_EQ(dialogs.messages(), std::vector<std::string>{keptText(bad())});
  // Once kept, the store no longer records a damaged file to keep.
  EXPECT_TRUE(s.damagedFile.empty());
}

TEST_F(PrefsDamageTest, DamagedFileLoadedByARelativeNameIsKeptBesideIt) {
  const Bytes damaged = flipped(3, 0, 0);
  writeFile(damaged);
  const fs::path before = fs::current_path();
  // Loads by a relative name from inside the folder, then returns to the previous directory before
  // saving. The .bad copy must still land in the folder.
  fs::current_path(dir);
  PrefsStore s;
  s.dialogs = &dialogs;
  prefsLoad(s, "NuvroAppPrefs.txt");
  fs::current_path(before);  // the save comes from elsewhere
  ASSERT_TRUE(prefsSave(s, path()));
  EXPECT_EQ(readAt(bad()), damaged);
}

TEST_F(PrefsDamageTest, KeptAtOnceWhenAskedAndNotAgainForTheSameFile) {
  const Bytes damaged = flipped(2, 0, 0);
  writeFile(damaged);
  // Two runs that each load the file and stop before saving over it.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    PrefsStore s = reload();
    dialogs.shown.clear();
    EXPECT_TRUE(prefsKeepDamaged(s));
    EXPECT_EQ(readAt(bad()), damaged);
    EXPECT_FALSE(fs::exists(bad(1))) << "the same file is not kept twice";
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{keptText(bad())});
    EXPECT_EQ(readFile(), damaged) << "keeping does not replace it";
    if (run == 1) {
      // The save that replaces it has nothing left to keep.
      dialogs.shown.clear();
      // With the file already kept, keeping again and then saving show nothing, and the saved file
      // loads as sound.
      EXPECT_TRUE(prefsKeepDamaged(s));
      ASSERT_TRUE(prefsSave(s, path()));
      EXPECT_TRUE(dialogs.messages().empty());
      EXPECT_FALSE(reload().damaged);
    }
  }
  // A sound file has nothing to keep.
  PrefsStore sound = reload();
  dialogs.shown.clear();
  // For a sound file, keeping succeeds and does nothing.
  EXPECT_TRUE(prefsKeepDamaged(sound));
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_FALSE(fs::exists(bad(1)));
}

TEST_F(PrefsDamageTest, AFileOfTheOlderFormatIsKeptUnderItsOwnName) {
  Bytes older = entriesFile();
  // The older format is kept as ".old", with its own message, and never as .bad. The saved file
  // then loads as the current format.
  older.erase(older.begin(), older.begin() + kRecord);
  writeFile(older);
  PrefsStore s = reload();
  ASSERT_TRUE(s.olderFormat);
  dialogs.shown.clear();
  ASSERT_TRUE(prefsSave(s, path()));
  const fs::path kept = fs::absolute(path() + ".old");
  EXPECT_EQ(readAt(kept), older);
  EXPECT_FALSE(fs::exists(bad()));
  EXPECT_EQ(dialogs.messages(),
            std::vector<std::string>{"The preferences file of the earlier format was kept as " +
                                     kept.string() + "."});
  EXPECT_FALSE(reload().olderFormat);
}

TEST_F(PrefsDamageTest, AFolderInPlaceOfTheFileIsNotDamage) {
  PrefsStore s;
  // A folder in place of the file loads nothing, is no damage and leaves nothing to keep.
  prefsLoad(s, dir.string());
  EXPECT_FALSE(s.damaged);
  EXPECT_TRUE(s.damagedFile.empty());
}

// Texts a saved file holds: printable ASCII, bytes from 0x80 up (Latin-1 or
// UTF-8 names), digits, and any length, cut to 31 bytes by the save.
TEST_F(PrefsDamageTest, SavedFilesAreNeverReportedDamaged) {
  prefsSetString(store, "password0", std::string(31, 'p'));
  prefsSetString(store, std::string(31, 'k'), std::string(31, '9'));
  prefsSetString(store, std::string(45, 'L'), std::string(45, 'v'));
  prefsSetString(store, "digits", "0000000000000000000000000000042");
  prefsSetString(store, "007", "007");
  prefsSetString(store, "empty", "");
  // An empty key and a null value must also survive the round trip without being reported.
  prefsSetString(store, "", "empty key");
  prefsSetString(store, "latin1", "\xE9t\xE9 \xFF\xA0\x80");
  prefsSetString(store, "utf8", "p\xC3\xA4ss w\xC3\xB6rd");
  prefsSetString(store, "unset", nullptr);
  prefsSetInt(store, "neg", -2147483647 - 1);
  prefsSetInt(store, "port", 8881);
  std::string printable;
  // The 95 printable ASCII characters from 0x20 to 0x7E are split into 31-byte values under keys
  // ascii0, ascii31, ascii62 and ascii93, the last holding 2 characters.
  for (int c = 0x20; c < 0x7F; ++c) printable.push_back(static_cast<char>(c));
  for (std::size_t i = 0; i < printable.size(); i += 31)
    prefsSetString(store, "ascii" + std::to_string(i), printable.substr(i, 31));

  ASSERT_TRUE(prefsSave(store, path()));
  PrefsStore back = reload();
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(back.skippedRecords, 0u);
  EXPECT_TRUE(back.damagedFile.empty());
  EXPECT_EQ(back.entries.size(), store.entries.size());
  ASSERT_TRUE(prefsSave(back, path()));
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_FALSE(fs::exists(bad()));

  // And stores of random clean texts of every length, as file images.
  std::mt19937 rng(5);
  // Texts of 0 to 39 bytes from 0x20 to 0xFE, with 0x7F replaced by 0xFF, so no control bytes
  // occur.
  auto randomText = [&rng] {
    std::string t(rng() % 40, ' ');
    for (char& c : t) {
      const unsigned b = 0x20 + rng() % 0xDF;  // 0x20 to 0xFE, then 0x7F moved to 0xFF
      c = static_cast<char>(b == 0x7F ? 0xFF : b);
    }
    return t;
  };
  // 300 stores of 8 random pairs each go through the byte image without any damage. Random keys
  // that collide collapse alike in both stores, so comparing sizes stays valid.
  for (int i = 0; i < 300; ++i) {
    PrefsStore r;
    for (int j = 0; j < 8; ++j) prefsSetString(r, randomText(), randomText());
    PrefsStore loaded;
    loaded.dialogs = &dialogs;
    prefsLoadFromBytes(loaded, prefsSaveToBytes(r));
    ASSERT_FALSE(loaded.damaged) << "store " << i;
    ASSERT_EQ(loaded.entries.size(), r.entries.size()) << "store " << i;
  }
  EXPECT_TRUE(dialogs.messages().empty());
}

// --- Interrupted saves -------------------------------------------------------

TEST_F(PrefsFileTest, SaveWritesANewFileAndSwapsItIn) {
  prefsSetString(store, "k", "old");
  ASSERT_TRUE(prefsSave(store, path()));
  const Bytes before = readFile();
  // Another name for the old file, as a reader that has it open sees it: a
  // save that wrote into the file itself would change it under the reader.
  const fs::path reader = dir / "reader";
  // A hard link keeps a second name for the old file's data, so writing into that file in place
  // would show through the link.
  fs::create_hard_link(path(), reader);
  for (int i = 0; i < 20; ++i) prefsSetString(store, "key" + std::to_string(i), "new");
  ASSERT_TRUE(prefsSave(store, path()));
  std::ifstream in(reader, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before);
  // Marker, "k" and key0 to key19 make 22 records.
  EXPECT_EQ(readFile().size(), kRecord * 22);
}

TEST_F(PrefsFileTest, SaveThatRunsOutOfRoomKeepsThePreviousFile) {
  prefsSetString(store, "k", "before");
  ASSERT_TRUE(prefsSave(store, path()));
  const Bytes before = readFile();
  for (int i = 0; i < 50; ++i) prefsSetString(store, "key" + std::to_string(i), "after");

  // Files may not grow past 200 bytes: the write fails part-way, as on a
  // full disk. Nothing else is written meanwhile.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = prefsSave(store, path());
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(readFile(), before);
  // The failed save removes its partial .tmp and shows exactly one message with the system's
  // reason.
  EXPECT_FALSE(fs::exists(path() + ".tmp"));
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].rfind(std::string(kCreateFailed) + "\n", 0), 0u);
  EXPECT_NE(dialogs.messages()[0].find("File too large"), std::string::npos)
      << dialogs.messages()[0];
}

TEST_F(PrefsFileTest, HalfWrittenTemporaryFileOfACrashedSaveIsIgnored) {
  prefsSetString(store, "k", "v");
  ASSERT_TRUE(prefsSave(store, path()));
  const Bytes whole = readFile();
  {
    // 70 bytes of a good file, as a save interrupted partway through would leave in .tmp. The load
    // ignores it, and the next save replaces it without a message.
    std::ofstream half(path() + ".tmp", std::ios::binary);
    half.write(reinterpret_cast<const char*>(whole.data()), 70);
  }
  PrefsStore back = reload();
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(prefsStringOr(back, "k", ""), "v");
  ASSERT_TRUE(prefsSave(back, path()));
  EXPECT_EQ(readFile(), whole);
  EXPECT_FALSE(fs::exists(path() + ".tmp"));
  EXPECT_TRUE(dialogs.messages().empty());
}

}  // namespace
}  // namespace nuvro
