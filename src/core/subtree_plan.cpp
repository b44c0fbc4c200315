/*
 * Computes one chaining value from a postfix list of known values, chunks and parent merges. The
 * add methods just record parts; evaluate() then reads the list twice, first to hash its chunks in
 * one batch, then to replay it on a stack. Callers must therefore add both children, left before
 * right, ahead of their parent.
 */
#include "core/subtree_plan.h"

#include "core/blake3_batch.h"
#include "core/fault.h"

namespace tvx {

void SubtreePlan::add_value(const b3::Bytes32& value) {
  parts_.push_back({.kind = Kind::kValue, .value = value});
}

void SubtreePlan::add_chunk(const uint8_t* bytes, uint64_t counter) {
  parts_.push_back({.kind = Kind::kChunk, .counter = counter, .bytes = bytes});
  ++chunks_;
}

void SubtreePlan::add_parent() { parts_.push_back({.kind = Kind::kParent}); }

b3::Bytes32 SubtreePlan::evaluate(const TreeKey& key) const {
  std::vector<b3::ChunkInput> inputs;
  inputs.reserve(chunks_);
  for (const Part& part : parts_) {
    if (part.kind == Kind::kChunk) {
      inputs.push_back(
          {.bytes = part.bytes, .counter = part.counter, .key = key.words, .flags = key.flags});
    }
  }
  // Results keep the order of the chunk parts, so a running index pairs them up again in the
  // replay.
  std::vector<b3::Bytes32> chunk_values(inputs.size());
  b3::chunk_cvs(inputs, chunk_values);

  std::vector<b3::Bytes32> stack;
  std::size_t next_chunk = 0;
  for (const Part& part : parts_) {
    switch (part.kind) {
      case Kind::kValue:
        stack.push_back(part.value);
        break;
      case Kind::kChunk:
        stack.push_back(chunk_values[next_chunk++]);
        break;
      case Kind::kParent: {
        if (stack.size() < 2) fault("subtree plan merges a missing node");
        // The right child was pushed last, so it comes off first; the merged value then overwrites
        // the left one.
        const b3::Bytes32 right = stack.back();
        stack.pop_back();
        stack.back() = parent_cv(key, stack.back(), right);
        break;
      }
    }
  }
  // An empty plan leaves nothing here, and two values without a merge leave two entries.
  if (stack.size() != 1) fault("subtree plan does not form one tree");
  return stack.front();
}

}  // namespace tvx
