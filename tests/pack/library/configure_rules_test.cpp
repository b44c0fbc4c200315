// session_configure: its checks in order, the pattern descriptors, the tile origins, and what
// a refusal leaves of the session.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "library/loaded_pack.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

enum class Left {
  as_it_was,     // refused before the device was selected: the former configuration stays
  unconfigured,  // refused later: the former configuration is gone
  configured,    // accepted
};

struct Rule {
  std::string name;
  std::function<void(ConfigSpec&)> change;
  tvx_status status;
  Left left;
};

// Whether the session is configured, told by whether it takes a job.
bool configured(const TestSession& session) {
  tvx_job_ticket ticket;
  const tvx_status status = session.create_job(make_job(1), ticket);
  EXPECT_TRUE(status == TVX_OK || status == TVX_E_STATE) << status;
  return status == TVX_OK;
}

TEST(ConfigureRules, ChecksInOrderAndLeavesTheSessionAsSpecified) {
  const std::vector<Rule> rules = {
      {"ext_a set", [](ConfigSpec& s) { s.ext_a = 1; }, TVX_E_UNSUPPORTED, Left::as_it_was},
      {"ext_b set", [](ConfigSpec& s) { s.ext_b = 7; }, TVX_E_UNSUPPORTED, Left::as_it_was},
      {"ext_a before dimensions", [](ConfigSpec& s) { s.ext_a = 1, s.m = 0; }, TVX_E_UNSUPPORTED,
       Left::as_it_was},
      {"m zero", [](ConfigSpec& s) { s.m = 0; }, TVX_E_INVALID, Left::as_it_was},
      {"n zero", [](ConfigSpec& s) { s.n = 0; }, TVX_E_INVALID, Left::as_it_was},
      {"k zero", [](ConfigSpec& s) { s.k = 0; }, TVX_E_INVALID, Left::as_it_was},
      {"rank 48", [](ConfigSpec& s) { s.noise_rank = 48; }, TVX_E_INVALID, Left::as_it_was},
      {"rank 16", [](ConfigSpec& s) { s.noise_rank = 16; }, TVX_E_INVALID, Left::as_it_was},
      {"rank 0", [](ConfigSpec& s) { s.noise_rank = 0; }, TVX_E_INVALID, Left::as_it_was},
      {"rank 64", [](ConfigSpec& s) { s.noise_rank = 64; }, TVX_OK, Left::configured},
      {"rank 1024", [](ConfigSpec& s) { s.noise_rank = 1024; }, TVX_OK, Left::configured},
      {"tile_rows zero", [](ConfigSpec& s) { s.tile_rows = 0; }, TVX_E_INVALID, Left::as_it_was},
      {"tile_cols zero", [](ConfigSpec& s) { s.tile_cols = 0; }, TVX_E_INVALID, Left::as_it_was},
      {"16 x 17 tile", [](ConfigSpec& s) { s.tile_rows = 16, s.tile_cols = 17; }, TVX_E_INVALID,
       Left::as_it_was},
      {"16 x 16 tile",
       [](ConfigSpec& s) {
         s.tile_rows = 16, s.tile_cols = 16;
         s.rows = s.cols = consecutive(16);
       },
       TVX_OK, Left::configured},
      {"row counts 3 for 2 rows", [](ConfigSpec& s) { s.rows = consecutive(3); }, TVX_E_INVALID,
       Left::unconfigured},
      {"column counts 2 for 4 columns", [](ConfigSpec& s) { s.cols = consecutive(2); },
       TVX_E_INVALID, Left::unconfigured},
      // Three levels: 2 x 2 x 2 cells, offsets 0, 1, 4, 5, 16, 17, 20, 21.
      {"three-level columns",
       [](ConfigSpec& s) {
         s.tile_cols = 8;
         s.cols = {0, 1, 1, 1, 1, 1};
         s.n = 24;
       },
       TVX_OK, Left::configured},
      {"span 8 in 8 rows has no origin", [](ConfigSpec& s) { s.m = 8; }, TVX_E_INVALID,
       Left::unconfigured},
      {"span 8 in 9 rows has one", [](ConfigSpec& s) { s.m = 9; }, TVX_OK, Left::configured},
      {"4 columns in 3 have no origin", [](ConfigSpec& s) { s.n = 3; }, TVX_E_INVALID,
       Left::unconfigured},
      // Not canonical as a proof pattern (a stride of 2 with one cell), but the pack takes it.
      {"non-canonical descriptor",
       [](ConfigSpec& s) {
         s.tile_rows = 1;
         s.rows = {1, 0, 0, 0, 0, 0};
       },
       TVX_OK, Left::configured},
  };
  for (const Rule& rule : rules) {
    TestSession session{pack()};
    ConfigSpec former;
    former.config_id = 41;
    ASSERT_EQ(session.configure(former), TVX_OK);
    ConfigSpec spec;
    rule.change(spec);
    EXPECT_EQ(session.configure(spec), rule.status) << rule.name;
    EXPECT_EQ(configured(session), rule.left != Left::unconfigured) << rule.name;
    if (rule.left == Left::unconfigured) continue;
    // The configuration in force decides which config_id a job may carry.
    const std::uint32_t in_force = rule.left == Left::as_it_was ? former.config_id : spec.config_id;
    tvx_job_ticket ticket;
    ASSERT_EQ(session.create_job(make_job(in_force), ticket), TVX_OK) << rule.name;
    EXPECT_EQ(pack().table.session_submit(session.handle(), &ticket), TVX_OK)
        << rule.name;
  }
}

TEST(ConfigureRules, AFailedConfigurationDropsTheFormerJobs) {
  TestSession session{pack()};
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  tvx_job_ticket ticket;
  ASSERT_EQ(session.create_job(make_job(1), ticket), TVX_OK);
  ConfigSpec bad;
  bad.rows = consecutive(3);
  ASSERT_EQ(session.configure(bad), TVX_E_INVALID);
  EXPECT_EQ(pack().table.session_submit(session.handle(), &ticket), TVX_E_STATE);
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  EXPECT_EQ(pack().table.session_submit(session.handle(), &ticket), TVX_E_INVALID);
}

// Rows near 2^32 have about 2^32 origins: listed before the device memory refuses the
// matrices, they would cost the host 16 GiB. The child reports how much it grew.
TEST(ConfigureRulesDeathTest, DeviceMemoryRefusesHugeDimensionsBeforeTheOriginsAreListed) {
  EXPECT_EXIT(
      {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        TestSession session{pack()};
        ConfigSpec huge;
        huge.m = 0xFFFFFFF0u;
        huge.rows = consecutive(2);
        const tvx_status status = session.configure(huge);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long grown_kib = after.ru_maxrss - before.ru_maxrss;
        std::exit(status == TVX_E_NOMEM && grown_kib < 256 * 1024 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tvx::pack_test
