#pragma once
// Bulk tensor copies (global to shared memory, tiled, completing on a transaction barrier) on
// the CPU device. Issuing a copy checks what hardware checks and queues it; the bytes land
// later, when a thread waits on the copy's barrier or when nothing else can run, and only then
// complete their transaction bytes. A kernel that reads the destination before its wait sees
// the old contents, as it may on a GPU.
//
// The box lands as hardware lays it out: dimension 0 contiguous, rows one after another,
// elements outside the tensor zero-filled, and with the 128-byte swizzle each 16-byte chunk of
// a 128-byte line moved to chunk index XOR (line index mod 8), line index counted in 128-byte
// lines of the shared address; the 64-byte swizzle does the same within each 64-byte half of
// a line, with the line index mod 4. Transaction bytes count the whole box, filled parts
// included. The CPU device models 2-D tiled maps without interleave, with no swizzle or with a
// 64- or 128-byte swizzle of a box exactly as wide as the swizzle, and zero fill; other maps
// are refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/executor/tensor_map.h"

namespace tvx::sim {

class Block;

// Issued by the running thread. DeviceFault: a destination outside the block's shared memory
// (box included) or not 128-byte aligned, a barrier the block does not track, a map that is
// not an encoded tensor map or that the CPU device does not model.
void bulk_tensor_load_2d(void* destination, const void* map, int c0, int c1, void* barrier);

class BulkCopies {
 public:
  void reset();
  void issue(Block& block, void* destination, const void* map, int c0, int c1, void* barrier);
  // Lands the copies tracked by barrier `index`; true if there were any.
  bool land_tracked_by(Block& block, std::size_t index);
  // Lands every copy in flight; true if there were any.
  bool land_all(Block& block);
  std::size_t in_flight() const { return copies_.size(); }
  // The barrier of a copy in flight that will fill the byte at shared offset `offset`.
  std::optional<std::size_t> filling(std::uintptr_t offset) const {
    for (const Copy& copy : copies_) {
      if (offset - copy.offset < copy.bytes) return copy.barrier;
    }
    return std::nullopt;
  }

 private:
  struct Copy {
    unsigned char* destination;
    TensorMapParams map;
    int c0, c1;
    std::size_t barrier;
    std::uint32_t bytes;
    std::uintptr_t offset;  // of the destination in the shared window
  };

  void land(Block& block, const Copy& copy);

  std::vector<Copy> copies_;
};

}  // namespace tvx::sim
