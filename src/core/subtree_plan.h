#pragma once
// A subtree's value written as a postfix list of its parts: known chaining values, chunks to
// hash and parent merges. Collecting the parts first lets every chunk of the subtree go
// through one batch before the parents are combined in order.

#include <cstdint>
#include <vector>

#include "core/blake3.h"
#include "core/chunk_tree.h"

namespace tvx {

class SubtreePlan {
 public:
  void add_value(const b3::Bytes32& value);
  // `bytes` (1024 of them) must stay valid until evaluate() returns.
  void add_chunk(const uint8_t* bytes, uint64_t counter);
  // Merges the two values that precede it.
  void add_parent();

  // Faults when the parts do not form one tree.
  b3::Bytes32 evaluate(const TreeKey& key) const;

 private:
  enum class Kind : uint8_t { kValue, kChunk, kParent };
  struct Part {
    Kind kind;
    uint64_t counter = 0;
    const uint8_t* bytes = nullptr;
    b3::Bytes32 value{};
  };
  std::vector<Part> parts_;
  std::size_t chunks_ = 0;
};

}  // namespace tvx
