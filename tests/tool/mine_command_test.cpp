// tvx mine, tvx selftest and tvx bench run as programs: every hit mine reports was accepted, its
// saved proofs verify again with tvx verify, two devices mine disjoint work, bench rates each
// kernel path on each device, and a refusal is one line and a failed exit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string out;  // stdout and stderr
};

// Runs tvx with `args` under the environment assignments `env`.
Outcome tvx(const std::string& env, const std::string& args) {
  const std::string command = env + " " TVX_PROGRAM " " + args + " 2>&1";
  Outcome o;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) o.out.append(buffer, n);
  const int raw = pclose(pipe);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

struct Hit {
  unsigned device = 0, work_index = 0;
  std::string verdict;
};

std::vector<Hit> hits(const std::string& out) {
  static const std::regex line(R"(hit +device (\d+) work index (\d+) tile \(\d+, \d+\): \d+ bytes, (\w+))");
  std::vector<Hit> found;
  for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i) {
    found.push_back({unsigned(std::stoul((*i)[1])), unsigned(std::stoul((*i)[2])), (*i)[3]});
  }
  return found;
}

std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  }
  return found;
}

// A refusal of `args` ("COMMAND ..."): exit 1 and one line "tvx COMMAND: ..." that says `says`.
void expect_refusal(const std::string& env, const std::string& args, const std::string& says) {
  const Outcome o = tvx(env, args);
  EXPECT_EQ(o.status, 1) << args << "\n" << o.out;
  const std::string command = args.substr(0, args.find(' '));
  const std::vector<std::string> errors = lines_starting(o.out, "tvx " + command + ": ");
  ASSERT_EQ(errors.size(), 1u) << args << "\n" << o.out;
  EXPECT_NE(errors[0].find(says), std::string::npos) << errors[0];
}

class MineCommand : public testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/tvx-mine-test-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir_ = path;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

TEST_F(MineCommand, EveryHitInBothMatrixModesIsAcceptedAndItsSavedProofVerifiesAgain) {
  // Four generated pairs of 128 tiles each, or 256 tiles of one caller pair.
  for (const auto& [mode, count] : {std::pair<std::string, int>{"generated", 4}, {"caller", 256}}) {
    const std::string out_dir = dir_ + "/" + mode;
    const Outcome o = tvx("", "mine --matrices " + mode + " --count " + std::to_string(count) +
                                  " --out " + out_dir);
    ASSERT_EQ(o.status, 0) << mode << "\n" << o.out;
    const std::vector<Hit> found = hits(o.out);
    ASSERT_FALSE(found.empty()) << mode << ": the easy target gave no hit\n" << o.out;
    for (const Hit& h : found) EXPECT_EQ(h.verdict, "Accepted") << mode;
    EXPECT_NE(o.out.find(std::to_string(found.size()) + " hits, " +
                         std::to_string(found.size()) + " accepted"),
              std::string::npos)
        << o.out;
    std::size_t saved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out_dir)) {
      const std::string proof = entry.path().string();
      if (entry.path().extension() != ".proof") continue;
      ++saved;
      const Outcome again =
          tvx("", "verify --cert 3 --proof " + proof + " --header " + proof + ".header");
      EXPECT_EQ(again.status, 0) << proof << "\n" << again.out;
    }
    // Equal hits of a wrapped caller range share a file.
    EXPECT_GE(saved, 1u) << mode;
    EXPECT_LE(saved, found.size()) << mode;
  }
}

// The GEMM path's tile has rows 0 and 8: its hits' A-row openings span the nine rows between,
// and their proofs name only the two.
TEST_F(MineCommand, HitsOfTheGemmTileWhoseRowsAreEightApartAreAccepted) {
  const Outcome o = tvx("", "mine --shape gemm --matrices caller --count 256");
  ASSERT_EQ(o.status, 0) << o.out;
  const std::vector<Hit> found = hits(o.out);
  ASSERT_FALSE(found.empty()) << "the easy target gave no hit\n" << o.out;
  for (const Hit& h : found) EXPECT_EQ(h.verdict, "Accepted") << o.out;
}

// Device s of 2 takes the batches s, s + 2, ... of 256 work indices each.
TEST_F(MineCommand, TwoDevicesMineDisjointWorkOnTwoThreads) {
  const Outcome o = tvx("TVX_SIM_DEVICE_COUNT=2", "mine --matrices caller --count 1024");
  ASSERT_EQ(o.status, 0) << o.out;
  const std::regex row(R"(^ +(\d) +(\d+) +\d+ +\d+ +\d+ +\d+ +ok$)");
  std::set<unsigned> devices;
  std::istringstream in(o.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, row)) continue;
    devices.insert(unsigned(std::stoul(m[1])));
    EXPECT_EQ(m[2], "512") << l;
  }
  EXPECT_EQ(devices, (std::set<unsigned>{0, 1})) << o.out;
  std::set<unsigned> seen[2];
  for (const Hit& h : hits(o.out)) {
    EXPECT_EQ(h.work_index / 256 % 2, h.device) << "work index " << h.work_index;
    EXPECT_TRUE(seen[h.device].insert(h.work_index).second) << "mined twice: " << h.work_index;
  }
}

TEST_F(MineCommand, ARefusalIsOneLineAndAFailedExit) {
  struct Case {
    std::string env, args, says;
  };
  const Case cases[] = {
      {"", "mine --pack /nonexistent/libtvx_pack.so", "cannot load the pack: /nonexistent"},
      {"", "mine --verifier /nonexistent/libv.so", "cannot load the verifier: /nonexistent"},
      {"TVX_SIM_CC=8.6", "mine", "compute capability 8.6, which the pack does not support"},
      // The probe reads device 0 only: device 1's session is what refuses it.
      {"TVX_SIM_DEVICE_COUNT=2 TVX_SIM_CC=8.6", "mine --device 1",
       "device 1: session_create returned TVX_E_UNSUPPORTED (-2): the pack does not support the "
       "device's compute capability"},
      {"TVX_SIM_DEVICE_COUNT=2 TVX_SIM_CC=8.6", "mine --device 1 --device 0",
       "device 0 has compute capability 8.6, which the pack does not support"},
      // A noise rank that is not a power of two: the session refuses the configuration.
      {"", "mine --rank 48", "device 0: session_configure returned TVX_E_INVALID (-1)"},
      {"", "mine --device 3", "--device 3: the pack sees 1 devices"},
      // Packs of another ABI, and one that passes both checks but lacks the other exports.
      {"", "mine --pack " TVX_FAKE_PACK_ABI2, "tvx_pack_abi_version is 2, this host speaks 1"},
      {"", "mine --pack " TVX_FAKE_PACK_TABLE128,
       "the function table has size 128 and ABI 1, expected 192 and 1"},
      {"", "mine --pack " TVX_FAKE_PACK_TABLE_ABI2,
       "the function table has size 192 and ABI 2, expected 192 and 1"},
      {"", "mine --pack " TVX_FAKE_PACK_EXPORTS, "undefined symbol: tvx_pack_id"},
  };
  for (const Case& c : cases) expect_refusal(c.env, c.args, c.says);
}

// The record of each device's self-test, and a failed exit when a device fails it.
TEST(SelftestCommand, PrintsEachDevicesRecordAndFailsWhenADeviceFails) {
  const Outcome ok = tvx("TVX_SIM_DEVICE_COUNT=2", "selftest");
  EXPECT_EQ(ok.status, 0) << ok.out;
  for (const char* device : {"device 0", "device 1"}) {
    EXPECT_NE(ok.out.find(std::string(device) + "  verdict 2 passed 3 failed 0 fixed 7 message "
                                                "\"mining goldens ok\""),
              std::string::npos)
        << ok.out;
  }
  const Outcome other = tvx("TVX_SIM_CC=8.6", "selftest");
  EXPECT_EQ(other.status, 1) << other.out;
  EXPECT_NE(other.out.find("verdict 0 passed 0 failed 1 fixed 7 message \"device does not match "
                           "pack arch\""),
            std::string::npos)
      << other.out;
}

// Each shape on each device: a row with its kernel path and a positive rate. The shortest run
// still mines a round of jobs on each device; the CPU device's checks are off, as for any
// timing run, or the 16x16 shape's round alone takes seconds.
TEST(BenchCommand, RatesEachShapeOnEachDeviceWithItsKernelPath) {
  const std::string timing = "TVX_SIM_RACE_CHECK=0 TVX_SIM_INIT_CHECK=0";
  const std::map<std::string, std::string> path = {
      {"small", "tile kernels"}, {"16x16", "tile kernels"}, {"gemm", "GEMM"}};
  const std::regex row(R"(^ *(\S+) +(tile kernels|GEMM) +(\d+) +(\d+) +(\d+) +ok$)");
  for (const auto& [env, devices] :
       {std::pair<std::string, unsigned>{"", 1}, {"TVX_SIM_DEVICE_COUNT=2", 2}}) {
    const Outcome o = tvx(timing + " " + env, "bench --seconds 0.01");
    ASSERT_EQ(o.status, 0) << env << "\n" << o.out;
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
      EXPECT_TRUE(rated.insert({m[1], unsigned(std::stoul(m[3]))}).second) << "twice: " << l;
    }
    std::set<std::pair<std::string, unsigned>> expected;
    for (const auto& [shape, _] : path) {
      for (unsigned d = 0; d < devices; ++d) expected.insert({shape, d});
    }
    EXPECT_EQ(rated, expected) << env << "\n" << o.out;
  }
}

TEST(BenchCommand, ARefusalIsOneLineAndAFailedExit) {
  expect_refusal("", "bench --device 3", "--device 3: the pack sees 1 devices");
  expect_refusal("", "bench --pack /nonexistent/libtvx_pack.so",
                 "cannot load the pack: /nonexistent");
  expect_refusal("", "bench --pack " TVX_FAKE_PACK_ABI2,
                 "tvx_pack_abi_version is 2, this host speaks 1");
  expect_refusal("TVX_SIM_CC=8.6", "bench",
                 "device 0 has compute capability 8.6, which the pack does not support");
}

}  // namespace
