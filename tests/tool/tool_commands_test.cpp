// The other commands as programs: versions, tvx verify on a saved proof alone, inspect's own
// line about the file, the self-test's record explained, bench naming its pack, and the demo's
// help and progress.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "tool_run.h"

namespace tvx::tool_test {
namespace {

// The checks match line beginnings with a partial version such as "0.", so a new minor release
// doesn't break them, while the pack id and ABI version must match exactly.
TEST(ToolProgram, VersionNamesTheToolAndTheLibrariesItWouldLoad) {
  const Outcome o = tvx("", "--version");
  ASSERT_EQ(o.status, 0) << o.all();
  EXPECT_EQ(lines_starting(o.out, "tvx       0.").size(), 1u) << o.out;
  EXPECT_EQ(lines_starting(o.out, "pack      tvx_pack_id \"tvx-sm120tc-mining-v1\", ABI version "
                                  "1, library version 0.")
                .size(),
            1u)
      << o.out;
  EXPECT_NE(o.out.find("libtvx_pack_sm120tc_mining.so"), std::string::npos);
  EXPECT_EQ(lines_starting(o.out, "verifier  library version 0.").size(), 1u) << o.out;
  // The variable comes before the build tree.
  const Outcome other = tvx("TVX_PACK=" TVX_FAKE_PACK_ABI2, "--version");
  // With a pack that cannot be loaded, --version exits 1 rather than 2 and puts the reason on the
  // pack line of standard output, so it still works as a report.
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find("pack      cannot load the pack: " TVX_FAKE_PACK_ABI2), std::string::npos)
      << other.out;
}

// A proof mined with certificate version 3 verifies with nothing but its file: its header and
// version are beside it. A version given on the command line still decides.
TEST(ToolProgram, VerifyJudgesASavedProofWithItsOwnHeaderAndVersion) {
  TempDir dir;
  const std::string proof = dir.path() + "/demo.proof";
  // The demo writes more than the proof: the later runs depend on the files it leaves beside
  // demo.proof, among them demo.proof.cert with the version.
  const Outcome mined = tvx("", "demo --cert 3 --out " + proof);
  ASSERT_EQ(mined.status, 0) << mined.all();
  const Outcome alone = tvx("", "verify --proof " + proof);
  EXPECT_EQ(alone.status, 0) << alone.all();
  // Exit 1 means the proof was judged and rejected: --cert 1 overrides the 3 stored beside it.
  // Exit 2, expected below, means the input could not be used at all.
  const Outcome other = tvx("", "verify --cert 1 --proof " + proof);
  EXPECT_EQ(other.status, 1) << other.all();
  // Opening the stream truncates the file, so the word replaces the stored number. The temporary
  // stream closes at the end of the statement, which puts the text on disk before the next run
  // reads it.
  std::ofstream(proof + ".cert") << "three\n";
  const Outcome broken = tvx("", "verify --proof " + proof);
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.err.find("demo.proof.cert does not hold a certificate version"),
            std::string::npos)
      << broken.err;
}

TEST(ToolProgram, InspectSaysWhatTheFileIsBeforeTheDecodersMessages) {
  TempDir dir;
  struct Case {
    std::size_t bytes;
    std::string says;
  };
  // Each size names its own file, so sizes must stay distinct. The content is the same byte
  // throughout, so 76 bytes is called a header record on its length alone.
  const Case cases[] = {
      {5000, ": 5000 bytes, not a proof the decoder reads"},
      {0, ": 0 bytes, not a proof the decoder reads"},
      {1, ": 1 bytes, not a proof the decoder reads"},
      {76, ": 76 bytes, which looks like a header record, not a proof the decoder reads"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.path() + "/f" + std::to_string(c.bytes);
    std::ofstream(file) << std::string(c.bytes, '\x07');
    const Outcome o = tvx("", "inspect " + file);
    EXPECT_EQ(o.status, 1);
    const auto lines = lines_starting(o.err, "tvx inspect: ");
    // Exactly one line may carry the command's prefix. This must be an ASSERT, because the next
    // check indexes lines[0].
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_EQ(lines[0], "tvx inspect: " + file + c.says);
  }
}

TEST(ToolProgram, SelftestPrintsEachDevicesRecordAndExplainsItsFixedField) {
  const Outcome ok = tvx("TVX_SIM_DEVICE_COUNT=2", "selftest --device 0,1");
  EXPECT_EQ(ok.status, 0) << ok.all();
  for (const char* device : {"device 0", "device 1"}) {
    EXPECT_NE(ok.out.find(std::string(device) + "  verdict 2 passed 3 failed 0 message \"mining "
                                                "goldens ok\" (fixed 7: a constant of the "
                                                "record, not a count)"),
              std::string::npos)
        << ok.out;
  }
  // An unsupported compute capability is a failed self-test, not a refusal: the record is still
  // printed and the exit status is 1, where mine exits 2 for the same setting.
  const Outcome other = tvx("TVX_SIM_CC=8.6", "selftest");
  EXPECT_EQ(other.status, 1) << other.all();
  EXPECT_NE(other.out.find("verdict 0 passed 0 failed 1 message \"device does not match pack "
                           "arch\""),
            std::string::npos)
      << other.out;
}

// Each shape on each device: a row with its kernel path and a positive rate, and the pack it
// loaded. The CPU device's checks are off, as for any timing run.
TEST(ToolProgram, BenchRatesEachShapeOnEachDeviceWithItsKernelPath) {
  const std::string timing = "TVX_SIM_RACE_CHECK=0 TVX_SIM_INIT_CHECK=0";
  // The map serves twice: it gives the kernel path each row must name, and its keys are the full
  // set of shapes the bench must rate. A new shape in the bench needs an entry here.
  const std::map<std::string, std::string> path = {
      {"small", "tile kernels"}, {"16x16", "tile kernels"}, {"gemm", "GEMM"}};
  // The groups are shape, kernel path, device and two figures that must be positive. Only rows
  // ending in "ok" match, so a row that failed is skipped here and shows up as missing in the
  // final set comparison.
  const std::regex row(R"(^ *(\S+) +(tile kernels|GEMM) +(\d+) +(\d+) +(\d+) +ok$)");
  for (const auto& [env, devices] :
       {std::pair<std::string, unsigned>{"", 1}, {"TVX_SIM_DEVICE_COUNT=2", 2}}) {
    const Outcome o = tvx(timing + " " + env, "bench --seconds 0.01");
    ASSERT_EQ(o.status, 0) << env << "\n" << o.all();
    EXPECT_EQ(lines_starting(o.out, "pack      /").size(), 1u) << o.out;
    std::set<std::pair<std::string, unsigned>> rated;
    std::istringstream in(o.out);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (!std::regex_match(l, m, row)) continue;
      const auto shape = path.find(m[1]);
      ASSERT_NE(shape, path.end()) << l;
      EXPECT_EQ(m[2], shape->second) << l;
      EXPECT_GT(std::stoull(m[4]), 0u) << l;
      EXPECT_GT(std::stod(m[5]), 0.0) << l;
      // insert reports false in second when the pair is already there, so a shape rated twice on
      // one device fails here. The set comparison alone would not notice it.
      EXPECT_TRUE(rated.insert({m[1], unsigned(std::stoul(m[3]))}).second) << "twice: " << l;
    }
    // Every shape is paired with every device: 3 pairs for the first run, 6 for the run with two
    // devices. Comparing whole sets catches both missing rows and rows for a device that should
    // not exist.
    std::set<std::pair<std::string, unsigned>> expected;
    for (const auto& [shape, _] : path) {
      for (unsigned d = 0; d < devices; ++d) expected.insert({shape, d});
    }
    EXPECT_EQ(rated, expected) << env << "\n" << o.out;
  }
}

TEST(ToolProgram, TheDemosHelpAndItsProgressOffATerminal) {
  const Outcome help = tvx("", "demo --help");
  ASSERT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("through the pack the small preset's; 0x1d3fffff with --reference, "
                          "0x1e0fffff with --moe"),
            std::string::npos)
      << help.out;
  const Outcome reference = tvx("", "demo --reference");
  ASSERT_EQ(reference.status, 0) << reference.all();
  // Standard error is a pipe in these runs, so progress must not redraw its line with carriage
  // returns; a single "searching: " line is expected instead.
  EXPECT_EQ(reference.err.find('\r'), std::string::npos) << reference.err;
  EXPECT_EQ(lines_starting(reference.err, "searching: ").size(), 1u) << reference.err;
}

}  // namespace
}  // namespace tvx::tool_test
