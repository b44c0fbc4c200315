// The driver entry-point query and the tiled tensor-map encoder it hands out.

#include <cstdint>

#include "runtime_fixture.h"
#include "sim/executor/tensor_map.h"

namespace tvx::test {
namespace {

// Queries the driver entry point by name, version and flags, then uses the pointer it returns to
// encode a tensor map and decodes that map to check each stored parameter. The query reports on
// two levels: the returned error covers bad arguments, while a well-formed query that finds
// nothing still succeeds and explains itself through the result value and a null pointer. The
// encoder therefore may be called only after both the error and the pointer have been checked.
TEST_F(SimRuntimeTest, EntryPointQueryFindsTheTiledEncoderFromVersion12000) {
  struct Case {
    const char* name;
    const char* symbol;
    unsigned version;
    unsigned long long flags;
    gpu::Error error;
    bool found;
    int result;
  };
  // Versions 12000 to 13000 find the encoder. 11080 is a valid question with a negative answer, so
  // the call succeeds, but 13010 exceeds the driver's own 13000 and fails the call itself.
  const Case cases[] = {
      {"the pack's query", "cuTensorMapEncodeTiled", 12000, 0, 0, true, gpu::entry_point_found},
      {"the driver's own version", "cuTensorMapEncodeTiled", 13000, 0, 0, true,
       gpu::entry_point_found},
      {"per-thread flag", "cuTensorMapEncodeTiled", 12000, 2, 0, true, gpu::entry_point_found},
      {"too old", "cuTensorMapEncodeTiled", 11080, 0, 0, false,
       gpu::entry_point_version_not_sufficient},
      {"unknown symbol", "cuTensorMapEncodeIm2col", 12000, 0, 0, false,
       gpu::entry_point_symbol_not_found},
      {"newer than the driver", "cuTensorMapEncodeTiled", 13010, 0, gpu::error_invalid_value, false,
       -1},
      {"unknown flags", "cuTensorMapEncodeTiled", 12000, 3, gpu::error_invalid_value, false, -1},
      {"null symbol", nullptr, 12000, 0, gpu::error_invalid_value, false, -1},
  };
  for (const Case& c : cases) {
    // Pointing the variable at itself gives a non-null start, so rows with found == false prove
    // that the query wrote null, even when it returned an error.
    void* function = &function;
    // Rows that expect an error also expect -1 here: a rejected query leaves the result as it was.
    int result = -1;
    EXPECT_EQ(
        gpu::get_driver_entry_point_by_version(c.symbol, &function, c.version, c.flags, &result),
        c.error)
        << c.name;
    EXPECT_EQ(function != nullptr, c.found) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
  // The output pointer is mandatory. The null result pointer is not the cause of the refusal, as
  // the encoder test passes one too and succeeds.
  EXPECT_EQ(
      gpu::get_driver_entry_point_by_version("cuTensorMapEncodeTiled", nullptr, 12000, 0, nullptr),
      gpu::error_invalid_value);
}

TEST_F(SimRuntimeTest, WithheldEntryPointIsNotFound) {
  tvx_sim_withhold_entry_points();
  void* function = &function;
  int result = -1;
  EXPECT_EQ(gpu::get_driver_entry_point_by_version("cuTensorMapEncodeTiled", &function, 12000, 0,
                                                   &result),
            gpu::success);
  // Withholding looks like an unknown symbol to the caller, not like a failed call.
  EXPECT_EQ(function, nullptr);
  EXPECT_EQ(result, gpu::entry_point_symbol_not_found);
}

// The function handed out is the CPU device's encoder, reached with the pack's argument order.
TEST_F(SimRuntimeTest, EncoderFromTheQueryEncodesThePacksTensorMap) {
  void* function = nullptr;
  ASSERT_EQ(gpu::get_driver_entry_point_by_version("cuTensorMapEncodeTiled", &function, 12000, 0,
                                                   nullptr),
            gpu::success);
  ASSERT_NE(function, nullptr);
  // The query returns an untyped pointer, so the compiler cannot check that this signature matches
  // the encoder; the decoded fields below do that.
  auto encode = reinterpret_cast<gpu::EncodeTensorMapTiled>(function);
  void* matrix = nullptr;
  // 64 rows of 384 bytes: each row holds 320 used bytes and 64 bytes of padding.
  ASSERT_EQ(gpu::malloc(&matrix, 64 * 384), gpu::success);
  const std::uint64_t dims[2] = {320, 64};  // k bytes per row, rows
  // A rank 2 map needs one stride, the distance between rows; it must be a multiple of 16 and no
  // shorter than the 320-byte row.
  const std::uint64_t strides[1] = {384};
  const std::uint32_t box[2] = {128, 32};
  const std::uint32_t element_strides[2] = {1, 1};
  gpu::TensorMap map{};
  ASSERT_EQ(encode(&map, gpu::tensor_map_data_type_uint8, 2, matrix, dims, strides, box,
                   element_strides, gpu::tensor_map_interleave_none, gpu::tensor_map_swizzle_128b,
                   gpu::tensor_map_l2_promotion_256b, gpu::tensor_map_oob_fill_none),
            0);
  sim::TensorMapParams p{};
  ASSERT_TRUE(sim::decode_tensor_map(&map, &p));
  EXPECT_EQ(p.data_type, 0);
  EXPECT_EQ(p.rank, 2u);
  EXPECT_EQ(p.global_address, reinterpret_cast<std::uintptr_t>(matrix));
  EXPECT_EQ(p.global_dim[0], 320u);
  EXPECT_EQ(p.global_dim[1], 64u);
  EXPECT_EQ(p.global_strides[0], 384u);
  EXPECT_EQ(p.box_dim[0], 128u);
  EXPECT_EQ(p.box_dim[1], 32u);
  EXPECT_EQ(p.interleave, 0);
  EXPECT_EQ(p.swizzle, 3);
  EXPECT_EQ(p.l2_promotion, 3);
  EXPECT_EQ(p.oob_fill, 0);
  // A box wider than the 128-byte swizzle is refused.
  const std::uint32_t wide_box[2] = {256, 32};
  // The trailing numbers are interleave 0, swizzle 3, promotion 3 and fill 0, the same values
  // decoded above, so only the box width of 256 can cause the refusal.
  EXPECT_EQ(encode(&map, 0, 2, matrix, dims, strides, wide_box, element_strides, 0, 3, 3, 0), 1);
  ASSERT_EQ(gpu::free(matrix), gpu::success);
}

}  // namespace
}  // namespace tvx::test
