// What tvx mine tells a miner and a monitor: progress lines with rates over 10 s, 60 s and the
// whole run, JSON lines whose summary counts its hit events, the human lines in a log file,
// options from a TOML file, and a clean stop on SIGINT and SIGTERM with the summary.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace tvx::tool_test {
namespace {

using nlohmann::json;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MineOutput, ProgressOffATerminalIsALinePerIntervalWithAUtcTimeStampAndThreeRates) {
  const Outcome o = tvx("TVX_SIM_DEVICE_COUNT=2", "mine --matrices caller --count 512");
  ASSERT_EQ(o.status, 0) << o.all();
  const std::regex device(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ device [01]: \d+ tiles/s \(10 s\), )"
                          R"(\d+ \(60 s\), \d+ \(all\); \d+ work indices, \d+ hits, \d+ accepted; )"
                          R"((mining|ok)$)");
  const std::regex total(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ total: \d+ tiles/s \(10 s\), \d+ )"
                         R"(\(60 s\), \d+ \(all\); \d+ hits, \d+ accepted$)");
  std::size_t devices = 0, totals = 0;
  std::istringstream in(o.err);
  for (std::string l; std::getline(in, l);) {
    EXPECT_EQ(l.find('\r'), std::string::npos) << l;
    EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
    devices += std::regex_match(l, device);
    totals += std::regex_match(l, total);
  }
  EXPECT_GE(devices, 2u) << o.err;
  EXPECT_EQ(devices, 2 * totals) << o.err;
}

// Every line of standard output is a JSON event; the summary counts the hit events; the human
// lines went to standard error and, with --log-file, to the file.
TEST(MineOutput, JsonLinesCountTheirHitsAndTheHumanLinesGoToStandardErrorAndTheLog) {
  TempDir dir;
  const std::string log = dir.path() + "/mine.log";
  const Outcome o = tvx("TVX_SIM_DEVICE_COUNT=2", "mine --json --matrices caller --count 512 "
                                                  "--out " + dir.path() + " --log-file " + log);
  ASSERT_EQ(o.status, 0) << o.all();
  std::size_t hit_events = 0, accepted_events = 0, stats = 0;
  std::optional<json> summary;
  std::istringstream in(o.out);
  for (std::string l; std::getline(in, l);) {
    const json event = json::parse(l, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << l;
    const std::string kind = event.at("event");
    if (kind == "hit") {
      ++hit_events;
      accepted_events += event.at("verdict") == "Accepted";
      EXPECT_EQ(event.at("header_record").get<std::string>().size(), 152u);
      EXPECT_EQ(event.at("tile").size(), 2u);
      const std::string file = event.at("file");
      EXPECT_EQ(read_text(file).size(), event.at("bytes").get<std::size_t>()) << file;
    } else if (kind == "stats") {
      ++stats;
      EXPECT_EQ(event.at("devices").size(), 2u);
      EXPECT_TRUE(event.at("total").contains("rate_10s"));
    } else {
      EXPECT_EQ(kind, "summary");
      summary = event;
    }
  }
  ASSERT_TRUE(summary) << o.out;
  EXPECT_GT(hit_events, 0u);
  EXPECT_GT(stats, 0u);
  EXPECT_EQ(summary->at("hits"), hit_events);
  EXPECT_EQ(summary->at("accepted"), accepted_events);
  EXPECT_EQ(summary->at("exit_status"), 0);
  EXPECT_EQ(summary->at("devices").size(), 2u);
  EXPECT_EQ(saved_proofs(dir.path()).size(), hit_events);

  EXPECT_EQ(lines_starting(o.err, "hit ").size(), hit_events);
  const std::string logged = read_text(log);
  EXPECT_EQ(lines_starting(logged, "hit ").size(), hit_events);
  EXPECT_EQ(lines_starting(logged, "total     ").size(), 1u) << logged;
}

// The README's example file: every long option may come from it, and the command line wins.
TEST(MineOutput, OptionsComeFromATomlFileAndTheCommandLineWins) {
  const std::string config = TVX_EXAMPLE_CONFIG;
  const Outcome o = tvx("TVX_SIM_DEVICE_COUNT=2", "mine --config " + config + " --count 256");
  ASSERT_EQ(o.status, 0) << o.all();
  EXPECT_NE(o.out.find("shape     gemm: m=128 n=256 k=2048"), std::string::npos) << o.out;
  const std::regex row(R"(^ +([01]) +(\d+) +\d+)");
  unsigned long long work = 0;
  std::set<std::string> devices;
  std::istringstream in(o.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, row)) {
      devices.insert(m[1]);
      work += std::stoull(m[2]);
    }
  }
  EXPECT_EQ(devices, (std::set<std::string>{"0", "1"}));
  EXPECT_EQ(work, 256u) << o.out;
}

TEST(MineOutput, DevicesAreListedWithCommasOrOneOptionEach) {
  for (const std::string devices : {"--device 0,1", "--device 1 --device 0"}) {
    const Outcome o = tvx("TVX_SIM_DEVICE_COUNT=2", "mine --matrices caller --count 256 " + devices);
    ASSERT_EQ(o.status, 0) << devices << "\n" << o.all();
    EXPECT_EQ(lines_starting(o.out, "     0 ").size() + lines_starting(o.out, "     1 ").size(),
              2u)
        << o.out;
  }
}

// A signal while mining: the hits popped are proved and saved, the summary is printed, and
// the exit status tells the signal. Each saved proof has its header and version beside it and
// no file is left half-written.
TEST(MineOutput, SigintAndSigtermStopCleanlyWithTheSummary) {
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = tvx_interrupted("TVX_SIM_DEVICE_COUNT=2",
                                      "mine --matrices caller --seconds 60 --out " + dir.path(),
                                      "hit ", {signal});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(o.status, status) << o.all();
    EXPECT_EQ(lines_starting(o.out, "total     ").size(), 1u) << o.all();
    EXPECT_EQ(lines_starting(o.out, std::string("stopped   by ") +
                                        (signal == SIGINT ? "SIGINT" : "SIGTERM"))
                  .size(),
              1u)
        << o.out;
    const std::vector<std::string> proofs = saved_proofs(dir.path());
    EXPECT_EQ(proofs.size(), hits(o.out).size());
    for (const std::string& p : proofs) {
      EXPECT_EQ(read_text(p + ".header").size(), 76u) << p;
      EXPECT_EQ(read_text(p + ".cert"), "3\n") << p;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().extension(), ".partial") << "left behind: " << entry.path();
    }
  }
}

TEST(MineOutput, ASecondSigintEndsTheProcessAtOnce) {
  const Outcome o = tvx_interrupted("", "mine --matrices caller --seconds 60", "hit ",
                                    {SIGINT, SIGINT});
  EXPECT_EQ(o.status, 130) << o.all();
  // The second came while the jobs of the first were still being finished.
  EXPECT_TRUE(lines_starting(o.out, "total     ").empty()) << o.all();
}

// tvx demo through the pack stops the same way, here before any hit.
TEST(MineOutput, TheDemoStopsCleanlyOnSigint) {
  const Outcome o = tvx_interrupted("", "demo --bits 0x03000001", "target ", {SIGINT});
  EXPECT_EQ(o.status, 130) << o.all();
  EXPECT_EQ(lines_starting(o.out, "total     0 hits").size(), 1u) << o.all();
}

}  // namespace
}  // namespace tvx::tool_test
