// Concurrent calls that accept: genuine mixture-of-experts proofs verified from several threads
// at once, mixed with rejections, each answered as when it runs alone. Under ThreadSanitizer
// this is where two first uses of the BLAKE3 library raced on its CPU-feature global.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "exported_verifier.h"
#include "moe_proof_builder.h"
#include "moe_sample_jobs.h"
#include "proof_writer.h"

namespace tvx::test {
namespace {

constexpr uint32_t kEasyBits = 0x207fffff;

struct Call {
  std::vector<uint8_t> bytes;
  uint32_t cert_version;
  uint32_t bits_override;
  Answer alone;  // the answer of the call on its own
};

TEST(ConcurrencyRegression, AcceptedAndRejectedProofsAnswerAsAlone) {
  std::vector<Call> calls;
  for (const MoECase& c : sample_moe_cases()) {
    std::vector<uint8_t> bytes = encode_proof(build_moe_proof(c.job, c.tile, sample_header()).proof);
    calls.push_back({bytes, 3, kEasyBits, {}});
    calls.push_back({bytes, 2, 0, {}});  // the header's real difficulty
    bytes[bytes.size() / 2] ^= 1;
    calls.push_back({bytes, 2, kEasyBits, {}});
  }
  std::size_t accepted = 0;
  for (Call& c : calls) {
    c.alone = call_export(c.bytes, c.cert_version, c.bits_override);
    accepted += c.alone.status == VERIFY_ACCEPTED;
  }
  ASSERT_GE(accepted, calls.size() / 3);

  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 3 * calls.size(); ++i) {
        const Call& c = calls[(t + i) % calls.size()];
        if (!(call_export(c.bytes, c.cert_version, c.bits_override) == c.alone)) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tvx::test
