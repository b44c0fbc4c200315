// The tvx commands end to end: the demo mines, builds and verifies; tvx verify checks the files
// the demo saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo.h"
#include "inspect.h"
#include "tool_support.h"
#include "verify_command.h"

namespace {

// Calls a command in this process as main would, with args[0] as its name. args is taken by value,
// so the command gets writable strings that live until it returns.
int run(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return command(int(argv.size()), argv.data());
}

class ToolCommands : public testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/tvx-tool-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    proof_ = path;
    header_ = proof_ + ".header";
  }
  void TearDown() override {
    std::remove(proof_.c_str());
    std::remove(header_.c_str());
    std::remove((proof_ + ".cert").c_str());
  }

  // tvx demo with the built libraries, saving its proof in the fixture's files.
  int demo(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"demo", "--out", proof_, "--verifier", library_,
                                     "--pack", pack_};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(tvx::tool::run_demo, args);
  }

  // tvx verify on the saved files with `extra` options.
  int verify(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"verify", "--header", header_, "--proof", proof_,
                                     "--verifier", library_};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(tvx::tool::run_verify, args);
  }

  std::string proof_, header_;
  const std::string library_ = TVX_PROOF_VERIFY_LIBRARY;
  const std::string pack_ = TVX_PACK_LIBRARY;
};

TEST_F(ToolCommands, DemoProofVerifiesFromItsFiles) {
  ASSERT_EQ(demo({}), 0);
  auto header = tvx::tool::read_file(header_);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->size(), 76u);

  EXPECT_EQ(verify({}), 0);
  EXPECT_EQ(verify({"--bits", "0x03000001"}), 1);  // a target no hash meets
  EXPECT_EQ(verify({"--cert", "4"}), 2);           // the verifier's own error status
}

// The mixture-of-experts demo proves at version 2 by default; the block's version decides.
TEST_F(ToolCommands, MoEDemoProofVerifiesFromVersion2On) {
  ASSERT_EQ(run(tvx::tool::run_demo, {"demo", "--moe", "--out", proof_, "--verifier", library_}),
            0);
  EXPECT_EQ(verify({"--cert", "2"}), 0);
  EXPECT_EQ(verify({"--cert", "1"}), 1);  // the version gate
  // Writes over the first demo's files, so the check after it is on the new version 3 proof.
  ASSERT_EQ(run(tvx::tool::run_demo,
                {"demo", "--moe", "--cert", "3", "--out", proof_, "--verifier", library_}),
            0);
  EXPECT_EQ(verify({"--cert", "3"}), 0);
}

// Each bad call next to files that verify: only the call itself can be refused.
TEST_F(ToolCommands, VerifyRefusesBadArgumentsAndFiles) {
  ASSERT_EQ(demo({}), 0);
  ASSERT_EQ(verify({}), 0);
  const std::string missing = proof_ + ".missing";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the start of what stderr says: the option at fault first
  };
  const std::string cert = "--cert: not a number of 32 bits\n";
  const Case cases[] = {
      {{"verify"}, "--proof is required\n"},
      {{"verify", "--header", header_, "--verifier", library_}, "--proof is required\n"},
      {{"verify", "--header", header_, "--proof", proof_, "--verifier", library_, "--cert", "x"},
       cert},
      {{"verify", "--header", header_, "--proof", proof_, "--verifier", library_, "--cert", "-1"},
       cert},
      {{"verify", "--header", header_, "--proof", proof_, "--verifier", library_, "--cert",
        "4294967296"},
       cert},
      {{"verify", "--header", header_, "--proof", proof_, "--verifier", library_, "--bits", "zz"},
       "--bits: not a hexadecimal number of 32 bits\n"},
      {{"verify", "--header", header_, "--proof", proof_, "--verifier", library_, "--cert"},
       "--cert: 1 required N missing\n"},
      {{"verify", "--header", missing, "--proof", proof_, "--verifier", library_}, "tvx verify: "},
      {{"verify", "--header", header_, "--proof", missing, "--verifier", library_}, "tvx verify: "},
      {{"verify", "--header", proof_, "--proof", proof_, "--verifier", library_},
       "tvx verify: a header file holds 76 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testing::internal::CaptureStderr();
    const int status = run(tvx::tool::run_verify, c.args);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
}

TEST(HeaderFile, RoundTripsAndRefusesOtherSizes) {
  BlockHeaderParams h{};
  h.version = 0x01020304;
  h.prev_block_hash[0] = 9;
  h.merkle_root[31] = 7;
  h.time = 0xA0B0C0D0;
  h.bits = 0x1d00ffff;
  const auto bytes = tvx::tool::header_file_bytes(h);
  // Numbers are stored low byte first, so version 0x01020304 begins with 0x04. The previous hash
  // starts at 4 and the Merkle root at 36, which puts its byte 31 at 67; time starts at 68, and 75
  // is the top byte of bits.
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[4], 9);
  EXPECT_EQ(bytes[67], 7);
  EXPECT_EQ(bytes[68], 0xD0);
  EXPECT_EQ(bytes[75], 0x1d);
  auto back = tvx::tool::header_from_file_bytes(bytes);
  ASSERT_TRUE(back.has_value());
  // Comparing the bytes again covers every field at once, including those left zero.
  EXPECT_EQ(tvx::tool::header_file_bytes(*back), bytes);
  const std::vector<uint8_t> short_file(75);
  auto refused = tvx::tool::header_from_file_bytes(short_file);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "a header file holds 76 bytes, not 75");
}

// Help is an answer, not a bad option: every command prints it and succeeds.
TEST(ToolHelp, EveryCommandHasIt) {
  EXPECT_EQ(run(tvx::tool::run_demo, {"demo", "-h"}), 0);
  EXPECT_EQ(run(tvx::tool::run_verify, {"verify", "--help"}), 0);
  EXPECT_EQ(run(tvx::tool::run_inspect, {"inspect", "-h"}), 0);
  // Without a file to inspect the call is a usage error, unlike a request for help.
  EXPECT_EQ(run(tvx::tool::run_inspect, {"inspect"}), 2);
}

TEST(Demo, RefusesBadOptions) {
  const std::vector<std::vector<std::string>> bad = {
      {"demo", "--moe", "--cert", "1"}, {"demo", "--bits", "zz"}, {"demo", "--bits", "123456789ab"},
      {"demo", "--seed", "-1"}, {"demo", "--cert"},       {"demo", "--cert", "4"},
      {"demo", "--bits", "0"},
      {"demo", "--frobnicate", "1"}, {"demo", "stray"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(run(tvx::tool::run_demo, args), 2);
  }
}

}  // namespace
