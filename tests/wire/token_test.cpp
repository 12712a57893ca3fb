#include "wire/token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace nuvro {
namespace {

constexpr const char* kTime = "Wed Jun 30 21:49:08 1993\n";

TEST(TokenTest, DerivationMatchesKnownTokens) {
  // Independently computed: MD5 over "<ms>" + time text + word, letters
  // 'A' + b mod 25, cut at (16th letter) mod 16 or 5.
  const struct {
    long ms;
    const char* word;
    const char* token;
  } cases[] = {
      {12345, "MIRROR", "OXXPFG"},        // 16th letter 'F': 70 mod 16 = 6
      {12345, "BEACON", "GFVTNUR"},       // 'W': 7
      {43, "MIRROR", "CSFHF"},            // 'P': 80 mod 16 = 0, so 5
      {28, "MIRROR", "M"},                // 'A': 1
      {13, "MIRROR", "SAXEQJIXHSFLEDG"},  // 'O': 15, the longest
      {-7, "BEACON", "YJXUWAENCMASVK"},   // "%ld" keeps the sign
  };
  for (const auto& c : cases)
    EXPECT_EQ(randomToken(c.ms, kTime, c.word), c.token) << c.ms << ' ' << c.word;
}

TEST(TokenTest, WordsAlternateAcrossThreads) {
  EXPECT_NE(kTokenWords[0], kTokenWords[1]);
  for (auto w : kTokenWords) {
    EXPECT_EQ(w.size(), 6u);
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  }
  const std::string_view first = tokenNextWord();
  EXPECT_NE(tokenNextWord(), first);
  EXPECT_EQ(tokenNextWord(), first);

  // Concurrent callers still split the calls evenly between the two words.
  std::atomic<int> firstCount{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (tokenNextWord() == kTokenWords[0]) ++firstCount;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(firstCount.load(), 2000);
}

TEST(TokenTest, TokensAreOneToFifteenLettersAToY) {
  for (int i = 0; i < 200; ++i) {
    const std::string t = randomToken();
    ASSERT_GE(t.size(), 1u);
    ASSERT_LE(t.size(), 15u);
    EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](char c) { return c >= 'A' && c <= 'Y'; })) << t;
  }
}

TEST(TokenTest, TimeTextIsTheCLibraryAsctimeForm) {
  // Retried in case the clock ticks over between the two readings.
  std::string ours, theirs;
  for (int attempt = 0; attempt < 3 && (ours.empty() || ours != theirs); ++attempt) {
    const std::time_t now = std::time(nullptr);
    theirs = std::asctime(std::localtime(&now));
    ours = asctimeNow();
  }
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.size(), 25u);
}

}  // namespace
}  // namespace nuvro
