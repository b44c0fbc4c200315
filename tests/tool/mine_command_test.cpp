// tvx mine run as a miner runs it: every hit it reports is accepted and its saved proof
// verifies again with tvx verify alone; the GEMM shape mines past its first batch; with caller
// matrices no tile of one header is mined twice and the header moves on; no hit is lost when a
// job has more hits than its buffer set's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tool_run.h"

namespace tvx::tool_test {
namespace {

constexpr const char* kTwoDevices = "TVX_SIM_DEVICE_COUNT=2";

// The run ended well, every hit was accepted and the totals count them.
void expect_all_accepted(const Outcome& o, const std::vector<Hit>& found) {
  EXPECT_EQ(o.status, 0) << o.all();
  for (const Hit& h : found) EXPECT_EQ(h.verdict, "Accepted");
  const std::string total = std::to_string(found.size());
  EXPECT_NE(o.out.find("total     " + total + " hits, " + total + " accepted"), std::string::npos)
      << o.all();
}

// Every saved proof verifies with tvx verify given nothing but the proof; no two are alike.
void expect_saved_proofs_verify(const std::string& dir, std::size_t accepted) {
  const std::vector<std::string> proofs = saved_proofs(dir);
  EXPECT_EQ(proofs.size(), accepted);
  for (const std::string& proof : proofs) {
    const Outcome again = tvx("", "verify --proof " + proof);
    EXPECT_EQ(again.status, 0) << proof << "\n" << again.all();
  }
  const std::vector<std::string> sums = digests(proofs);
  EXPECT_EQ(std::set<std::string>(sums.begin(), sums.end()).size(), proofs.size());
}

TEST(MineCommand, EveryHitInBothMatrixModesIsAcceptedAndVerifiesAgainFromItsFiles) {
  for (const std::string mode : {"generated --count 2", "caller"}) {
    TempDir dir;
    const Outcome o = tvx("", "mine --matrices " + mode + " --out " + dir.path());
    const std::vector<Hit> found = hits(o.out);
    ASSERT_FALSE(found.empty()) << mode << ": the easy target gave no hit\n" << o.all();
    expect_all_accepted(o, found);
    expect_saved_proofs_verify(dir.path(), found.size());
  }
}

// The GEMM shape's 256 tiles are one block: the work past it is the next header's, on one
// device and on two.
TEST(MineCommand, TheGemmShapeMinesPastItsFirstBatch) {
  struct Case {
    std::string env, args;
    std::set<unsigned long long> headers;
  };
  const Case cases[] = {
      {"", "--first 256 --count 256", {1}},
      {kTwoDevices, "--count 1024", {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Outcome o = tvx(c.env, "mine --shape gemm --out " + dir.path() + " " + c.args);
    const std::vector<Hit> found = hits(o.out);
    ASSERT_FALSE(found.empty()) << c.args << "\n" << o.all();
    expect_all_accepted(o, found);
    std::set<unsigned long long> headers;
    for (const Hit& h : found) headers.insert(h.header);
    EXPECT_EQ(headers, c.headers) << c.args;
    expect_saved_proofs_verify(dir.path(), found.size());
  }
}

// Caller matrices: 8 headers of the small shape's 128 tiles on two devices. No (header, tile)
// twice, each header on one device, every proof distinct.
TEST(MineCommand, CallerMatricesNeverMineATileOfAHeaderTwice) {
  TempDir dir;
  const Outcome o = tvx(kTwoDevices, "mine --matrices caller --count 1024 --out " + dir.path());
  const std::vector<Hit> found = hits(o.out);
  ASSERT_GT(found.size(), 8u) << o.all();
  expect_all_accepted(o, found);
  std::set<std::tuple<unsigned long long, unsigned, unsigned>> tiles;
  std::map<unsigned long long, unsigned> device_of;
  for (const Hit& h : found) {
    EXPECT_LT(h.header, 8u);
    EXPECT_LT(h.work_index, 128u);
    EXPECT_TRUE(tiles.insert({h.header, h.t_rows, h.t_cols}).second)
        << "header " << h.header << " tile (" << h.t_rows << ", " << h.t_cols << ") twice";
    EXPECT_EQ(device_of.emplace(h.header, h.device).first->second, h.device)
        << "header " << h.header << " on two devices";
  }
  std::set<unsigned> devices;
  for (const auto& [header, device] : device_of) devices.insert(device);
  EXPECT_EQ(devices, (std::set<unsigned>{0, 1})) << o.all();
  expect_saved_proofs_verify(dir.path(), found.size());
}

// Generated matrices: no pair twice across two devices, and each device mines its share.
TEST(MineCommand, GeneratedPairsAreMinedOnceAcrossTwoDevices) {
  const Outcome o = tvx(kTwoDevices, "mine --count 4");
  const std::vector<Hit> found = hits(o.out);
  expect_all_accepted(o, found);
  std::set<std::tuple<unsigned, unsigned, unsigned>> tiles;
  std::map<unsigned, unsigned> device_of;
  for (const Hit& h : found) {
    EXPECT_LT(h.work_index, 4u);
    EXPECT_TRUE(tiles.insert({h.work_index, h.t_rows, h.t_cols}).second);
    EXPECT_EQ(device_of.emplace(h.work_index, h.device).first->second, h.device)
        << "pair " << h.work_index << " on two devices";
  }
  const std::regex row(R"(^ +(\d) +(\d+) +\d+ +\d+ +\d+ +\d+ +\d+ +ok$)");
  unsigned pairs = 0;
  std::istringstream in(o.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, row)) pairs += unsigned(std::stoul(m[2]));
  }
  EXPECT_EQ(pairs, 4u) << o.all();
}

// A target every tile meets: each job's buffer set holds 8 records of far more hits, and the
// rest are mined again in parts. Hits = tiles mined, every one accepted.
TEST(MineCommand, EveryHitIsProvedWhenEveryTileMeetsTheTarget) {
  struct Case {
    std::string args;
    unsigned tiles;
  };
  const Case cases[] = {
      {"--matrices generated --count 1", 128},
      {"--matrices caller --count 128", 128},
      {"--shape gemm --count 256", 256},  // the GEMM path: one block of 256 tiles
  };
  for (const Case& c : cases) {
    const Outcome o = tvx("", "mine --bits 0x2000ffff " + c.args);
    const std::vector<Hit> found = hits(o.out);
    ASSERT_EQ(found.size(), c.tiles) << c.args << "\n" << o.all();
    expect_all_accepted(o, found);
    std::set<std::tuple<unsigned, unsigned, unsigned>> tiles;
    for (const Hit& h : found) tiles.insert({h.work_index, h.t_rows, h.t_cols});
    EXPECT_EQ(tiles.size(), c.tiles) << c.args;
    const std::vector<std::string> lines = lines_starting(o.out, "hit ");
    const auto recovered = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find(", recovered") != std::string::npos;
    });
    // A job hands over at most 8 records, and each of these runs is one job: the rest were
    // recovered, and the total says how many.
    EXPECT_EQ(recovered, c.tiles - 8) << c.args;
    EXPECT_NE(o.out.find(std::to_string(recovered) + " recovered in"), std::string::npos)
        << o.all();
  }
}

}  // namespace
}  // namespace tvx::tool_test
