#pragma once
// Tensor maps of the CPU device: the encoder the driver entry-point query hands out, and the
// decoding the bulk tensor copy reads. The encoder has the driver encoder's parameters and
// return numbering and refuses what it refuses; it stores the parameters in the 128-byte map:
//
//   offset  bytes  field
//        0      4  magic "TVXT"
//        4      1  data type
//        5      1  rank
//        6      1  interleave
//        7      1  swizzle
//        8      1  L2 promotion
//        9      1  out-of-bounds fill
//       10      1  element size in bytes
//       11      5  zero
//       16      8  global address
//       24     40  global dimensions 0..4, u64 each
//       64     32  global strides of dimensions 1..4 in bytes, u64 each
//       96     10  box dimensions 0..4, u16 each
//      106      5  element strides 0..4, u8 each
//      111     17  zero
//
// Entries beyond the rank are zero; all fields little-endian.

#include <cstddef>
#include <cstdint>

namespace tvx::sim {

inline constexpr std::size_t tensor_map_bytes = 128;

inline constexpr int tensor_map_data_type_uint8 = 0;
inline constexpr int tensor_map_interleave_none = 0;
inline constexpr int tensor_map_interleave_32b = 2;
inline constexpr int tensor_map_swizzle_none = 0;
inline constexpr int tensor_map_swizzle_64b = 2;
inline constexpr int tensor_map_swizzle_128b = 3;
inline constexpr int tensor_map_oob_fill_none = 0;

inline constexpr int result_success = 0;
inline constexpr int result_invalid_value = 1;  // CUDA_ERROR_INVALID_VALUE

// What an encoded map describes.
struct TensorMapParams {
  int data_type;
  std::uint32_t rank;
  int interleave;
  int swizzle;
  int l2_promotion;
  int oob_fill;
  std::uint32_t element_size;
  std::uintptr_t global_address;
  std::uint64_t global_dim[5];
  std::uint64_t global_strides[4];  // bytes between consecutive indices of dimensions 1..4
  std::uint32_t box_dim[5];
  std::uint32_t element_strides[5];
};

// Encodes a tiled tensor map into `map` (128 bytes, 64-byte aligned). Returns result_success,
// or result_invalid_value, leaving `map` untouched, for: a null or misaligned map; a null
// address or array; a data type the CPU device does not know (it knows 0..9: UINT8 through
// BFLOAT16); rank outside 1..5, or below 3 with interleave; interleave outside 0..2, swizzle
// outside 0..3 (none, 32, 64, 128 bytes), L2 promotion outside 0..3, fill outside 0..1; a
// global address not 16-byte aligned (32 with 32-byte interleave); a global dimension of 0 or
// above 2^32; a stride not a multiple of 16 (32 with 32-byte interleave) or not below 2^40, or
// a first stride smaller than a row (dim 0 times the element size); a box dimension outside
// 1..256; without interleave, an inner box (box dim 0 times the element size) that is not a
// multiple of 16 bytes or, with a swizzle, wider than the swizzle span; an element stride
// outside 1..8.
int encode_tensor_map_tiled(void* map, int data_type, std::uint32_t rank, void* global_address,
                            const std::uint64_t* global_dim,
                            const std::uint64_t* global_strides, const std::uint32_t* box_dim,
                            const std::uint32_t* element_strides, int interleave, int swizzle,
                            int l2_promotion, int oob_fill);

// Reads an encoded map; false when `map` does not hold one.
bool decode_tensor_map(const void* map, TensorMapParams* params);

}  // namespace tvx::sim
