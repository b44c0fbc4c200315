/*
 * Queues 2-D tensor copies into shared memory and carries them out later. Issuing decodes the map,
 * faults on what it refuses and stores a copy record; no data moves yet. Landing takes records off
 * the queue, builds each box row in a zeroed buffer, scatters it in 16-byte chunks to shared
 * memory and then credits the bytes to the barrier. Both ends share the queue and the block's
 * barrier index, and a reset drops queued copies without landing them.
 */
#include "sim/executor/bulk_copy.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/executor/access_checks.h"
#include "sim/executor/block.h"
#include "sim/runtime/errors.h"

namespace tvx::sim {
namespace {

constexpr const char* operation = "cp.async.bulk.tensor.2d";

// Where the hardware puts the 16-byte chunk that the unswizzled layout places at shared
// offset `offset`: the 128-byte swizzle XORs address bits 9:7 into bits 6:4, the 64-byte one
// bits 8:7 into bits 5:4.
std::uintptr_t swizzled(std::uintptr_t offset, int swizzle) {
  if (swizzle == tensor_map_swizzle_128b) return offset ^ (((offset >> 7) & 7) << 4);
  if (swizzle == tensor_map_swizzle_64b) return offset ^ (((offset >> 7) & 3) << 4);
  return offset;
}

// Rounds up, since a partial last step still loads a row: 5 rows at stride 2 give 3 (0, 2 and 4).
std::uint32_t box_rows(const TensorMapParams& map) {
  return (map.box_dim[1] + map.element_strides[1] - 1) / map.element_strides[1];
}

}  // namespace

void bulk_tensor_load_2d(void* destination, const void* map, int c0, int c1, void* barrier) {
  Block& block = Block::current();
  block.copies().issue(block, destination, map, c0, c1, barrier);
}

void BulkCopies::reset() { copies_.clear(); }

void BulkCopies::issue(Block& block, void* destination, const void* map, int c0, int c1,
                       void* barrier) {
  TensorMapParams params;
  if (map == nullptr || !decode_tensor_map(map, &params)) {
    block.fault(error_illegal_address,
                std::string(operation) + ": the tensor-map operand holds no encoded tensor map");
  }
  // Block::fault does not return, so code after a refusal can rely on the condition it tested.
  const auto refuse = [&](const std::string& what) {
    block.fault(error_launch_failure,
                std::string(operation) + ": " + what + " is not modelled by the CPU device");
  };
  if (params.rank != 2) refuse("a tensor map of rank " + std::to_string(params.rank));
  if (params.interleave != tensor_map_interleave_none) refuse("an interleaved tensor map");
  if (params.oob_fill != tensor_map_oob_fill_none) refuse("the NaN out-of-bounds fill");
  const std::uint32_t inner = params.box_dim[0] * params.element_size;
  if (params.swizzle != tensor_map_swizzle_none && params.swizzle != tensor_map_swizzle_64b &&
      params.swizzle != tensor_map_swizzle_128b) {
    refuse("the " + std::to_string(16u << params.swizzle) + "-byte swizzle");
  }
  const std::uint32_t span = params.swizzle == tensor_map_swizzle_none ? inner : 16u << params.swizzle;
  if (inner != span) {
    refuse("a " + std::to_string(span) + "-byte swizzled box " + std::to_string(inner) +
           " bytes wide (only " + std::to_string(span) + ")");
  }
  const std::uint32_t bytes = inner * box_rows(params);
  // One byte is tested first, so a pointer outside shared memory is reported as that before its
  // alignment is judged; the full box follows.
  require_shared(destination, 1, operation);
  require_aligned(destination, 128, operation);
  require_shared(destination, bytes, operation);
  const std::size_t tracked = block.mbarriers().tracked(block, barrier, operation);
  // A fault found here does not throw, so the copy is still queued and the thread stops at its
  // next switch point.
  block.on_access(destination, bytes, Access::bulk_copy);
  copies_.push_back(Copy{static_cast<unsigned char*>(destination), params, c0, c1, tracked, bytes,
                         block.shared().offset(destination)});
}

// Matching copies leave the queue before the first lands, so in_flight() and filling() no longer
// see them. Issue order is kept: where boxes overlap, the later copy wins.
bool BulkCopies::land_tracked_by(Block& block, std::size_t index) {
  std::vector<Copy> landing;
  for (auto it = copies_.begin(); it != copies_.end();) {
    if (it->barrier == index) {
      landing.push_back(*it);
      it = copies_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Copy& copy : landing) land(block, copy);
  return !landing.empty();
}

bool BulkCopies::land_all(Block& block) {
  std::vector<Copy> landing;
  landing.swap(copies_);
  for (const Copy& copy : landing) land(block, copy);
  return !landing.empty();
}

void BulkCopies::land(Block& block, const Copy& copy) {
  const TensorMapParams& map = copy.map;
  const std::uint32_t element = map.element_size;
  const std::uint32_t inner = map.box_dim[0] * element;
  const auto* global = reinterpret_cast<const unsigned char*>(map.global_address);
  // Columns of the box inside the tensor: [first, last) in box elements.
  const std::int64_t x0 = copy.c0;
  // With a box 8 wide and a tensor 10 wide, c0 = -3 gives [3, 8) and c0 = 6 gives [0, 4). A box
  // wholly outside gives first == last, as the lower bound of `last` is `first`.
  const std::int64_t first = std::clamp<std::int64_t>(-x0, 0, map.box_dim[0]);
  const std::int64_t last =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(map.global_dim[0]) - x0, first,
                               map.box_dim[0]);
  const std::uintptr_t base = block.shared().offset(copy.destination);
  // Address of shared offset 0, because swizzling works on offsets in the window and not on the
  // destination.
  unsigned char* window = copy.destination - base;
  unsigned char row[256 * 8];
  const std::uint32_t rows = box_rows(map);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::int64_t y = std::int64_t{copy.c1} + std::int64_t{r} * map.element_strides[1];
    // Columns and rows outside the tensor keep these zeros.
    std::memset(row, 0, inner);
    if (y >= 0 && y < static_cast<std::int64_t>(map.global_dim[1]) && first < last) {
      const unsigned char* source = global + static_cast<std::uint64_t>(y) * map.global_strides[0] +
                                    static_cast<std::uint64_t>(x0 + first) * element;
      const std::size_t count = static_cast<std::size_t>(last - first) * element;
      block.on_access(source, count, Access::read);
      std::memcpy(row + first * element, source, count);
    }
    for (std::uint32_t chunk = 0; chunk < inner; chunk += 16) {
      const std::uintptr_t offset = base + std::uintptr_t{r} * inner + chunk;
      std::memcpy(window + swizzled(offset, map.swizzle), row + chunk, 16);
    }
  }
  // The phase is read before complete_tx, which may complete it and move the barrier on.
  if (RaceCheck* race = block.race_check()) {
    race->copy_landed(base, copy.bytes, copy.barrier, block.mbarriers().phase(copy.barrier));
  }
  block.mbarriers().complete_tx(block, copy.barrier, copy.bytes);
}

}  // namespace tvx::sim
