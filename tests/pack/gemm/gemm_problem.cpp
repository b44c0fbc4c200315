/*
 * Builds matrices A and B^T, their keys and their noise from seeds, runs k_tcg over them and
 * recomputes single tiles on the host for comparison. The constructor keeps base bytes and noise
 * factors in host memory and uploads only the noisy slabs, so a launch reads the slabs while
 * reference_msg works from the base bytes and the noise. Each launch gets output buffers of its
 * own and is waited for before they are read.
 */
#include "gemm/gemm_problem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "core/noisy_tile_message.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

// Numbers the rows 0 to rows - 1 in order, so the factors of a matrix row sit at that row's own
// index, which pick_rows relies on.
FactorRows all_factor_rows(const b3::Bytes32& key, const b3::Bytes32& label, std::uint32_t r,
                           std::uint32_t rows) {
  std::vector<std::uint64_t> numbers(rows);
  std::iota(numbers.begin(), numbers.end(), 0);
  return factor_rows(key, label, std::uint16_t(r), numbers);
}

FactorRows pick_rows(const FactorRows& all, const std::vector<std::uint32_t>& rows) {
  FactorRows picked{all.rank, {}};
  for (const std::uint32_t row : rows) {
    const auto values = all.row(row);
    picked.values.insert(picked.values.end(), values.begin(), values.end());
  }
  return picked;
}

pack::DeviceBuffer upload(const std::vector<std::int8_t>& bytes) {
  pack::DeviceBuffer buffer;
  EXPECT_EQ(buffer.allocate(bytes.size()), gpu::success);
  write_device(buffer.get(), bytes);
  return buffer;
}

}  // namespace

// Doubling the seeds gives A even numbers and B^T odd ones, so equal seeds still differ: the
// defaults of 1 give 2 and 3. Members initialise in declaration order, so the slabs must stay
// declared after the matrices and keys they are made from.
GemmProblem::GemmProblem(GemmShape shape, std::uint32_t a_seed, std::uint32_t bt_seed)
    : shape_(shape),
      a_key_(test_key(std::uint8_t(2 * a_seed))),
      bt_key_(test_key(std::uint8_t(2 * bt_seed + 1))),
      a_(matrix_bytes(std::size_t(shape.m) * shape.k, 2 * a_seed)),
      bt_(matrix_bytes(std::size_t(shape.n) * shape.k, 2 * bt_seed + 1)),
      a_factors_(all_factor_rows(a_key_, kANoiseLabel, shape.r, shape.m)),
      bt_factors_(all_factor_rows(bt_key_, kBtNoiseLabel, shape.r, shape.n)),
      a_pairs_(column_pairs(a_key_, kANoiseLabel, std::uint16_t(shape.r), shape.k)),
      bt_pairs_(column_pairs(bt_key_, kBtNoiseLabel, std::uint16_t(shape.r), shape.k)),
      slab_a_(upload(reference_noisy(a_, shape.m, shape.k, shape.r, a_key_, kANoiseLabel))),
      slab_bt_(upload(reference_noisy(bt_, shape.n, shape.k, shape.r, bt_key_, kBtNoiseLabel))) {}

GemmRun GemmProblem::run(std::uint64_t first, std::uint64_t count, const b3::Bytes32& target,
                         std::uint32_t capacity, bool jackpots) const {
  return run_from(slab_a(), slab_bt(), first, count, target, capacity, jackpots);
}

GemmRun GemmProblem::run_from(const std::int8_t* slab_a, const std::int8_t* slab_bt,
                              std::uint64_t first, std::uint64_t count, const b3::Bytes32& target,
                              std::uint32_t capacity, bool jackpots) const {
  GemmRun run;
  pack::DeviceBuffer area, counter, values;
  const std::size_t area_records = std::size_t(capacity) + 8;
  EXPECT_EQ(area.allocate(area_records * sizeof(tvx_trigger)), gpu::success);
  // The fill marks untouched records, so a write past the capacity shows when the whole area is
  // read back.
  EXPECT_EQ(gpu::memset(area.get(), 0xEE, area.size()), gpu::success);
  EXPECT_EQ(counter.allocate(sizeof(std::uint32_t)), gpu::success);
  EXPECT_EQ(gpu::memset(counter.get(), 0, sizeof(std::uint32_t)), gpu::success);
  if (jackpots) {
    EXPECT_EQ(values.allocate(count * tc_gemm::tcg_jackpot_bytes_per_block), gpu::success);
  }
  // The 7 and 9 come back as each record's job_tag and config_id.
  run.result = tc_gemm::launch_tcg(0, nullptr, slab_a, slab_bt, shape_.m, shape_.n, shape_.k,
                                   shape_.r, a_key_.data(), target.data(), first, count, 7, 9,
                                   values.as<std::uint8_t>(), area.as<tvx_trigger>(),
                                   counter.as<std::uint32_t>(), capacity);
  // The launch does not wait for the kernel, so the outputs are complete only after this.
  EXPECT_EQ(gpu::device_synchronize(), gpu::success);
  run.counter = read_device<std::uint32_t>(counter.get(), 1)[0];
  run.area = read_device<tvx_trigger>(area.get(), area_records);
  // The counter also counts hits that found no room: 1024 hits at capacity 8 leave 8 records.
  run.records.assign(run.area.begin(), run.area.begin() + std::min(run.counter, capacity));
  if (jackpots) run.jackpots = read_device<std::uint8_t>(values.get(), values.size());
  return run;
}

TileMessage GemmProblem::reference_msg(std::uint32_t row, std::uint32_t col) const {
  const std::uint32_t k = shape_.k;
  const std::vector<std::uint32_t> rows = {row, row + 8};
  std::vector<std::uint32_t> cols;
  for (std::uint32_t i = 0; i < 32; ++i) {
    // Column 2 gives 2, 3, 10, 11 and so on up to 250, 251.
    cols.push_back(col + 8 * i);
    cols.push_back(col + 8 * i + 1);
  }
  std::vector<StripView> a_strips, bt_strips;
  for (const std::uint32_t i : rows) a_strips.emplace_back(a_.data() + std::size_t(i) * k, k);
  for (const std::uint32_t j : cols) bt_strips.emplace_back(bt_.data() + std::size_t(j) * k, k);
  // Factors are picked in the same order as the strips, so strip and noise row match by position.
  const FactorRows a_rows = pick_rows(a_factors_, rows);
  const FactorRows bt_rows = pick_rows(bt_factors_, cols);
  // Only whole rank steps enter the message: k = 640 at r = 256 uses 512 positions.
  return noisy_tile_message(a_strips, bt_strips, StripNoise{a_rows, a_pairs_},
                            StripNoise{bt_rows, bt_pairs_}, k - k % shape_.r, shape_.r);
}

b3::Bytes32 all_ones() {
  b3::Bytes32 target;
  target.fill(0xFF);
  return target;
}

}  // namespace tvx::pack_test
