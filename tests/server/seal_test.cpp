// Sealed passwords and the service key file.
#include "server/seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "server/service_data.h"
#include "tests/server/daemon_fixture.h"

namespace nuvro::test {
namespace {

// Every byte of the key is `fill`, so keyOf(7) and keyOf(8) differ in all kServiceKeySize bytes.
ServiceKey keyOf(std::uint8_t fill) {
  std::array<std::uint8_t, kServiceKeySize> k{};
  k.fill(fill);
  return ServiceKey(k);
}

TEST(Seal, ASealedPasswordOpensOnlyWithItsKeyAndName) {
  const ServiceKey key = keyOf(7);
  const auto sealed = key.seal("correct horse", "ann");
  std::string plain;
  ASSERT_TRUE(key.open(sealed, "ann", plain));
  EXPECT_EQ(plain, "correct horse");

  EXPECT_FALSE(keyOf(8).open(sealed, "ann", plain)) << "another key";
  // A failed open must leave `plain` empty, not holding what an earlier successful open wrote
  // there.
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(key.open(sealed, "bob", plain)) << "moved to another account";
  EXPECT_FALSE(key.open(sealed, "Ann", plain)) << "the name as stored, exactly";
  // Flipping the low bit of each byte in turn, one copy at a time, checks that a one-bit change
  // anywhere in the sealed bytes makes open fail.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto damaged = sealed;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(key.open(damaged, "ann", plain)) << "byte " << i;
  }
  EXPECT_FALSE(key.open({sealed.data(), 20}, "ann", plain)) << "cut short";
  // A default-constructed ServiceKey holds no key and must refuse to open anything.
  EXPECT_FALSE(ServiceKey().open(sealed, "ann", plain)) << "no key at all";
}

TEST(Seal, EachSealHasItsOwnNonceAndHidesThePassword) {
  const ServiceKey key = keyOf(1);
  const auto a = key.seal("same password", "ann");
  const auto b = key.seal("same password", "ann");
  // Two seals of the same password under the same key and name differ, so equal stored values do
  // not show equal passwords.
  EXPECT_NE(a, b);
  const std::string bytes(a.begin(), a.end());
  EXPECT_EQ(bytes.find("same password"), std::string::npos);
  std::string plain;
  EXPECT_TRUE(key.open(b, "ann", plain));
  // An empty password still seals, and opens back to the empty string.
  const auto empty = key.seal("", "ann");
  EXPECT_TRUE(key.open(empty, "ann", plain));
  EXPECT_EQ(plain, "");
}

TEST(KeyFile, AMissingKeyIsMadeWithModeSixHundred) {
  TempDir dir;
  const std::string path = (dir.path() / "k").string();
  ::umask(022);
  ServiceKey key;
  bool created = false;
  std::string error;
  ASSERT_TRUE(serviceKeyLoad(path, true, key, created, error)) << error;
  EXPECT_TRUE(created);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Read back, the same key opens what it sealed.
  ServiceKey again;
  ASSERT_TRUE(serviceKeyLoad(path, true, again, created, error)) << error;
  EXPECT_FALSE(created);
  std::string plain;
  EXPECT_TRUE(again.open(key.seal("pw", "ann"), "ann", plain));
  // With its create flag false, a missing key file is an error, not a new key.
  EXPECT_FALSE(serviceKeyLoad((dir.path() / "absent").string(), false, again, created, error));
}

TEST(KeyFile, AKeyFileOfTheWrongSizeOrModeIsRefused) {
  TempDir dir;
  struct Case {
    std::size_t size;
    mode_t mode;
    const char* says;
  } cases[] = {
      {32, 0644, "has mode 0644"},  {32, 0640, "has mode 0640"},  {32, 0602, "has mode 0602"},
      {31, 0600, "holds 31 bytes"}, {33, 0600, "holds 33 bytes"}, {0, 0600, "holds 0 bytes"},
  };
  // Each case writes `size` bytes of 'k', then sets the mode; the load must fail, name the fault
  // in its error and leave the key invalid.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.says);
    const std::string path =
        (dir.path() / ("k" + std::to_string(k.size) + std::to_string(k.mode))).string();
    std::ofstream(path) << std::string(k.size, 'k');
    // The mode is set after the write, because the umask shapes the mode at creation.
    ASSERT_EQ(::chmod(path.c_str(), k.mode), 0);
    ServiceKey key;
    bool created = false;
    std::string error;
    EXPECT_FALSE(serviceKeyLoad(path, true, key, created, error));
    EXPECT_NE(error.find(k.says), std::string::npos) << error;
    EXPECT_FALSE(key.valid());
  }
  const std::string fine = (dir.path() / "fine").string();
  std::ofstream(fine) << std::string(32, 'k');
  // Mode 0400 is accepted, so the file need not be writable by its owner.
  ASSERT_EQ(::chmod(fine.c_str(), 0400), 0);
  ServiceKey key;
  bool created = false;
  std::string error;
  EXPECT_TRUE(serviceKeyLoad(fine, false, key, created, error))
      << "read-only for its owner is fine";
}

TEST(KeyFile, ALostKeyIsNotReplacedWhileAccountsNeedIt) {
  TempDir dir;
  ServerOptions o;
  o.dataDir = (dir.path() / "data").string();
  {
    ServiceData d;
    std::string error;
    ASSERT_TRUE(serviceDataOpen(o, 1000, d, error)) << error;
    EXPECT_TRUE(d.keyCreated);
    AccountRecord a;
    a.name = "ann";
    a.sealedPassword = d.key.seal("pw", "ann");
    ASSERT_EQ(d.store->create(a), StoreStatus::kOk);
  }
  // With accounts sealed under the old key, a fresh key could open none of them, so the open must
  // fail and no new key file may appear.
  std::filesystem::remove(dir.path() / "data" / kKeyFileName);
  ServiceData d;
  std::string error;
  EXPECT_FALSE(serviceDataOpen(o, 1000, d, error));
  EXPECT_NE(error.find("is missing"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / kKeyFileName));
}

}  // namespace
}  // namespace nuvro::test
