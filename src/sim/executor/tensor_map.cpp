/*
 * Packs the arguments of a tiled tensor map into 128 bytes and unpacks them again. Encoding first
 * runs valid() over the arguments, then fills a local buffer and copies it out whole, so a refusal
 * writes nothing. Decoding relies on that check: it tests only the magic, rank and data type and
 * takes the other fields as stored. Both directions share the at_ offsets and the little-endian
 * helpers, so a layout change must suit both.
 */
#include "sim/executor/tensor_map.h"

#include <cstring>

namespace tvx::sim {
namespace {

constexpr unsigned char magic[4] = {'T', 'V', 'X', 'T'};

// Offsets of the fields in the 128-byte map (see the header).
constexpr std::size_t at_data_type = 4;
constexpr std::size_t at_rank = 5;
constexpr std::size_t at_interleave = 6;
constexpr std::size_t at_swizzle = 7;
constexpr std::size_t at_l2_promotion = 8;
constexpr std::size_t at_oob_fill = 9;
constexpr std::size_t at_element_size = 10;
constexpr std::size_t at_address = 16;
// The arrays follow each other without a gap: 24 + 5 * 8 = 64, 64 + 4 * 8 = 96 and 96 + 5 * 2 =
// 106.
constexpr std::size_t at_dims = 24;
constexpr std::size_t at_strides = 64;
constexpr std::size_t at_box = 96;
constexpr std::size_t at_element_strides = 106;

// Element sizes of data types 0..9: UINT8, UINT16, UINT32, INT32, UINT64, INT64, FLOAT16,
// FLOAT32, FLOAT64, BFLOAT16.
constexpr std::uint32_t element_sizes[] = {1, 2, 4, 4, 8, 8, 2, 4, 8, 2};
// Bounds the index into element_sizes, so it has to match the table's length.
constexpr int data_type_count = 10;

// Swizzles 1, 2 and 3 give 32, 64 and 128 bytes; 0 means no swizzle and has no span.
constexpr std::uint32_t swizzle_span(int swizzle) { return swizzle == 0 ? 0 : 16u << swizzle; }

// Writes the low byte first whatever the host's byte order: 0x1234 in 2 bytes becomes 34 12. Takes
// at most 8 bytes, as a larger shift would be undefined.
void put_le(unsigned char* out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t get_le(const unsigned char* in, std::size_t bytes) {
  std::uint64_t value = 0;
  // Each byte is widened before the shift; as an int it could not be shifted by 32 or more.
  for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t{in[i]} << (8 * i);
  return value;
}

bool valid(int data_type, std::uint32_t rank, void* global_address,
           const std::uint64_t* global_dim, const std::uint64_t* global_strides,
           const std::uint32_t* box_dim, const std::uint32_t* element_strides, int interleave,
           int swizzle, int l2_promotion, int oob_fill) {
  // Comes before the element_sizes lookup below, which has no check of its own.
  if (data_type < 0 || data_type >= data_type_count) return false;
  if (interleave < 0 || interleave > 2 || swizzle < 0 || swizzle > 3 || l2_promotion < 0 ||
      l2_promotion > 3 || oob_fill < 0 || oob_fill > 1) {
    return false;
  }
  if (rank < 1 || rank > 5 || (interleave != tensor_map_interleave_none && rank < 3)) {
    return false;
  }
  // Strides belong to dimensions 1 and up, so a rank 1 map may pass null for them.
  if (global_address == nullptr || global_dim == nullptr || box_dim == nullptr ||
      element_strides == nullptr || (rank > 1 && global_strides == nullptr)) {
    return false;
  }
  const std::uint64_t address_alignment = interleave == tensor_map_interleave_32b ? 32 : 16;
  if (reinterpret_cast<std::uintptr_t>(global_address) % address_alignment != 0) return false;
  const std::uint32_t element_size = element_sizes[data_type];
  for (std::uint32_t i = 0; i < rank; ++i) {
    if (global_dim[i] == 0 || global_dim[i] > (std::uint64_t{1} << 32)) return false;
    if (box_dim[i] == 0 || box_dim[i] > 256) return false;
    if (element_strides[i] == 0 || element_strides[i] > 8) return false;
  }
  const std::uint64_t stride_alignment = interleave == tensor_map_interleave_32b ? 32 : 16;
  // Entry i is the stride of dimension i + 1, hence one entry fewer than the rank.
  for (std::uint32_t i = 0; i + 1 < rank; ++i) {
    if (global_strides[i] % stride_alignment != 0 || global_strides[i] >= (std::uint64_t{1} << 40)) {
      return false;
    }
  }
  // Rows must not overlap: 100 FLOAT32 elements take 400 bytes, so a stride of 384 is refused and
  // 400 accepted. The product cannot overflow, as the dimension is at most 2^32 and an element 8
  // bytes.
  if (rank > 1 && global_strides[0] < global_dim[0] * element_size) return false;
  if (interleave == tensor_map_interleave_none) {
    // With FLOAT32, a box dimension of 3 gives 12 bytes and is refused; 8 gives 32, which just
    // fits swizzle 1; 16 gives 64, which needs swizzle 2, 3 or none.
    const std::uint64_t inner_box = std::uint64_t{box_dim[0]} * element_size;
    if (inner_box % 16 != 0) return false;
    if (swizzle != tensor_map_swizzle_none && inner_box > swizzle_span(swizzle)) return false;
  }
  return true;
}

}  // namespace

int encode_tensor_map_tiled(void* map, int data_type, std::uint32_t rank, void* global_address,
                            const std::uint64_t* global_dim,
                            const std::uint64_t* global_strides, const std::uint32_t* box_dim,
                            const std::uint32_t* element_strides, int interleave, int swizzle,
                            int l2_promotion, int oob_fill) {
  if (map == nullptr || reinterpret_cast<std::uintptr_t>(map) % 64 != 0) {
    return result_invalid_value;
  }
  if (!valid(data_type, rank, global_address, global_dim, global_strides, box_dim,
             element_strides, interleave, swizzle, l2_promotion, oob_fill)) {
    return result_invalid_value;
  }
  // Zeroed, so that entries beyond the rank and the unused bytes come out as zero.
  unsigned char bytes[tensor_map_bytes] = {};
  std::memcpy(bytes, magic, sizeof magic);
  bytes[at_data_type] = static_cast<unsigned char>(data_type);
  bytes[at_rank] = static_cast<unsigned char>(rank);
  bytes[at_interleave] = static_cast<unsigned char>(interleave);
  bytes[at_swizzle] = static_cast<unsigned char>(swizzle);
  bytes[at_l2_promotion] = static_cast<unsigned char>(l2_promotion);
  bytes[at_oob_fill] = static_cast<unsigned char>(oob_fill);
  bytes[at_element_size] = static_cast<unsigned char>(element_sizes[data_type]);
  put_le(bytes + at_address, reinterpret_cast<std::uintptr_t>(global_address), 8);
  for (std::uint32_t i = 0; i < rank; ++i) {
    put_le(bytes + at_dims + 8 * i, global_dim[i], 8);
    // Two bytes, since the largest box dimension, 256, does not fit in one.
    put_le(bytes + at_box + 2 * i, box_dim[i], 2);
    bytes[at_element_strides + i] = static_cast<unsigned char>(element_strides[i]);
  }
  for (std::uint32_t i = 0; i + 1 < rank; ++i) put_le(bytes + at_strides + 8 * i, global_strides[i], 8);
  std::memcpy(map, bytes, sizeof bytes);
  return result_success;
}

bool decode_tensor_map(const void* map, TensorMapParams* params) {
  unsigned char bytes[tensor_map_bytes];
  // Working on a copy means the map needs no particular alignment here.
  std::memcpy(bytes, map, sizeof bytes);
  if (std::memcmp(bytes, magic, sizeof magic) != 0) return false;
  TensorMapParams p{};
  p.data_type = bytes[at_data_type];
  p.rank = bytes[at_rank];
  p.interleave = bytes[at_interleave];
  p.swizzle = bytes[at_swizzle];
  p.l2_promotion = bytes[at_l2_promotion];
  p.oob_fill = bytes[at_oob_fill];
  p.element_size = bytes[at_element_size];
  // Must precede the loops, as a rank above 5 would run past the arrays of TensorMapParams. A
  // refusal leaves *params untouched.
  if (p.rank < 1 || p.rank > 5 || p.data_type >= data_type_count) return false;
  p.global_address = static_cast<std::uintptr_t>(get_le(bytes + at_address, 8));
  for (std::uint32_t i = 0; i < p.rank; ++i) {
    p.global_dim[i] = get_le(bytes + at_dims + 8 * i, 8);
    p.box_dim[i] = static_cast<std::uint32_t>(get_le(bytes + at_box + 2 * i, 2));
    p.element_strides[i] = bytes[at_element_strides + i];
  }
  for (std::uint32_t i = 0; i + 1 < p.rank; ++i) p.global_strides[i] = get_le(bytes + at_strides + 8 * i, 8);
  *params = p;
  return true;
}

}  // namespace tvx::sim
