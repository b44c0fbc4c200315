// The self-test through the function table's slot 3, as a host runs it: the pack's own corpus
// passes on the CPU device, and any other bytes are refused before a device is touched.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "library/loaded_pack.h"

namespace tvx::pack_test {
namespace {

// Returns a copy, which the tests can alter. It also lies at another address than the pack's own
// bytes, so a pass shows that the corpus is recognized by content and not by pointer.
std::vector<std::uint8_t> embedded_corpus() {
  const std::uint8_t* data = pack().goldens_data();
  return {data, data + pack().goldens_len()};
}

// Runs the self-test and checks what holds for every outcome: the call returns TVX_OK even when
// the goldens are refused, and the fixed and reserved fields are written over the 0xAB fill.
// Callers check the verdict, the counts and the message.
tvx_selftest_result selftest(const std::uint8_t* goldens, std::uint64_t length) {
  tvx_selftest_result result;
  std::memset(&result, 0xAB, sizeof result);
  EXPECT_EQ(pack().table.pack_selftest(0, goldens, length, &result, sizeof result), TVX_OK);
  EXPECT_EQ(result.size, 248u);
  EXPECT_EQ(result.version, 1u);
  EXPECT_EQ(result.fixed, 7u);
  for (unsigned char b : result.reserved) EXPECT_EQ(b, 0);
  return result;
}

TEST(PackSelftest, GoldensExportsHandOutTheEmbeddedCorpus) {
  EXPECT_EQ(pack().goldens_len(), 123420u);
  ASSERT_NE(pack().goldens_data(), nullptr);
  // The length is given because the zero bytes inside would end a string comparison early.
  EXPECT_EQ(std::memcmp(pack().goldens_data(), "TVXM\1\0\0\0\3\0\0\0", 12), 0);
}

// A pass is verdict 2; the refusals in the other tests give 0.
TEST(PackSelftest, EmbeddedCorpusPassesOnTheDevice) {
  const std::vector<std::uint8_t> corpus = embedded_corpus();
  const tvx_selftest_result result = selftest(corpus.data(), corpus.size());
  EXPECT_EQ(result.verdict, 2u);
  EXPECT_EQ(result.passed, 3u);
  EXPECT_EQ(result.failed, 0u);
  EXPECT_STREQ(result.message, "mining goldens ok");
}

// Changes at both ends catch a comparison that stops early or starts late. The short and long
// cases agree with the corpus in every byte they share, so only the length gives them away. Wrong
// bytes count as one failure, while a null pointer or length 0 counts as missing goldens with no
// failure.
TEST(PackSelftest, OtherBytesAreNotTheEmbeddedCorpus) {
  const std::vector<std::uint8_t> corpus = embedded_corpus();
  std::vector<std::uint8_t> changed_first = corpus, changed_last = corpus, longer = corpus;
  changed_first[0] ^= 1;
  changed_last.back() ^= 0x80;
  // The vector grows before the cases below take its data(), since push_back may move the bytes.
  longer.push_back(0);
  struct Case {
    const char* what;
    const std::uint8_t* bytes;
    std::uint64_t length;
    std::uint32_t failed;
    const char* message;
  } cases[] = {
      {"one byte changed at the start", changed_first.data(), corpus.size(), 1,
       "goldens bytes do not match embedded corpus"},
      {"one byte changed at the end", changed_last.data(), corpus.size(), 1,
       "goldens bytes do not match embedded corpus"},
      {"one byte short", corpus.data(), corpus.size() - 1, 1,
       "goldens bytes do not match embedded corpus"},
      {"one byte long", longer.data(), longer.size(), 1,
       "goldens bytes do not match embedded corpus"},
      {"length 0", corpus.data(), 0, 0, "goldens missing"},
      {"null", nullptr, corpus.size(), 0, "goldens missing"},
  };
  for (const Case& c : cases) {
    const tvx_selftest_result result = selftest(c.bytes, c.length);
    EXPECT_EQ(result.verdict, 0u) << c.what;
    EXPECT_EQ(result.passed, 0u) << c.what;
    EXPECT_EQ(result.failed, c.failed) << c.what;
    EXPECT_STREQ(result.message, c.message) << c.what;
  }
}

}  // namespace
}  // namespace tvx::pack_test
