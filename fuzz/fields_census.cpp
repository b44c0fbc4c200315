// tvx_fuzz_census proof_fields|job <dir>...: replays the inputs of that fuzz target (files in the
// directories) and counts the answers by message, with numbers folded, so a run shows which
// stages its inputs reach. With TVX_CENSUS_SHOW=<text> it also names the inputs whose message
// contains that text.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "answer_checks.h"
#include "job_inputs.h"
#include "proof_edits.h"
#include "seed_proofs.h"
#include "verify/proof_decoding.h"

namespace {

// The message with every run of digits replaced by '#', cut before any list of bytes.
std::string folded(const std::string& message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '[') return out + "[...]";
    if (std::isdigit(uint8_t(message[i]))) {
      if (out.empty() || out.back() != '#') out += '#';
    } else {
      out += message[i];
    }
  }
  return out;
}

// The call an input of the target stands for, or none for an input the target skips.
std::optional<tvx::fuzz::Answer> replay(const std::string& target,
                                        const std::vector<tvx::PlainProof>& seeds,
                                        std::span<const uint8_t> input) {
  if (target == "job") {
    const std::optional<tvx::fuzz::JobCall> call = tvx::fuzz::job_call(input);
    if (!call) return std::nullopt;
    return tvx::fuzz::verify_checked(call->header, call->bytes, call->cert_version,
                                     call->bits_override);
  }
  const tvx::fuzz::EditedCall call = tvx::fuzz::apply_edits(input, seeds, tvx::fuzz::seed_header());
  return tvx::fuzz::verify_checked(call.header, call.bytes, call.cert_version, call.bits_override);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "proof_fields") != 0 && std::strcmp(argv[1], "job") != 0)) {
    std::fprintf(stderr, "usage: %s proof_fields|job <dir>...\n", argv[0]);
    return 2;
  }
  const std::string target = argv[1];
  std::vector<tvx::PlainProof> seeds;
  for (const tvx::fuzz::SeedProof& seed : tvx::fuzz::seed_proofs()) {
    seeds.push_back(*tvx::decode_plain_proof(seed.bytes));
  }
  const char* show = std::getenv("TVX_CENSUS_SHOW");
  std::map<std::string, std::size_t> counts;
  std::size_t inputs = 0;
  for (int a = 2; a < argc; ++a) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[a])) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file), {}};
      const std::optional<tvx::fuzz::Answer> answer = replay(target, seeds, input);
      if (!answer) continue;
      ++counts[std::to_string(answer->status) + " " + folded(answer->message)];
      if (show && answer->message.find(show) != std::string::npos) {
        std::printf("%s: %s\n", entry.path().c_str(), answer->message.c_str());
      }
      ++inputs;
    }
  }
  std::printf("%zu inputs, %zu distinct answers\n", inputs, counts.size());
  for (const auto& [answer, count] : counts) std::printf("%7zu  %s\n", count, answer.c_str());
  return 0;
}
