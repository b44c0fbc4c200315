// The noise module's kernels against the shared noise algorithms, byte for byte.

#include "pack/kernels/noise_kernels.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>

#include "core/noise.h"
#include "pack/runtime/device_buffer.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

namespace nk = noise_kernels;
using pack::DeviceBuffer;

// Launches the noise kernels on the device, reads their output back and compares it with values
// the host computes through the shared noise functions or BLAKE3. The kernels form a chain:
// launch_pairs and launch_factor_rows fill the buffers that launch_noisy_rows and
// launch_noisy_full combine with a base matrix. A launcher's return code covers only the launch,
// so finish() has to follow before a buffer is read. Several outputs carry 16 extra elements whose
// fill must survive, which exposes a write past the end. The last two tests cover refused
// arguments and failed launches.
constexpr std::uint32_t sentinel = 0xEEEEEEEEu;

// ASSERT_EQ returns from this helper only: a failed synchronization is recorded as a failure, but
// the calling test still goes on to its reads.
void finish() { ASSERT_EQ(gpu::device_synchronize(), gpu::success); }

// Keeps the low six bits and shifts them to [-32, 31]: 0 gives -32, 63 gives 31, and 0xC5 has low
// bits 5 and gives -27. The top two bits have no effect.
std::int8_t noise_value(std::uint8_t b) { return std::int8_t((b & 63) - 32); }

class NoiseKernels : public PackDeviceTest {
 protected:
  const b3::Bytes32 key = test_key(9);
  const b3::Bytes32& label = kANoiseLabel;
};

TEST_F(NoiseKernels, PairsEqualTheSharedAlgorithmAndNothingMore) {
  struct Case {
    std::uint32_t r, k;
  };
  // k = 37: 5 groups, the last yielding pairs 32..36 only; k = 12 uses half of group 1.
  for (const Case c : {Case{64, 37}, Case{32, 12}, Case{1024, 1000}, Case{128, 4096}}) {
    // Two words per pair, x then y, followed by 16 guard words.
    DeviceBuffer out = device_array<std::uint32_t>(2 * c.k + 16, sentinel);
    ASSERT_EQ(
        nk::launch_pairs(nullptr, key.data(), label.data(), c.r, c.k, out.as<std::uint32_t>()),
        nk::launch_ok);
    finish();
    const auto words = read_device<std::uint32_t>(out.get(), 2 * c.k + 16);
    const auto pairs = column_pairs(key, label, std::uint16_t(c.r), c.k);
    for (std::uint32_t j = 0; j < c.k; ++j) {
      ASSERT_EQ(words[2 * j], pairs[j].x) << "r " << c.r << " k " << c.k << " pair " << j;
      ASSERT_EQ(words[2 * j + 1], pairs[j].y) << "r " << c.r << " k " << c.k << " pair " << j;
    }
    // For k = 37 the guard starts at word 74. A kernel that wrote its whole fifth group would also
    // store pairs 37..39, which are words 74..79, and fail here.
    for (std::size_t i = 2 * c.k; i < words.size(); ++i) ASSERT_EQ(words[i], sentinel) << i;
  }
}

TEST_F(NoiseKernels, FactorRowsOfAnyRowListEqualTheSharedAlgorithm) {
  // Out of order, with 1000 twice and 0 and 65535 as far ends: output row i has to follow rows[i],
  // not i, and a repeated row has to be produced again in full.
  const std::vector<std::uint32_t> rows = {1000, 0, 7, 3, 65535, 1000};
  const std::vector<std::uint64_t> rows64(rows.begin(), rows.end());
  DeviceBuffer device_rows = device_copy(rows);
  for (const std::uint32_t r : {32u, 64u, 1024u}) {
    // The fill 0x55 is 85, outside the [-32, 31] of noise_value, so a byte the kernel leaves
    // unwritten cannot pass for a noise value.
    DeviceBuffer out = device_array<std::int8_t>(rows.size() * r, 0x55);
    ASSERT_EQ(nk::launch_factor_rows(nullptr, key.data(), label.data(), r,
                                     device_rows.as<std::uint32_t>(), std::uint32_t(rows.size()),
                                     out.as<std::int8_t>()),
              nk::launch_ok);
    finish();
    EXPECT_EQ(read_device<std::int8_t>(out.get(), rows.size() * r),
              factor_rows(key, label, std::uint16_t(r), rows64).values)
        << "rank " << r;
  }
}

// Rebuilds one block by hand from the keyed hash, so the message layout is checked without going
// through factor_rows.
TEST_F(NoiseKernels, FactorRowBlocksHashTheirStreamCounter) {
  // Row 1000 at rank 64 is stream blocks 2000 and 2001; the second hashes counter 2002.
  DeviceBuffer device_rows = device_copy(std::vector<std::uint32_t>{1000});
  DeviceBuffer out = device_array<std::int8_t>(64, 0);
  ASSERT_EQ(nk::launch_factor_rows(nullptr, key.data(), label.data(), 64,
                                   device_rows.as<std::uint32_t>(), 1, out.as<std::int8_t>()),
            nk::launch_ok);
  finish();
  // The hashed message is 64 bytes: the counter in bytes 0..3, zeros in 4..31 and the label in
  // 32..63.
  std::array<std::uint8_t, 64> message{};
  // A block yields 32 values, so the second half of row 1000 is block 1000 * 64 / 32 + 1 = 2001,
  // and the counter is one more than the block number.
  const std::uint32_t counter = 2002;
  std::memcpy(message.data(), &counter, 4);
  std::copy(label.begin(), label.end(), message.begin() + 32);
  const b3::Bytes32 block = b3::keyed_hash(key, message);
  const auto row = read_device<std::int8_t>(out.get(), 64);
  // Only the second block is compared, hence the offset of 32 into the row; each hash byte gives
  // one value.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(row[32 + i], noise_value(block[i])) << i;
}

TEST_F(NoiseKernels, NoisyRowsOfARowListAreClampedSums) {
  // Base values over the whole signed range, so that sums leave [-128, 127] and are clamped.
  const std::uint32_t k = 37, r = 64, m = 20;
  std::vector<std::int8_t> base(m * k);
  // The step 97 is odd, so any 256 consecutive entries take each byte value once; the conversion
  // wraps, giving 11, 108, -51 and so on.
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = std::int8_t(i * 97 + 11);
  // Row 5 appears twice and the order is not ascending. Each entry must stay below m = 20, since
  // it selects a row of the base.
  const std::vector<std::uint32_t> rows = {5, 0, 5, 17};
  const std::uint32_t count = std::uint32_t(rows.size());
  DeviceBuffer device_base = device_copy(base);
  DeviceBuffer device_rows = device_copy(rows);
  DeviceBuffer pairs = device_array<std::uint32_t>(2 * k, 0);
  // One factor row per list entry, in list order, so the duplicate row 5 has two factor rows.
  DeviceBuffer factors = device_array<std::int8_t>(count * r, 0);
  DeviceBuffer out = device_array<std::int8_t>(count * k + 16, 0x55);
  // The first two launches write what the third reads, so they have to come before it; one
  // finish() then covers all three.
  ASSERT_EQ(nk::launch_pairs(nullptr, key.data(), label.data(), r, k, pairs.as<std::uint32_t>()),
            nk::launch_ok);
  ASSERT_EQ(
      nk::launch_factor_rows(nullptr, key.data(), label.data(), r, device_rows.as<std::uint32_t>(),
                             count, factors.as<std::int8_t>()),
      nk::launch_ok);
  ASSERT_EQ(nk::launch_noisy_rows(nullptr, device_base.as<std::int8_t>(), factors.as<std::int8_t>(),
                                  pairs.as<std::uint32_t>(), device_rows.as<std::uint32_t>(), count,
                                  r, k, out.as<std::int8_t>()),
            nk::launch_ok);
  finish();

  const std::vector<std::uint64_t> rows64(rows.begin(), rows.end());
  // The host's noise is packed by list position, like the kernel's output.
  const std::vector<std::int8_t> noise =
      noise_strips(factor_rows(key, label, std::uint16_t(r), rows64),
                   column_pairs(key, label, std::uint16_t(r), k));
  const auto noisy = read_device<std::int8_t>(out.get(), count * k + 16);
  int clamped = 0;
  for (std::uint32_t q = 0; q < count; ++q) {
    for (std::uint32_t j = 0; j < k; ++j) {
      // The base is indexed by row number and the noise by list position: for q = 3 the row is 17,
      // so base[629 + j] meets noise[111 + j]. The int8 operands are promoted to int, so the sum
      // is exact before the clamp: 127 + 20 is 147 and clamps to 127, where a wrapped byte would
      // be -109.
      const int sum = base[rows[q] * k + j] + noise[q * k + j];
      clamped += sum != std::clamp(sum, -128, 127);
      ASSERT_EQ(noisy[q * k + j], std::clamp(sum, -128, 127)) << "row " << q << " column " << j;
    }
  }
  // Without a sum outside the range, a kernel that wrapped instead of clamping would pass the
  // comparison above.
  EXPECT_GT(clamped, 0) << "the fixture should reach the clamp";
  // The fill has to stay below 0x80 for this comparison: as int8 a larger byte is negative and
  // would not equal the int literal.
  for (std::size_t i = count * k; i < noisy.size(); ++i) ASSERT_EQ(noisy[i], 0x55) << i;
}

// More rows than one grid layer holds: y = 32768 rows per layer, z = 3 layers, and the blocks
// of rows 70000 .. 98303 end at once.
TEST_F(NoiseKernels, NoisyFullSplitsRowsOverTheGridAndMatchesTheSharedAlgorithm) {
  const std::uint32_t count = 32769, k = 16, r = 32;
  std::vector<std::int8_t> base(std::size_t(count) * k);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = std::int8_t(i * 89 + 5);
  std::vector<std::uint32_t> identity(count);
  // launch_noisy_full takes no row list and pairs factor row i with base row i, so the factors are
  // made for rows 0, 1, 2 and so on.
  std::iota(identity.begin(), identity.end(), 0u);
  DeviceBuffer device_base = device_copy(base);
  DeviceBuffer device_rows = device_copy(identity);
  DeviceBuffer pairs = device_array<std::uint32_t>(2 * k, 0);
  DeviceBuffer factors = device_array<std::int8_t>(std::size_t(count) * r, 0);
  DeviceBuffer out = device_array<std::int8_t>(std::size_t(count) * k + 16, 0x55);
  ASSERT_EQ(nk::launch_pairs(nullptr, key.data(), label.data(), r, k, pairs.as<std::uint32_t>()),
            nk::launch_ok);
  ASSERT_EQ(
      nk::launch_factor_rows(nullptr, key.data(), label.data(), r, device_rows.as<std::uint32_t>(),
                             count, factors.as<std::int8_t>()),
      nk::launch_ok);
  // This launcher takes count, k, r where launch_noisy_rows takes count, r, k. Both are plain
  // integers, so a swap compiles.
  ASSERT_EQ(nk::launch_noisy_full(nullptr, device_base.as<std::int8_t>(), factors.as<std::int8_t>(),
                                  pairs.as<std::uint32_t>(), count, k, r, out.as<std::int8_t>()),
            nk::full_ok);
  finish();
  auto noisy = read_device<std::int8_t>(out.get(), std::size_t(count) * k + 16);
  for (std::size_t i = std::size_t(count) * k; i < noisy.size(); ++i) ASSERT_EQ(noisy[i], 0x55);
  // The guard has been checked by now; cutting it off leaves exactly the count * k values that the
  // reference holds.
  noisy.resize(std::size_t(count) * k);
  EXPECT_EQ(noisy, reference_noisy(base, count, k, r, key, label));
}

// The CPU device's race check watches this kernel too: with its one barrier removed, threads
// read factor bytes other threads stage.
TEST_F(NoiseKernels, NoisyFullWithoutItsBarrierIsARace) {
  if (tvx_sim_access_checks_built() == 0) GTEST_SKIP() << "device code is not instrumented";
  const std::uint32_t count = 4, k = 64, r = 32;
  // A constant base and zeroed buffers are enough, because this test looks at the reported fault
  // and not at the output values.
  DeviceBuffer device_base = device_array<std::int8_t>(std::size_t(count) * k, 3);
  DeviceBuffer rows = device_copy(std::vector<std::uint32_t>{0, 1, 2, 3});
  DeviceBuffer pairs = device_array<std::uint32_t>(2 * k, 0);
  DeviceBuffer factors = device_array<std::int8_t>(std::size_t(count) * r, 0);
  DeviceBuffer out = device_array<std::int8_t>(std::size_t(count) * k, 0);
  ASSERT_EQ(nk::launch_pairs(nullptr, key.data(), label.data(), r, k, pairs.as<std::uint32_t>()),
            nk::launch_ok);
  ASSERT_EQ(nk::launch_factor_rows(nullptr, key.data(), label.data(), r,
                                   rows.as<std::uint32_t>(), count, factors.as<std::int8_t>()),
            nk::launch_ok);
  // The two preparing kernels must be complete before the barrier is disabled, so that the fault
  // can only come from the kernel under test.
  finish();
  tvx_sim_skip_barrier(1);
  ASSERT_EQ(nk::launch_noisy_full(nullptr, device_base.as<std::int8_t>(), factors.as<std::int8_t>(),
                                  pairs.as<std::uint32_t>(), count, k, r, out.as<std::int8_t>()),
            nk::full_ok);
  // The launch itself still succeeds and the race surfaces at synchronization. finish() cannot be
  // used here because it asserts success.
  EXPECT_NE(gpu::device_synchronize(), gpu::success);
  char text[1024];
  tvx_sim_fault_text(0, text, sizeof text);
  // The text has to name both the race and the kernel, so a fault of another kind does not satisfy
  // the test.
  EXPECT_NE(std::string(text).find("shared-memory race in tvx::noise_kernels::k_noisy_full("),
            std::string::npos)
      << text;
}

TEST_F(NoiseKernels, ExpandIsTheKeyedExtendableOutputMapped) {
  // The length is a multiple of 64, as launch_expand demands: 21312 bytes here, while 100 is
  // refused in the argument test.
  const std::uint64_t n = 64 * 333;
  DeviceBuffer out = device_array<std::int8_t>(n + 16, 0x55);
  ASSERT_EQ(nk::launch_expand(nullptr, key.data(), out.as<std::int8_t>(), n), nk::full_ok);
  finish();
  std::vector<std::uint8_t> stream(n);
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  // No update comes before the finalize, so the stream depends on the key alone, and its length is
  // whatever the caller asks for.
  blake3_hasher_finalize(&hasher, stream.data(), stream.size());
  const auto bytes = read_device<std::int8_t>(out.get(), n + 16);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], noise_value(stream[i])) << i;
  for (std::size_t i = n; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0x55) << i;
}

// Refused arguments launch nothing: the output keeps its fill.
TEST_F(NoiseKernels, LaunchersRefuseBadArgumentsBeforeAnyDeviceWork) {
  DeviceBuffer out = device_array<std::uint8_t>(4096, 0x55);
  DeviceBuffer rows = device_copy(std::vector<std::uint32_t>{0, 1});
  DeviceBuffer pairs = device_array<std::uint32_t>(128, 0);
  auto* u32 = out.as<std::uint32_t>();
  auto* i8 = out.as<std::int8_t>();
  const auto* row_list = rows.as<const std::uint32_t>();
  const auto* pair_list = pairs.as<const std::uint32_t>();
  const std::uint8_t* k_ = key.data();
  const std::uint8_t* l_ = label.data();
  // The expected codes differ by launcher: pairs, factor rows and noisy rows refuse with -1, noisy
  // full and expand with 1.
  struct Case {
    std::string name;
    std::function<int()> call;
    int result;
  };
  // Each call has one bad argument and is otherwise acceptable, so the code can be traced to that
  // argument. Ranks 48 and 96 are not powers of two; 16 is one, but is still refused.
  const Case cases[] = {
      {"pairs null key", [&] { return nk::launch_pairs(nullptr, nullptr, l_, 64, 8, u32); }, -1},
      {"pairs null label", [&] { return nk::launch_pairs(nullptr, k_, nullptr, 64, 8, u32); }, -1},
      {"pairs null out", [&] { return nk::launch_pairs(nullptr, k_, l_, 64, 8, nullptr); }, -1},
      {"pairs rank 16", [&] { return nk::launch_pairs(nullptr, k_, l_, 16, 8, u32); }, -1},
      {"pairs rank 48", [&] { return nk::launch_pairs(nullptr, k_, l_, 48, 8, u32); }, -1},
      {"pairs k 0", [&] { return nk::launch_pairs(nullptr, k_, l_, 64, 0, u32); }, -1},
      {"factors null rows",
       [&] { return nk::launch_factor_rows(nullptr, k_, l_, 64, nullptr, 2, i8); }, -1},
      {"factors rank 0",
       [&] { return nk::launch_factor_rows(nullptr, k_, l_, 0, row_list, 2, i8); }, -1},
      {"factors rank 96",
       [&] { return nk::launch_factor_rows(nullptr, k_, l_, 96, row_list, 2, i8); }, -1},
      {"factors count 0",
       [&] { return nk::launch_factor_rows(nullptr, k_, l_, 64, row_list, 0, i8); }, -1},
      {"noisy null base",
       [&] {
         return nk::launch_noisy_rows(nullptr, nullptr, i8, pair_list, row_list, 2, 64, 8, i8);
       },
       -1},
      {"noisy count 0",
       [&] { return nk::launch_noisy_rows(nullptr, i8, i8, pair_list, row_list, 0, 64, 8, i8); },
       -1},
      {"noisy k 0",
       [&] { return nk::launch_noisy_rows(nullptr, i8, i8, pair_list, row_list, 2, 64, 0, i8); },
       -1},
      {"full k 24",
       [&] { return nk::launch_noisy_full(nullptr, i8, i8, pair_list, 2, 24, 64, i8); }, 1},
      {"full count 0",
       [&] { return nk::launch_noisy_full(nullptr, i8, i8, pair_list, 0, 16, 64, i8); }, 1},
      {"full rank 0",
       [&] { return nk::launch_noisy_full(nullptr, i8, i8, pair_list, 2, 16, 0, i8); }, 1},
      {"full null pairs",
       [&] { return nk::launch_noisy_full(nullptr, i8, i8, nullptr, 2, 16, 64, i8); }, 1},
      {"expand 100 bytes", [&] { return nk::launch_expand(nullptr, k_, i8, 100); }, 1},
      {"expand 0 bytes", [&] { return nk::launch_expand(nullptr, k_, i8, 0); }, 1},
      {"expand null key", [&] { return nk::launch_expand(nullptr, nullptr, i8, 64); }, 1},
      {"expand null out", [&] { return nk::launch_expand(nullptr, k_, nullptr, 64); }, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
  // Waits first, so that a kernel launched by mistake would have written its output before the
  // fill is checked.
  finish();
  for (std::uint8_t b : read_device<std::uint8_t>(out.get(), 4096)) ASSERT_EQ(b, 0x55);
}

TEST_F(NoiseKernels, RefusedLaunchesAreReportedWithTheModulesText) {
  DeviceBuffer out = device_array<std::uint8_t>(4096, 0);
  DeviceBuffer rows = device_copy(std::vector<std::uint32_t>{0, 1});
  auto* i8 = out.as<std::int8_t>();
  const auto* row_list = rows.as<const std::uint32_t>();
  // The pair list, the matrices and the output may share one buffer because no launch in this test
  // gets to run.
  const auto* pair_list = out.as<const std::uint32_t>();
  struct Case {
    std::string name;
    std::function<int()> call;
    int result;
    std::string text;
  };
  // The first three texts include the error number and the last two do not, so each is compared
  // whole.
  const Case cases[] = {
      {"pairs",
       [&] {
         return nk::launch_pairs(nullptr, key.data(), label.data(), 64, 8, out.as<std::uint32_t>());
       },
       nk::launch_failed, "pairs launch failed (error 719)"},
      {"factor rows",
       [&] {
         return nk::launch_factor_rows(nullptr, key.data(), label.data(), 64, row_list, 2, i8);
       },
       nk::launch_failed, "factor rows launch failed (error 719)"},
      {"noisy rows",
       [&] { return nk::launch_noisy_rows(nullptr, i8, i8, pair_list, row_list, 2, 32, 8, i8); },
       nk::launch_failed, "noisy rows launch failed (error 719)"},
      {"noisy full",
       [&] { return nk::launch_noisy_full(nullptr, i8, i8, pair_list, 2, 16, 32, i8); },
       nk::full_failed, "noisy launch failed"},
      {"expand", [&] { return nk::launch_expand(nullptr, key.data(), i8, 128); }, nk::full_failed,
       "expand launch failed"},
  };
  for (const Case& c : cases) {
    // The injected failure hits the next launch, so it is armed again for each case. The reset
    // below keeps a failure that was not used up from reaching the next case.
    ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, 1, gpu::error_launch_failure), 0);
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(std::string(nk::error_text()), c.text) << c.name;
    tvx_sim_reset();
  }
}

}  // namespace
}  // namespace tvx::pack_test
