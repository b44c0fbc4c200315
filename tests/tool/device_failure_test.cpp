// A device that fails in the middle of a run, through a pack whose device 1 fails its submits
// (faulty_pack.c): a transient failure gets the device new sessions after growing pauses and
// is given up after a few, while the other device mines on; a fault the runtime keeps stops
// every device, and the tool proves and saves what it has and exits 3 for its supervisor.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace tvx::tool_test {
namespace {

const std::string kFaulty = "--pack " TVX_FAULTY_PACK;

// The summary row of `device`.
std::string row(const std::string& out, unsigned device) {
  const std::regex line("^ +" + std::to_string(device) + " +\\d+ +\\d+ +\\d+ +\\d+ +\\d+ +\\d+  (.*)$");
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) return m[1];
  }
  return "no row";
}

// Every saved proof verifies; the device that went on mining saved some.
void expect_saved_proofs_verify(const std::string& dir) {
  const std::vector<std::string> proofs = saved_proofs(dir);
  EXPECT_TRUE(std::any_of(proofs.begin(), proofs.end(), [](const std::string& p) {
    return p.find("/device0-") != std::string::npos;
  }));
  for (const std::string& proof : proofs) {
    const Outcome again = tvx("", "verify --proof " + proof);
    EXPECT_EQ(again.status, 0) << proof << "\n" << again.all();
  }
}

// The work mined by the devices, from the summary rows.
unsigned long long work_done(const std::string& out) {
  unsigned long long work = 0;
  const std::regex line(R"(^ +\d +(\d+) +\d+)");
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) work += std::stoull(m[1]);
  }
  return work;
}

// Device 1 fails from its second job on, its new sessions too. The batches it could not finish
// are mined by device 0.
TEST(DeviceFailure, ATransientFailureIsRetriedAFewTimesThenGivenUpWhileTheOtherDeviceMines) {
  TempDir dir;
  const Outcome o = tvx("TVX_SIM_DEVICE_COUNT=2 TVX_FAULT=1,2,nomem,0",
                        "mine --matrices caller --count 1024 --out " + dir.path() + " " + kFaulty);
  EXPECT_EQ(o.status, 1) << o.all();
  EXPECT_EQ(row(o.out, 0), "ok");
  EXPECT_EQ(row(o.out, 1),
            "given up after 3 restarts: session_create returned TVX_E_NOMEM (-4); the pack's "
            "last error: \"create: out of memory\"");
  EXPECT_EQ(lines_starting(o.err, "tvx mine: device 1: given up after 3 restarts").size(), 1u)
      << o.all();
  // While it was being retried its progress line said so.
  EXPECT_NE(o.err.find("device 1: "), std::string::npos);
  EXPECT_NE(o.err.find("(last failure: session_"), std::string::npos) << o.err;
  EXPECT_EQ(work_done(o.out), 1024u) << o.out;
  expect_saved_proofs_verify(dir.path());
}

TEST(DeviceFailure, ADeviceThatRecoversEndsWell) {
  const Outcome o = tvx("TVX_SIM_DEVICE_COUNT=2 TVX_FAULT=1,2,nomem,1",
                        "mine --matrices caller --count 1024 " + kFaulty);
  EXPECT_EQ(o.status, 0) << o.all();
  EXPECT_EQ(row(o.out, 1), "ok after 1 restart");
  // The batches of the failed session were mined by the new one: all 8 headers in full.
  EXPECT_EQ(work_done(o.out), 1024u) << o.all();
}

TEST(DeviceFailure, AFaultTheRuntimeKeepsStopsEveryDeviceWithItsOwnStatus) {
  TempDir dir;
  const Outcome o = tvx("TVX_SIM_DEVICE_COUNT=2 TVX_FAULT=1,3,illegal,0",
                        "mine --matrices caller --seconds 30 --out " + dir.path() + " " + kFaulty);
  EXPECT_EQ(o.status, 3) << o.all();
  // Device 1 met the fault first; the other may have met it too before it stopped.
  const std::regex stopped(R"(stopped   device [01]: session_\w+ returned TVX_E_GPU \(-6\); the )"
                           R"(pack's last error: "poll: an illegal memory access was encountered": )"
                           R"(the device's runtime is lost until the process ends)");
  EXPECT_TRUE(std::regex_search(o.out, stopped)) << o.all();
  // The run stopped at the fault, long before its 30 s.
  std::smatch total;
  ASSERT_TRUE(std::regex_search(o.out, total, std::regex(R"(total .* in (\d+)\.\d+ s)"))) << o.out;
  EXPECT_LT(std::stoi(total[1]), 30);
  EXPECT_EQ(lines_starting(o.err, "tvx mine: device 1: session_submit").size(), 1u) << o.err;
  expect_saved_proofs_verify(dir.path());
}

}  // namespace
}  // namespace tvx::tool_test
