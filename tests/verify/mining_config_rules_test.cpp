// The mining-configuration rules, each at its boundary, and their order.
#include "verify/mining_config_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tile_params.h"

namespace {

using tvx::PublicProofParams;
using tvx::test::consecutive;
using tvx::test::tile_params;

// Parameters are held as a function, so they are built when the test runs and not when the table
// is.
struct RuleCase {
  const char* name;
  std::function<PublicProofParams()> params;
  std::string message;  // empty: every rule passes
};

// Printing just the name keeps GoogleTest from dumping the raw bytes of the std::function member.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ConfigRule : public testing::TestWithParam<RuleCase> {};

TEST_P(ConfigRule, GivesTheFirstBrokenRule) {
  const tvx::Status status = tvx::check_config(GetParam().params());
  // An empty message marks a case that must pass. The streamed error text is evaluated only when
  // the expectation fails, so error() is not called on a good status.
  if (GetParam().message.empty()) {
    EXPECT_TRUE(status) << status.error().message();
  } else {
    // ASSERT ends the test here if the check passed unexpectedly, before error() is read from a
    // status that holds none.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), GetParam().message);
  }
}

// A 4 x 8 tile with k = 1024 and rank 32 passes every rule.
PublicProofParams base() { return tile_params(4, 8, 1024, 32); }

// Each call changes a fresh base configuration, so a case breaks just the rule its change touches.
// The base has m = n = 16, as the expected messages show.
PublicProofParams with(std::function<void(PublicProofParams&)> change) {
  PublicProofParams p = base();
  change(p);
  return p;
}

// Most failing cases satisfy the rules before the one they test, since an earlier failure would
// hide it. For example, k = 16448 is 257 * 64 and passes the divisibility rule, but exceeds 4 *
// 64^2 = 16384. Likewise k = 1984 is 31 * 64 but lies below 16 * 128 = 2048, and k = 512 with rank
// 32 just meets 16r, so only the 1024 minimum stops it. The 2 x 126 tile has size 252, within the
// limit of 256, yet its worker input is (2 + 126) * 65536 = 8388608 bytes.
INSTANTIATE_TEST_SUITE_P(
    MiningConfig, ConfigRule,
    testing::Values(
        RuleCase{"Base", base, ""},
        // 1: rank
        RuleCase{"Rank48", [] { return tile_params(4, 8, 1024, 48); },
                 "Rank must be 2^5..2^10 || r=48"},
        RuleCase{"Rank2048", [] { return tile_params(4, 8, 65536, 2048); },
                 "Rank must be 2^5..2^10 || r=2048"},
        RuleCase{"Rank16", [] { return tile_params(4, 8, 1024, 16); },
                 "Rank must be 2^5..2^10 || r=16"},
        RuleCase{"Rank0", [] { return tile_params(4, 8, 1024, 0); },
                 "Rank must be 2^5..2^10 || r=0"},
        // 2-6: k
        RuleCase{"Rank1024K65536", [] { return tile_params(4, 8, 65536, 1024); }, ""},
        RuleCase{"K65600", [] { return tile_params(4, 8, 65600, 1024); },
                 "k must be <= 2^16 || k=65600"},
        RuleCase{"KNotMultipleOf64", [] { return tile_params(4, 8, 1088 + 32, 32); },
                 "k must be divisible by 64 || k=1120"},
        RuleCase{"KAbove4RSquared", [] { return tile_params(4, 8, 16448, 64); },
                 "k must be no more than 4r^2 || k=16448 r=64"},
        RuleCase{"KAt4RSquared", [] { return tile_params(4, 8, 16384, 64); }, ""},
        RuleCase{"KBelow16R", [] { return tile_params(4, 8, 1984, 128); },
                 "k must be >= 16r || k=1984 r=128"},
        RuleCase{"KAt16R", [] { return tile_params(4, 8, 2048, 128); }, ""},
        RuleCase{"K512Rank32", [] { return tile_params(4, 8, 512, 32); },
                 "k must be >= 1024 || k=512"},
        // 7-9: tile size
        RuleCase{"Tile3x16", [] { return tile_params(3, 16, 1024, 32); },
                 "Inner hash tile dimensions must be divisible by 2 || h=3 w=16"},
        RuleCase{"Tile2x8", [] { return tile_params(2, 8, 1024, 32); },
                 "Inner hash size must be >= 32 || h=2 w=8"},
        RuleCase{"Tile16x16", [] { return tile_params(16, 16, 1024, 32); }, ""},
        RuleCase{"Tile16x18", [] { return tile_params(16, 18, 1024, 32); },
                 "Inner hash size must be <= 256 || h=16 w=18"},
        // 10-11: dimensions
        RuleCase{"MAt2To24", [] { return with([](auto& p) { p.m = 1 << 24; }); }, ""},
        RuleCase{"MAbove2To24", [] { return with([](auto& p) { p.m = (1 << 24) + 1; }); },
                 "m must be <= 2^24 || m=16777217"},
        RuleCase{"NAt2To24", [] { return with([](auto& p) { p.n = 1 << 24; }); }, ""},
        RuleCase{"NAbove2To24", [] { return with([](auto& p) { p.n = (1 << 24) + 1; }); },
                 "n must be <= 2^24 || n=16777217"},
        // 12: worker input (h + w) * L
        RuleCase{"WorkerInput2MiB", [] { return tile_params(16, 16, 65536, 1024); }, ""},
        RuleCase{"WorkerInput8MiB", [] { return tile_params(2, 126, 65536, 1024); },
                 "Worker input supported up to 4 MiB, got 8388608 bytes"},
        RuleCase{"WorkerInputUsesDotProductLength",
                 // k = 65472 with rank 1024 gives L = 64512: (2 + 126) * 64512 = 8257536.
                 [] { return tile_params(2, 126, 65472, 1024); },
                 "Worker input supported up to 4 MiB, got 8257536 bytes"},
        // 13-14: tile inside the matrices (rows pattern max 3, columns pattern max 7)
        RuleCase{"RowsEndAtLastRow", [] { return with([](auto& p) { p.t_rows = 12; }); }, ""},
        RuleCase{"RowsPastLastRow", [] { return with([](auto& p) { p.t_rows = 13; }); },
                 "t_rows=13 + pattern max=3 must be < m=16"},
        RuleCase{"ColsEndAtLastColumn", [] { return with([](auto& p) { p.t_cols = 8; }); }, ""},
        RuleCase{"ColsPastLastColumn", [] { return with([](auto& p) { p.t_cols = 9; }); },
                 "t_cols=9 + pattern max=7 must be < n=16"},
        RuleCase{"PatternMaxIsTheLargestIndex",
                 [] {
                   return with([](auto& p) {
                     // The numbers are stride and count pairs: strides 1, 4 and 16, each taken
                     // twice. The largest index is therefore 1 + 4 + 16 = 21, although the pattern
                     // has only eight entries; a check based on the entry count would accept tiles
                     // that reach past the matrix.
                     p.mining_config.rows_pattern = {1, 2, 4, 2, 16, 2};  // 0 1 4 5 16 17 20 21
                     // With eight rows, four columns give a tile size of 32, the smallest allowed,
                     // so the tile rules still pass.
                     p.mining_config.cols_pattern = consecutive(4);
                     // From t_rows = 0 the last row used is 21, which is the last row of a matrix
                     // with 22.
                     p.m = 22;
                   });
                 },
                 ""},
        RuleCase{"PatternMaxPastM",
                 [] {
                   return with([](auto& p) {
                     p.mining_config.rows_pattern = {1, 2, 4, 2, 16, 2};
                     p.mining_config.cols_pattern = consecutive(4);
                     // One row fewer than above: 0 + 21 < 21 is false, so the comparison has to be
                     // strict.
                     p.m = 21;
                   });
                 },
                 "t_rows=0 + pattern max=21 must be < m=21"},
        // Order: the earliest broken rule speaks.
        RuleCase{"RankBeforeK", [] { return tile_params(3, 2, 512, 48); },
                 "Rank must be 2^5..2^10 || r=48"},
        RuleCase{"KBeforeTile", [] { return tile_params(3, 2, 512, 32); },
                 "k must be >= 1024 || k=512"},
        RuleCase{"TileBeforeDimensions",
                 [] {
                   // Two rules are broken at once: the tile size is 2 * 8 = 16, below 32, and m =
                   // 2^25 is above 2^24. The expected message names the tile, so reordering the
                   // checks would fail here even if each rule stayed correct by itself.
                   PublicProofParams p = tile_params(2, 8, 1024, 32);
                   p.m = 1 << 25;
                   return p;
                 },
                 "Inner hash size must be >= 32 || h=2 w=8"},
        RuleCase{"RowsBeforeColumns",
                 [] { return with([](auto& p) { p.t_rows = p.t_cols = 100; }); },
                 "t_rows=100 + pattern max=3 must be < m=16"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
