// The embedded golden corpus: pinned by its digest, equal to what the generator makes from the
// shared core today, and the parser's refusals.
#include "pack/selftest/golden_corpus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/blake3.h"
#include "golden_corpus_generator.h"

namespace tvx::pack {
namespace {

// Checks the embedded corpus in three ways: against a fixed digest, against a fresh run of the
// generator, and through the parser. The corpus has a 12-byte head, with the magic first, the
// version at byte 4 and the vector count at byte 8, and the vectors follow without a gap.
// Malformed inputs are edited copies of the embedded bytes, made with with_word and resized, so
// each differs from a valid corpus in a known place. The parser answers with an optional, where no
// value means refusal.
std::vector<std::uint8_t> embedded_bytes() {
  const auto corpus = embedded_golden_corpus();
  return {corpus.begin(), corpus.end()};
}

// Appends the high digit of each byte before the low one, in lower case: 0x1A becomes "1a".
std::string hex(const b3::Bytes32& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

TEST(GoldenCorpus, EmbeddedBytesKeepTheirDigest) {
  const auto corpus = embedded_golden_corpus();
  ASSERT_EQ(corpus.size(), embedded_golden_corpus_size);
  // If the generator and the embedded bytes change together, the regeneration test still passes
  // and only this digest fails.
  EXPECT_EQ(hex(b3::hash(corpus)),
            "15c75fc671fbd7cd9db679326e0c9a84acba1034ea339a597564a6da54bbe7ef");
}

// A change to the noise, the tile message or the jackpot value shows up here.
TEST(GoldenCorpus, RegeneratingGivesTheEmbeddedBytes) {
  EXPECT_TRUE(goldens::generate_golden_corpus() == embedded_bytes());
}

TEST(GoldenCorpus, EmbeddedCorpusHoldsTheThreeVectors) {
  const auto corpus = embedded_golden_corpus();
  const auto parsed = parse_golden_corpus(corpus.data(), corpus.size());
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), std::size(goldens::kGoldenShapes));
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const GoldenVector& v = (*parsed)[i];
    const goldens::GoldenShape& shape = goldens::kGoldenShapes[i];
    EXPECT_EQ(v.m, shape.m);
    EXPECT_EQ(v.n, shape.n);
    EXPECT_EQ(v.k, shape.k);
    EXPECT_EQ(v.r, shape.r);
    // One pair of noise keys for all vectors.
    EXPECT_EQ(std::memcmp(v.a_noise_key, (*parsed)[0].a_noise_key, 32), 0);
    EXPECT_EQ(std::memcmp(v.bt_noise_key, (*parsed)[0].bt_noise_key, 32), 0);
    // Widened before multiplying, so the element count is not computed in 32 bits.
    for (std::size_t t = 0; t < std::size_t(v.m) * v.k; ++t) {
      ASSERT_GE(v.a[t], -64);
      ASSERT_LE(v.a[t], 64);
    }
    for (std::size_t t = 0; t < std::size_t(v.n) * v.k; ++t) {
      ASSERT_GE(v.b[t], -64);
      ASSERT_LE(v.b[t], 64);
    }
  }
  // The last vector's 32-byte jackpot ends exactly where the corpus ends. The pointers also show
  // that parsed vectors refer into the corpus bytes, which must therefore outlive them.
  EXPECT_EQ((*parsed)[2].jackpot + 32, corpus.data() + corpus.size());
}

// Works on its own copy and stores the value low byte first: 65 at offset 8 becomes 41 00 00 00 in
// hex. at() throws if the word would run past the end.
std::vector<std::uint8_t> with_word(std::vector<std::uint8_t> bytes, std::size_t at,
                                    std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = std::uint8_t(value >> (8 * i));
  return bytes;
}

// Cuts the copy short or extends it with zero bytes.
std::vector<std::uint8_t> resized(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(GoldenCorpus, ParserRefusesMalformedCorpora) {
  const std::vector<std::uint8_t> good = embedded_bytes();
  // Valid by itself, so the 13-byte case made from it can only be refused for its extra byte.
  const std::vector<std::uint8_t> empty_head = resized(with_word(good, 8, 0), 12);
  std::vector<std::uint8_t> other_magic = good;
  other_magic[3] = 'N';
  // The first vector's m and k at their largest: its A alone runs past any data.
  const std::vector<std::uint8_t> huge = with_word(with_word(good, 12, 0xFFFFFFFF), 20, 0xFFFFFFFF);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"shorter than the head", resized(good, 11)},
      {"head only, but a count of 3", resized(good, 12)},
      {"another magic", other_magic},
      {"version 2", with_word(good, 4, 2)},
      {"version 0", with_word(good, 4, 0)},
      {"count 4 with 3 vectors", with_word(good, 8, 4)},
      {"count 65", with_word(good, 8, 65)},
      {"count 2 with 3 vectors", with_word(good, 8, 2)},
      {"count 0 with vectors after the head", with_word(good, 8, 0)},
      {"count 0 and a trailing byte", resized(empty_head, 13)},
      {"a trailing byte", resized(good, good.size() + 1)},
      {"the last vector one byte short", resized(good, good.size() - 1)},
      {"a vector head cut short", resized(good, 12 + 79)},
      {"a vector past the end in 64 bits", huge},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse_golden_corpus(c.bytes.data(), c.bytes.size()).has_value()) << c.what;
  }
  EXPECT_FALSE(parse_golden_corpus(nullptr, 0).has_value());
  // A null pointer with a plausible size has to be refused before a byte is read.
  EXPECT_FALSE(parse_golden_corpus(nullptr, good.size()).has_value());
}

TEST(GoldenCorpus, ParserAcceptsAnEmptyCorpusOfExactlyTwelveBytes) {
  const std::vector<std::uint8_t> empty = resized(with_word(embedded_bytes(), 8, 0), 12);
  const auto parsed = parse_golden_corpus(empty.data(), empty.size());
  ASSERT_TRUE(parsed.has_value());
  // No vectors is a successful parse: the optional holds an empty list, unlike the refusals above.
  EXPECT_TRUE(parsed->empty());
}

}  // namespace
}  // namespace tvx::pack
