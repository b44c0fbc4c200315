// The CPU device's tensor-map encoder: what it stores, and what it refuses as the driver's
// encoder does.

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "sim/executor/tensor_map.h"

namespace tvx::device_tests {
namespace {

using tvx::sim::encode_tensor_map_tiled;

// A valid request: a 300 x 256 u8 matrix, 128-byte x 64-row boxes, 128-byte swizzle.
struct Request {
  alignas(64) unsigned char map[192] = {};
  std::size_t map_offset = 0;
  int data_type = tvx::sim::tensor_map_data_type_uint8;
  std::uint32_t rank = 2;
  std::size_t address_misalign = 0;
  std::uint64_t dims[5] = {256, 300, 1, 1, 1};
  std::uint64_t strides[4] = {256, 256 * 300, 0, 0};
  std::uint32_t box[5] = {128, 64, 1, 1, 1};
  std::uint32_t element_strides[5] = {1, 1, 1, 1, 1};
  int interleave = 0;
  int swizzle = tvx::sim::tensor_map_swizzle_128b;
  int l2_promotion = 3;
  int oob_fill = 0;

  // The tensor starts at the first 256-byte boundary of `storage`, as device allocations do.
  static unsigned char* tensor(std::vector<unsigned char>& storage) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(storage.data());
    return storage.data() + (256 - base % 256) % 256;
  }

  int encode(std::vector<unsigned char>& storage) {
    return encode_tensor_map_tiled(map + map_offset, data_type, rank,
                                   tensor(storage) + address_misalign, dims, strides, box,
                                   element_strides, interleave, swizzle, l2_promotion, oob_fill);
  }
};

class TensorMapTest : public ::testing::Test {
 protected:
  std::vector<unsigned char> storage_ = std::vector<unsigned char>(300 * 256 + 512);
};

TEST_F(TensorMapTest, StoresWhatItWasGiven) {
  Request r;
  ASSERT_EQ(r.encode(storage_), 0);
  tvx::sim::TensorMapParams p;
  ASSERT_TRUE(tvx::sim::decode_tensor_map(r.map, &p));
  EXPECT_EQ(p.data_type, 0);
  EXPECT_EQ(p.rank, 2u);
  EXPECT_EQ(p.element_size, 1u);
  EXPECT_EQ(p.global_address, reinterpret_cast<std::uintptr_t>(Request::tensor(storage_)));
  EXPECT_EQ(p.global_dim[0], 256u);
  EXPECT_EQ(p.global_dim[1], 300u);
  EXPECT_EQ(p.global_strides[0], 256u);
  EXPECT_EQ(p.box_dim[0], 128u);
  EXPECT_EQ(p.box_dim[1], 64u);
  EXPECT_EQ(p.element_strides[1], 1u);
  EXPECT_EQ(p.swizzle, 3);
  EXPECT_EQ(p.l2_promotion, 3);
  unsigned char garbage[128];
  std::memset(garbage, 0x5a, sizeof garbage);
  EXPECT_FALSE(tvx::sim::decode_tensor_map(garbage, &p));
}

TEST_F(TensorMapTest, RefusesWhatTheDriverRefuses) {
  const std::function<void(Request&)> refused[] = {
      [](Request& r) { r.map_offset = 32; },                 // map not 64-byte aligned
      [](Request& r) { r.address_misalign = 8; },            // address not 16-byte aligned
      [](Request& r) { r.data_type = 10; },                  // unknown data type
      [](Request& r) { r.rank = 0; },
      [](Request& r) { r.rank = 6; },
      [](Request& r) { r.interleave = 1; },                  // interleave needs rank >= 3
      [](Request& r) { r.swizzle = 4; },
      [](Request& r) { r.l2_promotion = 4; },
      [](Request& r) { r.oob_fill = 2; },
      [](Request& r) { r.dims[0] = 0; },
      [](Request& r) { r.dims[1] = (std::uint64_t{1} << 32) + 1; },
      [](Request& r) { r.strides[0] = 264; },                // not a multiple of 16
      [](Request& r) { r.strides[0] = std::uint64_t{1} << 40; },
      [](Request& r) { r.strides[0] = 240; },                // shorter than a row
      [](Request& r) { r.box[1] = 0; },
      [](Request& r) { r.box[1] = 257; },
      [](Request& r) { r.box[0] = 120; },                    // inner box not a multiple of 16
      [](Request& r) { r.box[0] = 256; },                    // wider than the 128-byte swizzle
      [](Request& r) { r.element_strides[1] = 0; },
      [](Request& r) { r.element_strides[1] = 9; },
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    Request r;
    refused[i](r);
    const unsigned char before = r.map[r.map_offset];
    EXPECT_EQ(r.encode(storage_), tvx::sim::result_invalid_value) << "case " << i;
    EXPECT_EQ(r.map[r.map_offset], before) << "case " << i << " wrote the map";
  }
  // The same wide box is fine without a swizzle; a null address never is.
  Request wide;
  wide.box[0] = 256;
  wide.swizzle = tvx::sim::tensor_map_swizzle_none;
  EXPECT_EQ(wide.encode(storage_), 0);
  EXPECT_EQ(encode_tensor_map_tiled(wide.map, 0, 2, nullptr, wide.dims, wide.strides, wide.box,
                                    wide.element_strides, 0, 0, 0, 0),
            tvx::sim::result_invalid_value);
}

}  // namespace
}  // namespace tvx::device_tests
