// The device features put together as the pack's GEMM kernel uses them: a double-buffered
// bulk-copy pipeline into 128-byte swizzled stages, feeding ldmatrix and m16n8k32 MMAs.

#include <cstdint>
#include <random>
#include <vector>

#include "device_test.h"
#include "kernels/pipeline_kernels.h"
#include "sim/executor/tensor_map.h"

namespace tvx::device_tests {
namespace {

// Multiplies two random int8 matrices with the pipelined kernel and compares the result with a
// plain triple loop on the host. B is stored transposed, so both operands have rows of k
// contiguous bytes and share one stride. The kernel is handed only the two tensor maps and k, so
// both maps must be encoded before the launch.
class PipelineTest : public DeviceTest {};

TEST_F(PipelineTest, StreamedProductEqualsThePlainProduct) {
  constexpr unsigned k = 640;  // five slices: both stages are refilled
  std::mt19937 random(21);
  // A product is at most 64 * 64 = 4096 in magnitude, so 640 of them stay within 2621440 and no
  // int32 sum overflows.
  std::uniform_int_distribution<int> value(-64, 64);
  alignas(256) static std::int8_t a[pipeline_rows * k];
  alignas(256) static std::int8_t bt[pipeline_cols * k];
  for (auto& x : a) x = static_cast<std::int8_t>(value(random));
  for (auto& x : bt) x = static_cast<std::int8_t>(value(random));

  alignas(64) unsigned char a_map[128], b_map[128];
  const std::uint32_t element_strides[2] = {1, 1};
  const std::uint64_t strides[1] = {k};
  // The contiguous dimension comes first: columns, then rows.
  const std::uint64_t a_dims[2] = {k, pipeline_rows}, b_dims[2] = {k, pipeline_cols};
  const std::uint32_t a_box[2] = {pipeline_slice, pipeline_rows};
  const std::uint32_t b_box[2] = {pipeline_slice, pipeline_cols};
  ASSERT_EQ(tvx::sim::encode_tensor_map_tiled(a_map, 0, 2, a, a_dims, strides, a_box,
                                              element_strides, 0, 3, 3, 0),
            0);
  ASSERT_EQ(tvx::sim::encode_tensor_map_tiled(b_map, 0, 2, bt, b_dims, strides, b_box,
                                              element_strides, 0, 3, 3, 0),
            0);

  std::vector<std::int32_t> c(pipeline_rows * pipeline_cols);
  ASSERT_EQ(finish(launch_pipelined_product(a_map, b_map, k, c.data(), nullptr)), 0)
      << fault_text();
  int wrong = 0;
  for (unsigned m = 0; m < pipeline_rows; ++m) {
    for (unsigned n = 0; n < pipeline_cols; ++n) {
      std::int32_t sum = 0;
      // Row n of bt is column n of B, so both factors are read along k.
      for (unsigned i = 0; i < k; ++i) sum += a[m * k + i] * bt[n * k + i];
      wrong += c[m * pipeline_cols + n] != sum;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tvx::device_tests
