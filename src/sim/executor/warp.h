#pragma once
// Warp-collective operations on the CPU device. The lanes named in a mask each call
// warp_collective with the same operation; each caller waits until all of them have arrived,
// then the last to arrive computes the operation once over every lane's operands, and all go
// on. What hardware leaves undefined is a DeviceFault: a caller missing from its own mask, a
// mask naming lanes that do not exist or have exited, lanes of overlapping masks arriving at
// different operations or with different masks.

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::sim {

class Block;

// Every lane's operands of one collective, indexed by lane; lanes outside `mask` are null.
struct CollectiveLanes {
  unsigned mask;
  const void* in[32];
  void* out[32];
};

// A warp instruction shape. Its address identifies it; `compute` may throw DeviceFault.
struct CollectiveOp {
  const char* name;
  void (*compute)(const CollectiveLanes& lanes);
};

// Called by each lane of `mask` in the running warp, with its own operands.
void warp_collective(const CollectiveOp& op, unsigned mask, const void* in, void* out);

// The collectives in progress in each warp of a block.
class Warps {
 public:
  void reset(unsigned threads);
  void arrive(Block& block, const CollectiveOp& op, unsigned mask, const void* in, void* out);
  // A thread ended: lanes waiting for it would wait forever.
  void thread_exited(Block& block, unsigned thread);
  // What waits, for a deadlock report; empty when nothing does.
  std::string describe_waiting() const;

 private:
  struct Pending {
    const CollectiveOp* op;
    unsigned mask;
    unsigned arrived;
    CollectiveLanes lanes;
  };
  struct Warp {
    unsigned present = 0;  // lanes that exist in this block
    unsigned exited = 0;
    std::vector<Pending> pending;
  };

  std::vector<Warp> warps_;
};

}  // namespace tvx::sim
