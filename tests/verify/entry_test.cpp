// The entry behind the export: an allocation failure anywhere in a call, on the calling thread
// or on the worker pool's, a thread's first call or a later one, ends as status 2; the memory a
// call of the largest size holds.
#include "verify/entry.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "allocation_watch.h"
#include "host/generated_input.h"
#include "host/proof_builder.h"
#include "host/proof_writer.h"
#include "core/pattern.h"
#include "core/pool_threads.h"
#include "exported_verifier.h"
#include "proof_writer.h"
#include "sample_proofs.h"

namespace {

using Buffer = std::array<char, TVX_VERIFY_MESSAGE_LEN>;
using Threads = tvx::test::AllocationWatch::Threads;

constexpr uint32_t kEasyBits = 0x207fffff;

std::vector<uint32_t> consecutive(uint32_t count) {
  std::vector<uint32_t> out(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = i;
  return out;
}

// A genuine proof large enough that its jackpot is worked out on the pool beside the Blake
// program, which hashes its 544 opened chunks in pool tasks: a 4 x 64 tile over k = 8192.
tvx::PlainProof genuine_pool_plain_proof() {
  const tvx::host::GeneratedMatrices matrices =
      tvx::host::generated_matrices(3, 0, 8, 64, 8192);
  const tvx::host::Job job{.header = tvx::test::sample_header(),
                              .config = {.rows_pattern = *tvx::decompose(consecutive(4)),
                                         .cols_pattern = *tvx::decompose(consecutive(64)),
                                         .k = 8192,
                                         .noise_rank = 64,
                                         .moe = std::nullopt},
                              .m = 8,
                              .n = 64,
                              .a = matrices.a,
                              .bt = matrices.bt,
                              .moe = std::nullopt};
  auto proof = tvx::host::build_plain_proof(job, {0, 0});
  EXPECT_TRUE(proof.has_value());
  return std::move(*proof);
}

std::vector<uint8_t> genuine_pool_proof() {
  return *tvx::host::write_plain_proof(genuine_pool_plain_proof(),
                                       tvx::host::ProofLayout::kCurrent);
}

struct Call {
  const char* what;
  std::vector<uint8_t> proof;
  uint32_t cert_version, bits_override;
  uint32_t status;  // of the call when every allocation succeeds
  Threads threads;  // where allocations fail
};

// Allocates nothing itself, so a watch around it sees only the entry's allocations.
uint32_t run(const Call& call, Buffer& message) {
  const BlockHeaderParams header = tvx::test::sample_header();
  return tvx::verify_entry(&header, call.proof.data(), call.proof.size(), call.cert_version,
                           call.bits_override, message.data());
}

TEST(Entry, EveryAllocationFailureIsStatus2) {
  const Call calls[] = {
      {"rejected at strip extraction", tvx::test::encode_proof_v1(tvx::test::sample_proof()), 3,
       0, VERIFY_REJECTED, Threads::calling},
      {"accepted, with the pool", genuine_pool_proof(), 3, kEasyBits, VERIFY_ACCEPTED,
       Threads::all},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    Buffer message{};
    // The pool's threads start, and allocate for themselves, outside any watch: failures are
    // meant for the verifier's work, not for the pool's own start-up.
    for (int warm = 0; warm < 4; ++warm) ASSERT_EQ(run(call, message), call.status);
    std::size_t allocations;
    {
      tvx::test::AllocationWatch watch(0, call.threads);
      ASSERT_EQ(run(call, message), call.status) << message.data();
      allocations = watch.count();
    }
    ASSERT_GT(allocations, 0u);
    // The pool's threads take tasks as they come, so which allocation is the n-th one, and
    // how many there are, may change from run to run; a run in which the n-th never comes
    // answers as without failures.
    // A loaded machine may leave every task to the calling thread for a whole sweep; the
    // sweep runs again (up to eight times) until some allocations fell on the pool.
    const bool wants_pool = call.threads == Threads::all && tvx::pool_threads() > 1;
    std::size_t elsewhere = 0;
    for (int sweep = 0; sweep < 8 && (sweep == 0 || (wants_pool && elsewhere == 0)); ++sweep) {
      std::size_t failed = 0;
      for (std::size_t n = 1; n <= allocations; ++n) {
        uint32_t status;
        bool injected;
        {
          tvx::test::AllocationWatch failing(n, call.threads);
          status = run(call, message);
          injected = failing.failed();
          elsewhere += failing.elsewhere();
        }
        if (!injected) {
          EXPECT_EQ(status, call.status) << "allocation " << n;
          continue;
        }
        ++failed;
        EXPECT_EQ(status, VERIFY_ERROR) << "allocation " << n;
        EXPECT_STREQ(message.data(), "panic: std::bad_alloc") << "allocation " << n;
      }
      EXPECT_GE(failed, allocations * 9 / 10);
    }
    // (Under ThreadSanitizer the pool runs on the calling thread alone.)
    if (wants_pool) {
      EXPECT_GT(elsewhere, 0u) << "no allocation on the pool";
    }
  }
}

// A thread's first call grows the buffer its later calls reuse: each of its allocations,
// those of the growth among them, fails as cleanly as a warm thread's.
TEST(Entry, EveryAllocationFailureOfAThreadsFirstCallIsStatus2) {
  const Call call{"accepted", genuine_pool_proof(), 3, kEasyBits, VERIFY_ACCEPTED,
                  Threads::calling};
  Buffer message{};
  // The pool starts outside any watch.
  ASSERT_EQ(run(call, message), call.status) << message.data();
  // On a thread of its own, with whatever it allocates for itself first.
  const auto on_a_new_thread = [&](std::size_t fail_at, std::size_t& allocations) {
    bool injected = false;
    std::thread([&] {
      tvx::test::AllocationWatch watch(fail_at, call.threads);
      const uint32_t status = run(call, message);
      allocations = watch.count();
      injected = watch.failed();
      EXPECT_EQ(status, injected ? uint32_t(VERIFY_ERROR) : call.status) << "allocation " << fail_at;
    }).join();
    return injected;
  };
  std::size_t first = 0, warm = 0;
  ASSERT_FALSE(on_a_new_thread(0, first));
  {
    tvx::test::AllocationWatch watch(0, call.threads);
    ASSERT_EQ(run(call, message), call.status);
    warm = watch.count();
  }
  ASSERT_GT(first, warm) << "the first call grows nothing";
  std::size_t failed = 0;
  for (std::size_t n = 1; n <= first; ++n) {
    std::size_t unused;
    if (!on_a_new_thread(n, unused)) continue;
    ++failed;
    EXPECT_STREQ(message.data(), "panic: std::bad_alloc") << "allocation " << n;
  }
  EXPECT_GE(failed, first * 9 / 10);
}

// A genuine proof grown to the largest input with extra A leaves (1040 wire bytes each) that no
// check reads: the call decodes all of them and accepts the proof, in either layout. What it holds at
// once, beside the caller's input, stays within twice the input and 16 MiB.
TEST(Entry, ALargestProofInEitherLayoutHoldsAtMostTwiceItsSizeAndSixteenMiB) {
  tvx::PlainProof proof = genuine_pool_plain_proof();
  const std::size_t base = tvx::test::encode_proof(proof).size();
  tvx::MerkleProof& a = proof.a_proof.merkle_proof;
  const std::size_t extra = (TVX_VERIFY_MAX_PROOF_LEN - base) / (8 + 1024 + 8);
  a.leaves.resize(a.leaves.size() + extra, a.leaves.front());
  for (std::size_t i = 0; i < extra; ++i) a.leaf_indices.push_back(a.num_leaves + i);
  for (const bool v1 : {false, true}) {
    SCOPED_TRACE(v1 ? "legacy V1 layout" : "current layout");
    const Call call{"", v1 ? tvx::test::encode_proof_v1(proof) : tvx::test::encode_proof(proof),
                    3, kEasyBits, VERIFY_ACCEPTED, Threads::all};
    ASSERT_LE(call.proof.size(), TVX_VERIFY_MAX_PROOF_LEN);
    ASSERT_GT(call.proof.size(), TVX_VERIFY_MAX_PROOF_LEN - 2048);
    Buffer message{};
    std::size_t peak;
    {
      tvx::test::AllocationWatch watch(0, Threads::all);
      ASSERT_EQ(run(call, message), call.status) << message.data();
      peak = watch.peak();
    }
    RecordProperty(v1 ? "v1_peak_bytes" : "current_peak_bytes", std::to_string(peak));
    EXPECT_LE(peak, 2 * call.proof.size() + (std::size_t(16) << 20))
        << "peak " << peak << " bytes for a proof of " << call.proof.size() << ": "
        << message.data();
  }
}

}  // namespace
