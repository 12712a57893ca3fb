#include "base/prefs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

constexpr const char* kFormatUpdated =
    "The preferences file format has been updated for this version of NuvroApp.  All old "
    "preferences like usernames and passwords will have to be re-entered.";
constexpr const char* kReadName = "Error reading name from prefs.";
constexpr const char* kReadSetting = "Error reading setting from prefs.";
constexpr const char* kCreateFailed = "Error creating prefs file for writing.";
constexpr std::size_t kRecord = 66;

// --- Values in memory --------------------------------------------------------

struct ClassifyCase {
  const char* given;
  PrefsKind kind;
  std::int32_t asInt;
  const char* asText;
};

TEST(PrefsValues, TextIsClassifiedAndReadBackAsGiven) {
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
    std::int32_t i = 99;
    std::string t = "old";
    EXPECT_EQ(s.entries.at("k").kind, c.kind) << '"' << c.given << '"';
    EXPECT_EQ(prefsGetInt(s, "k", i), c.asInt) << '"' << c.given << '"';
    EXPECT_EQ(i, c.asInt) << '"' << c.given << '"';
    EXPECT_EQ(prefsGetString(s, "k", t), c.asText) << '"' << c.given << '"';
    EXPECT_EQ(t, c.asText);
  }
}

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
  EXPECT_EQ(prefsIntOr(s, "k", 9), 0);
  EXPECT_EQ(s.entries.size(), 1u);
}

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

Field plainField(std::string_view text) {
  Field f{};
  std::copy_n(text.begin(), std::min(text.size(), f.size()), f.begin());
  return f;
}

Field enciphered(Field f) {
  EXPECT_EQ(desCryptBuffer(f.data(), f.size(), "QTRVBLKZ", DesDir::Encipher), 1);
  return f;
}

Field deciphered(const Bytes& file, std::size_t at) {
  Field f;
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), f.size(), f.begin());
  EXPECT_EQ(desCryptBuffer(f.data(), f.size(), "QTRVBLKZ", DesDir::Decipher), 1);
  return f;
}

void appendRecord(Bytes& out, const Field& key, const Field& value) {
  out.insert(out.end(), key.begin(), key.end());
  out.push_back('-');
  out.insert(out.end(), value.begin(), value.end());
  out.push_back('\n');
}

Bytes markerRecord() {
  Bytes out;
  Field stars;
  stars.fill('*');
  appendRecord(out, stars, stars);
  return out;
}

// A file written independently of the store's own writer.
Bytes fileOf(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  Bytes out = markerRecord();
  for (const auto& [k, v] : entries)
    appendRecord(out, enciphered(plainField(k)), enciphered(plainField(v)));
  return out;
}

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
  ASSERT_EQ(file.size(), kRecord * (std::size(expected) + 1));
  EXPECT_EQ(Bytes(file.begin(), file.begin() + kRecord), markerRecord());
  for (std::size_t r = 0; r < std::size(expected); ++r) {
    const std::size_t at = kRecord * (r + 1);
    SCOPED_TRACE("record " + std::to_string(r + 1));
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
  EXPECT_EQ(Bytes(file.begin() + a, file.begin() + a + 32),
            Bytes(file.begin() + a + 33, file.begin() + a + 65));
  const Bytes zeros = block(a + 8);
  for (std::size_t at : {a + 16, a + 24, b + 8, b + 16, b + 24, b + 33 + 24})
    EXPECT_EQ(block(at), zeros);
  EXPECT_NE(block(a), block(b));
  EXPECT_NE(block(b + 33 + 16), zeros);  // "eight" ends in the third block
  EXPECT_NE(block(a), zeros);
}

TEST_F(PrefsFileTest, LaterDuplicateKeyWins) {
  writeFile(fileOf({{"k", "first"}, {"other", "1"}, {"k", "0042"}}));
  prefsLoad(store, path());
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_EQ(store.entries.size(), 2u);
  EXPECT_EQ(prefsStringOr(store, "k", ""), "0042");
  EXPECT_EQ(prefsIntOr(store, "k", 0), 42);
}

TEST_F(PrefsFileTest, KeyFieldWithoutZeroByteEndsAtTheField) {
  writeFile(fileOf({{std::string(32, 'K'), std::string(32, '7')}, {"next", "v"}}));
  prefsLoad(store, path());
  EXPECT_TRUE(dialogs.messages().empty());
  ASSERT_EQ(store.entries.size(), 2u);
  EXPECT_EQ(store.entries.begin()->first, std::string(32, 'K'));
  EXPECT_EQ(store.entries.begin()->second.textValue, std::string(32, '7'));
  EXPECT_EQ(store.entries.begin()->second.kind, PrefsKind::Text);  // too big for 32 bits
}

TEST_F(PrefsFileTest, FileWithoutMarkerIsDroppedWithTheFormatMessage) {
  Bytes noMarker = fileOf({{"username0", "ann"}, {"password0", "pw"}});
  noMarker.erase(noMarker.begin(), noMarker.begin() + kRecord);
  Bytes halfMarker = fileOf({{"username0", "ann"}});
  halfMarker[40] = '#';
  Bytes garbage(5000);
  std::mt19937 rng(7);
  for (auto& b : garbage) b = static_cast<std::uint8_t>(rng());

  for (const Bytes& file : {noMarker, halfMarker, garbage}) {
    dialogs.shown.clear();
    writeFile(file);
    PrefsStore s = reload();
    EXPECT_TRUE(s.entries.empty());
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{kFormatUpdated});
  }
}

struct TruncateCase {
  std::size_t keep;     // bytes of the file kept
  std::size_t entries;  // entries loaded
  const char* message;  // shown, or null
};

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
      {0, 0, nullptr},                // empty file
      {20, 0, kReadName},             // inside the marker's first field
      {40, 0, kReadSetting},          // inside the marker's second field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("kept " + std::to_string(c.keep));
    dialogs.shown.clear();
    writeFile(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.keep)));
    PrefsStore s = reload();
    EXPECT_EQ(s.entries.size(), c.entries);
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
  writeFile({});
  prefsLoad(store, path());
  prefsLoad(store, dir.string());  // a directory reads as nothing
  EXPECT_EQ(store.entries.size(), 1u);
  EXPECT_EQ(prefsStringOr(store, "kept", ""), "yes");
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(PrefsFileTest, LoadAddsToWhatTheStoreHolds) {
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

  EXPECT_EQ(dialogs.messages(), std::vector<std::string>(3, kCreateFailed));
  EXPECT_EQ(prefsStringOr(store, "k", ""), "after");
}

TEST_F(PrefsFileTest, SaveLeavesOnlyTheTargetBehind) {
  prefsSetString(store, "k", "v");
  ASSERT_TRUE(prefsSave(store, path()));
  ASSERT_TRUE(prefsSave(store, path()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"NuvroAppPrefs.txt"});
}

TEST_F(PrefsFileTest, SavedFileIsReadableByItsOwnerOnly) {
  prefsSetString(store, "password0", "secret");
  ASSERT_TRUE(prefsSave(store, path()));
  EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace nuvro
