// Bulk tensor copies on the CPU device: the box lands with the 128-byte swizzle as documented
// and is read back through layouts.h, out-of-bounds parts arrive as zero, the bytes are there
// only after the wait, and what hardware refuses or would hang on ends in a fault.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "device_test.h"
#include "kernels/tensor_copy_kernels.h"
#include "pack/kernels/device/layouts.h"
#include "sim/executor/tensor_map.h"
#include "sim/runtime/errors.h"

namespace tvx::device_tests {
namespace {

constexpr int tensor_rows = 300, tensor_cols = 256;

class TensorCopyTest : public DeviceTest {
 protected:
  TensorCopyTest() : storage_(tensor_rows * tensor_cols + 256) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(storage_.data());
    tensor_ = storage_.data() + (256 - base % 256) % 256;
    std::mt19937 random(9);
    // Never 0, so zero fill is told apart from data.
    for (int i = 0; i < tensor_rows * tensor_cols; ++i) tensor_[i] = static_cast<std::uint8_t>(1 + random() % 255);
  }

  void encode(std::uint32_t box_cols, std::uint32_t box_rows, int swizzle) {
    const std::uint64_t dims[2] = {tensor_cols, tensor_rows};
    const std::uint64_t strides[1] = {tensor_cols};
    const std::uint32_t box[2] = {box_cols, box_rows};
    const std::uint32_t element_strides[2] = {1, 1};
    box_bytes_ = box_cols * box_rows;
    ASSERT_EQ(tvx::sim::encode_tensor_map_tiled(map_, tvx::sim::tensor_map_data_type_uint8, 2,
                                                tensor_, dims, strides, box, element_strides,
                                                0, swizzle, 3, 0),
              0);
  }

  int copy(int c0, int c1, unsigned offset, unsigned expect_bytes, std::size_t shared = 16384,
           bool peek = false) {
    out_.assign(box_bytes_, 0xee);
    early_ = 0xee;
    return finish(launch_tensor_copy(map_, c0, c1, shared, offset, expect_bytes, box_bytes_,
                                     out_.data(), peek ? &early_ : nullptr, nullptr));
  }

  // The tensor byte at (row, col), 0 outside it.
  std::uint8_t at(long row, long col) const {
    if (row < 0 || row >= tensor_rows || col < 0 || col >= tensor_cols) return 0;
    return tensor_[row * tensor_cols + col];
  }

  alignas(64) unsigned char map_[128];
  std::vector<std::uint8_t> storage_;
  std::uint8_t* tensor_;
  std::uint32_t box_bytes_ = 0;
  std::vector<std::uint8_t> out_;
  std::uint8_t early_ = 0;
};

TEST_F(TensorCopyTest, SwizzledBoxReadsBackThroughTheSwizzleFormula) {
  encode(128, 64, tvx::sim::tensor_map_swizzle_128b);
  struct Case {
    int c0, c1;
  };
  // Inside, past the right and bottom edges, before the left and top edges.
  for (const Case c : {Case{128, 17}, Case{192, 280}, Case{-64, -3}}) {
    ASSERT_EQ(copy(c.c0, c.c1, 0, box_bytes_), 0) << fault_text();
    int wrong = 0;
    for (std::uint32_t r = 0; r < 64; ++r) {
      for (std::uint32_t b = 0; b < 128; ++b) {
        wrong += out_[dev::swizzle_128b_offset(r, b)] != at(c.c1 + long{r}, c.c0 + long{b});
      }
    }
    EXPECT_EQ(wrong, 0) << "box at (" << c.c0 << ", " << c.c1 << ")";
  }
}

TEST_F(TensorCopyTest, SwizzleFollowsTheSharedAddressAtAnOffsetDestination) {
  // 384 bytes past a 1024-byte boundary: line r of the box is line r + 3 of the pattern, so
  // chunk c lands at chunk c ^ ((r + 3) mod 8).
  encode(128, 64, tvx::sim::tensor_map_swizzle_128b);
  ASSERT_EQ(copy(0, 40, 384, box_bytes_), 0) << fault_text();
  int wrong = 0;
  for (std::uint32_t r = 0; r < 64; ++r) {
    for (std::uint32_t b = 0; b < 128; ++b) {
      wrong += out_[128 * r + 16 * ((b >> 4) ^ ((r + 3) % 8)) + b % 16] != at(40 + r, b);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(TensorCopyTest, SixtyFourByteSwizzleReadsBackThroughItsFormula) {
  // At a 512-byte boundary, and 128 bytes past one: there line r of the box is line r + 1 of
  // the pattern, which repeats every 512 bytes.
  encode(64, 64, tvx::sim::tensor_map_swizzle_64b);
  for (const unsigned offset : {512u, 640u}) {
    ASSERT_EQ(copy(64, 250, offset, box_bytes_), 0) << fault_text();
    int wrong = 0;
    for (std::uint32_t r = 0; r < 64; ++r) {
      for (std::uint32_t b = 0; b < 64; ++b) {
        const std::uint32_t row = r + 2 * (offset % 512 / 128);
        wrong += out_[dev::swizzle_64b_offset(row, b) - (row - r) * 64] !=
                 at(250 + long{r}, 64 + long{b});
      }
    }
    EXPECT_EQ(wrong, 0) << "destination offset " << offset;
  }
}

TEST_F(TensorCopyTest, UnswizzledBoxIsRowAfterRow) {
  encode(256, 16, tvx::sim::tensor_map_swizzle_none);
  ASSERT_EQ(copy(0, 290, 0, box_bytes_), 0) << fault_text();
  int wrong = 0;
  for (int r = 0; r < 16; ++r) {
    for (int b = 0; b < 256; ++b) wrong += out_[256 * r + b] != at(290 + r, b);
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(TensorCopyTest, BytesArriveOnlyWithTheWait) {
  encode(128, 64, tvx::sim::tensor_map_swizzle_128b);
  // The early read is a race; with the race check off it shows what such a read sees.
  tvx_sim_set_access_checks(0, 1);
  ASSERT_EQ(copy(0, 0, 0, box_bytes_, 16384, true), 0) << fault_text();
  EXPECT_EQ(early_, 0) << "the copy landed before any wait";
  EXPECT_EQ(out_[0], at(0, 0));
}

TEST_F(TensorCopyTest, FaultsWhereHardwareRefusesOrWouldHang) {
  struct Case {
    std::uint32_t box_cols;
    int swizzle;
    unsigned offset;
    unsigned expect_factor;
    int error;
    const char* says;
  };
  const Case cases[] = {
      {128, 3, 16, 1, tvx::sim::error_misaligned_address, "is not 128-byte aligned"},
      {128, 3, 16384 - 4096, 1, tvx::sim::error_illegal_address,
       "8192 bytes at"},  // the box runs past the dynamic shared memory
      {128, 3, 0, 2, tvx::sim::error_launch_failure, "transaction count 8192"},
      {32, 1, 0, 1, tvx::sim::error_launch_failure, "the 32-byte swizzle is not modelled"},
      {32, 2, 0, 1, tvx::sim::error_launch_failure, "box 32 bytes wide (only 64)"},
  };
  for (const Case& c : cases) {
    tvx_sim_reset();
    encode(c.box_cols, 64, c.swizzle);
    EXPECT_EQ(copy(0, 0, c.offset, c.expect_factor * box_bytes_), c.error) << c.says;
    EXPECT_NE(fault_text().find(c.says), std::string::npos) << fault_text();
  }
}

TEST(SwizzleLayout, SixtyFourByteRowsOfAnEightRowMatrixFillEveryBankGroup) {
  // Rows r of 64 bytes: row r's chunk c lands at chunk c ^ ((r / 2) mod 4) of its half line,
  // so the eight rows of an 8 x 8 matrix load cover the eight 16-byte bank groups.
  for (std::uint32_t first = 0; first < 64; first += 8) {
    for (std::uint32_t byte = 0; byte < 64; byte += 16) {
      std::uint32_t groups = 0;
      for (std::uint32_t r = first; r < first + 8; ++r) {
        const std::uint32_t at = dev::swizzle_64b_offset(r, byte);
        EXPECT_EQ(at / 64, r);
        EXPECT_EQ(at % 64 / 16, ((byte / 16) ^ (r / 2)) % 4);
        groups |= 1u << (at / 16 % 8);
      }
      EXPECT_EQ(groups, 0xffu) << "rows " << first << ".. at byte " << byte;
    }
  }
}

TEST(SwizzleLayout, MatchesTheDocumentedChunkOrder) {
  // Position p of line r holds source chunk p ^ r.
  const int order[8][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 3, 2, 5, 4, 7, 6},
                           {2, 3, 0, 1, 6, 7, 4, 5}, {3, 2, 1, 0, 7, 6, 5, 4},
                           {4, 5, 6, 7, 0, 1, 2, 3}, {5, 4, 7, 6, 1, 0, 3, 2},
                           {6, 7, 4, 5, 2, 3, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};
  for (std::uint32_t line = 0; line < 16; ++line) {
    for (std::uint32_t p = 0; p < 8; ++p) {
      const std::uint32_t chunk = static_cast<std::uint32_t>(order[line % 8][p]);
      EXPECT_EQ(dev::swizzle_128b_offset(line, 16 * chunk + 5), 128 * line + 16 * p + 5)
          << "line " << line << " position " << p;
    }
  }
}

}  // namespace
}  // namespace tvx::device_tests
