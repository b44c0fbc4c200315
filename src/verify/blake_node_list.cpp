// A Blake program's entries as the node list they stand for.
#include "verify/blake_program.h"

namespace tvx {

std::size_t BlakeProgram::node_count() const {
  std::size_t count = 0;
  for (const BlakeNode& entry : entries) count += entry.strip_chunk ? kChunkSteps : 1;
  return count;
}

BlakeNode strip_chunk_step(const BlakeNode& chunk, std::size_t i) {
  BlakeNode step = chunk;
  step.strip_chunk = false;
  step.offset = chunk.offset + i * b3::kBlockLen;
  step.start_from_key = i == 0;
  // The last step keeps the entry's flags and marks.
  if (i + 1 < kChunkSteps) {
    step.flags = i == 0 ? uint8_t(b3::kKeyedHash | b3::kChunkStart) : uint8_t(b3::kKeyedHash);
    step.is_hash_a = step.is_hash_b = step.is_hash_routing = false;
  }
  return step;
}

std::vector<BlakeNode> node_list(const BlakeProgram& program) {
  std::vector<BlakeNode> nodes;
  nodes.reserve(program.node_count());
  for (const BlakeNode& entry : program.entries) {
    if (!entry.strip_chunk) {
      nodes.push_back(entry);
      continue;
    }
    for (std::size_t i = 0; i < kChunkSteps; ++i) nodes.push_back(strip_chunk_step(entry, i));
  }
  return nodes;
}

}  // namespace tvx
