// What the tool refuses before it mines: an option it cannot use, a configuration the
// verifier's rules or the pack refuse, sizes the host or a device cannot hold, a library it
// cannot load, a device it does not have. Each is one line under the command's name and exit 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"

namespace tvx::tool_test {
namespace {

struct Refusal {
  std::string env, args, says;
};

// One line "tvx COMMAND: ..." (or CLI11's line naming the option) that says `says`, exit 2.
void expect_refused(const Refusal& r) {
  const Outcome o = tvx(r.env, r.args);
  EXPECT_EQ(o.status, 2) << r.args << "\n" << o.all();
  const std::vector<std::string> lines = lines_starting(o.err, "");
  std::size_t saying = 0;
  for (const std::string& l : lines) saying += l.find(r.says) != std::string::npos;
  EXPECT_EQ(saying, 1u) << r.args << "\n" << o.all();
  EXPECT_TRUE(lines_starting(o.out, "hit ").empty()) << r.args << ": mined anyway";
}

TEST(Refusals, OptionsTheToolCannotUseAreNamed) {
  const Refusal cases[] = {
      {"", "mine --m 0", "--m: must be greater than 0"},
      {"", "mine --count 0", "--count: must be greater than 0"},
      {"", "mine --bits 0", "--bits: must be greater than 0"},
      {"", "mine --seconds 0", "--seconds: must be greater than 0"},
      {"", "mine --seconds -1", "--seconds: must be greater than 0"},
      {"", "mine --cert 4", "--cert: the certificate versions are 1, 2 and 3"},
      {"", "mine --first 4294967295 --count 2",
       "--first 4294967295 --count 2: the range passes the last work index, 4294967295"},
      {"", "mine --device 0,0", "tvx mine: --device 0 is named twice"},
      {"", "mine --device 0 --device 0", "tvx mine: --device 0 is named twice"},
      {"", "bench --seconds 0", "--seconds: must be greater than 0"},
  };
  for (const Refusal& r : cases) expect_refused(r);
}

// The verifier's own rule texts, in the verifier's order of checks.
TEST(Refusals, AConfigurationTheVerifierRefusesIsNotMined) {
  const std::string rules = "tvx mine: the verifier's rules refuse the configuration: ";
  const Refusal cases[] = {
      {"", "mine --k 100 --count 1", rules + "k must be divisible by 64 || k=100"},
      {"", "mine --rank 48", rules + "Rank must be 2^5..2^10 || r=48"},
      {"", "mine --k 512", rules + "k must be >= 1024 || k=512"},
      {"", "mine --m 1000000000 --count 1", rules + "m must be <= 2^24 || m=1000000000"},
      {"", "mine --k 4000000000 --count 1", rules + "k must be <= 2^16 || k=4000000000"},
      // The tile's pattern bounds against m: rows 0 .. 15 need m above 15.
      {"", "mine --shape 16x16 --m 8", rules + "t_rows=0 + pattern max=15 must be < m=8"},
  };
  for (const Refusal& r : cases) expect_refused(r);
}

TEST(Refusals, SizesTheHostOrADeviceCannotHoldAreRefusedWithTheFigureAndTheLimit) {
  const Refusal cases[] = {
      // Pairs of 2^24 rows of 2^16 bytes: far beyond any host.
      {"", "mine --m 16777216 --n 16777216 --k 65536 --rank 128 --count 1",
       "tvx mine: the host needs about 4.1 TiB for m=16777216 n=16777216 k=65536 on 1 device; "
       "it has "},
      {"TVX_SIM_TOTAL_MEMORY=1048576", "mine --shape 16x16",
       "tvx mine: device 0: needs 1.2 MiB of device memory (two buffer sets and a job's "
       "admission, 4 x 306.8 KiB); it has 1.0 MiB free"},
      // More tiles in a generated pair than the pack mines of one.
      {"", "mine --m 65536 --n 65536 --count 1",
       "holds 134217728 tiles; the pack mines at most 1048576 of a pair"},
  };
  for (const Refusal& r : cases) expect_refused(r);
}

TEST(Refusals, LibrariesAndDevicesTheToolCannotUse) {
  const Refusal cases[] = {
      {"", "mine --pack /nonexistent/libtvx_pack.so", "tvx mine: cannot load the pack: /nonexistent"},
      {"", "mine --verifier /nonexistent/libv.so",
       "tvx mine: cannot load the verifier: /nonexistent"},
      {"TVX_PACK=/nonexistent/libp.so", "mine", "tvx mine: cannot load the pack: /nonexistent/libp.so"},
      {"", "mine --device 7", "tvx mine: --device 7: the pack sees 1 device"},
      {"", "selftest --device 7", "tvx selftest: --device 7: the pack sees 1 device"},
      {"", "bench --device 7", "tvx bench: --device 7: the pack sees 1 device"},
      {"TVX_SIM_DEVICE_COUNT=0", "mine", "tvx mine: no CUDA device found"},
      {"TVX_SIM_DEVICE_COUNT=0", "selftest", "tvx selftest: no CUDA device found"},
      {"TVX_SIM_CC=8.6", "mine", "compute capability 8.6, which the pack does not support"},
      // The probe reads device 0 only: device 1's session is what refuses it, before mining.
      {"TVX_SIM_DEVICE_COUNT=2 TVX_SIM_CC=8.6", "mine --device 1",
       "tvx mine: device 1: session_create returned TVX_E_UNSUPPORTED (-2): the pack does not "
       "support the device's compute capability"},
      {"", "mine --pack " TVX_FAKE_PACK_ABI2, "tvx_pack_abi_version is 2, this host speaks 1"},
      {"", "mine --pack " TVX_FAKE_PACK_TABLE128,
       "the function table has size 128 and ABI 1, expected 192 and 1"},
      {"", "mine --pack " TVX_FAKE_PACK_TABLE_ABI2,
       "the function table has size 192 and ABI 2, expected 192 and 1"},
      {"", "mine --pack " TVX_FAKE_PACK_EXPORTS, "undefined symbol: tvx_pack_id"},
      {"", "bench --pack " TVX_FAKE_PACK_ABI2, "tvx_pack_abi_version is 2, this host speaks 1"},
      {"TVX_SIM_CC=8.6", "bench", "device 0 has compute capability 8.6"},
      {"", "demo --out /nonexistent/dir/proof",
       "tvx demo: --out /nonexistent/dir/proof: the directory /nonexistent/dir does not exist"},
      {"", "verify --proof /nonexistent/proof", "tvx verify: cannot open /nonexistent/proof.header"},
  };
  for (const Refusal& r : cases) expect_refused(r);
}

// A program alone, away from any build tree or prefix, says every place it looked.
TEST(Refusals, ALoneProgramListsEveryPlaceItLookedForALibrary) {
  TempDir dir;
  const std::string lone = dir.path() + "/tvx";
  ASSERT_EQ(std::system(("cp " TVX_PROGRAM " " + lone).c_str()), 0);
  FILE* pipe = popen((lone + " mine 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int raw = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(raw), 2) << out;
  EXPECT_NE(out.find("tvx mine: cannot load the pack: no mining pack library found; tried --pack "
                     "(not given), $TVX_PACK (not set), " +
                     std::filesystem::path(dir.path()).parent_path().string() +
                     "/lib/libtvx_pack_sm120tc_mining.so.0\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tvx::tool_test
