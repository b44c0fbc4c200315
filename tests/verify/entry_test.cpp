// The entry behind the export: an allocation failure anywhere in a call ends as status 2.
#include "verify/entry.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "allocation_watch.h"
#include "exported_verifier.h"
#include "proof_writer.h"
#include "sample_proofs.h"

namespace {

using Buffer = std::array<char, TVX_VERIFY_MESSAGE_LEN>;

// Allocates nothing itself, so a watch around it sees only the entry's allocations.
uint32_t run(const std::vector<uint8_t>& proof, uint32_t cert_version, Buffer& message) {
  const BlockHeaderParams header = tvx::test::sample_header();
  return tvx::verify_entry(&header, proof.data(), proof.size(), cert_version, 0, message.data());
}

TEST(Entry, EveryAllocationFailureIsStatus2) {
  const std::vector<uint8_t> v1 = tvx::test::encode_proof_v1(tvx::test::sample_proof());
  Buffer message{};
  std::size_t allocations;
  {
    tvx::test::AllocationWatch watch;
    run(v1, 3, message);
    allocations = watch.count();
  }
  ASSERT_GT(allocations, 0u);
  for (std::size_t n = 1; n <= allocations; ++n) {
    uint32_t status;
    {
      tvx::test::AllocationWatch failing(n);
      status = run(v1, 3, message);
    }
    EXPECT_EQ(status, VERIFY_ERROR) << "allocation " << n;
    EXPECT_STREQ(message.data(), "panic: std::bad_alloc") << "allocation " << n;
  }
}

}  // namespace
