#pragma once
// The Blake program: the flat list of compressions that recomputes the commitments of A, B^T
// and the routing table from the tile's strips, blocks of opened chunks and chaining values
// taken from the membership proofs.

#include <array>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

#include "core/blake3.h"
#include "core/error.h"
#include "verify/proof_source.h"
#include "verify/strips.h"

namespace tvx {

enum class NodeKind : uint8_t {
  kStripA = 0,        // message gathered from an A strip
  kStripB = 1,        // message gathered from a B^T strip
  kRoutingStrip = 2,  // message is a routing strip
  kProofBlock = 3,    // message is a 64-byte block of an opened chunk
  kParent = 4,        // message is two chaining values
};

// A parent's child: the output of an earlier node, or a chaining value from the proof.
struct ChildRef {
  bool external = false;
  uint64_t index = 0;
  bool operator==(const ChildRef&) const = default;
};

// 32 bytes: the larger programs hold tens of thousands of nodes.
struct BlakeNode {
  // Strip kinds: strip `index`, bytes [offset, offset + 64) (eight consecutive words).
  // Routing strip and proof block: `index` into their lists.
  // Parents: `index` names the left child and `offset` the right one.
  uint64_t index = 0;
  uint64_t offset = 0;
  uint32_t counter_low = 0;
  uint16_t counter_high = 0;
  NodeKind kind = NodeKind::kParent;
  uint8_t flags = 0;  // BLAKE3 domain flags
  uint8_t block_len = 64;
  bool start_from_key = false;
  bool is_hash_a = false;
  bool is_hash_b = false;
  bool is_hash_routing = false;
  bool left_external = false;
  bool right_external = false;
  // The sixteen steps of one chunk over one strip, held as one entry: step i reads bytes
  // [offset + 64 i, offset + 64 i + 64) of the strip. The first starts from the key with
  // CHUNK_START, the ones between are plainly keyed, the last carries `flags` and the marks.
  bool strip_chunk = false;

  uint64_t counter() const { return uint64_t(counter_low) | uint64_t(counter_high) << 32; }
  ChildRef left() const { return {left_external, index}; }
  ChildRef right() const { return {right_external, offset}; }
  void set_children(ChildRef l, ChildRef r) {
    index = l.index;
    left_external = l.external;
    offset = r.index;
    right_external = r.external;
  }
  bool operator==(const BlakeNode&) const = default;
};
static_assert(sizeof(BlakeNode) == 32);

struct BlockRequest {
  uint64_t offset = 0;
  ProofSource source = ProofSource::A;
  bool operator==(const BlockRequest&) const = default;
};

struct CvRequest {
  uint64_t start = 0;
  uint64_t end = 0;
  ProofSource source = ProofSource::A;
  bool operator==(const CvRequest&) const = default;
};

struct BlakeProgram {
  // Its lists are held in `memory`.
  explicit BlakeProgram(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : entries(memory), block_requests(memory), cv_requests(memory) {}

  // The node list in order, a strip chunk as one entry. Children name nodes by their number
  // in the list (a strip chunk's output is that of its last node), not by entry.
  std::pmr::vector<BlakeNode> entries;
  std::pmr::vector<BlockRequest> block_requests;
  std::pmr::vector<CvRequest> cv_requests;
  uint64_t a_strip_count = 0;        // tile_rows
  uint64_t b_strip_count = 0;        // tile_cols
  uint64_t routing_strip_count = 0;  // routing rows the program reads
  bool walk_left_out = false;        // a walk beyond its strip capacity: never to be evaluated

  std::size_t node_count() const;
};

inline constexpr std::size_t kChunkSteps = b3::kChunkLen / b3::kBlockLen;

// Step i of a strip-chunk entry as a node of its own.
BlakeNode strip_chunk_step(const BlakeNode& chunk, std::size_t i);

// The program's node list written out, one entry per node.
std::vector<BlakeNode> node_list(const BlakeProgram& program);

// The rows of one stream that the tile needs, as the walk reads them.
struct NeededRows {
  std::span<const uint32_t> rows;  // in the order of the strip list; may repeat
  uint64_t row_len = 0;            // bytes per row
  uint64_t prefix = 0;             // leading bytes of a row that are strip bytes
};

// Room for the entries of walks over `rows` distinct rows in all: the chunks their prefixes
// touch and the parents above them, capped so that a hostile shape cannot make a reservation
// large.
std::size_t walk_entry_estimate(std::size_t rows, uint64_t prefix);

// Appends the walk of one stream of `padded_len` bytes and marks its root node with
// `root_mark`. Strip steps name the first position of their row in `needed.rows`; a chunk
// inside one row's strip becomes one strip-chunk entry.
// A walk of A or B^T whose distinct rows' strips need more than `strip_capacity` bytes is left
// out (program.walk_left_out) when it could not fault: its root holds a needed byte of a whole
// number of chunks. Everything else about the walk, its faults included, is unchanged.
void append_stream_walk(BlakeProgram& program, uint64_t padded_len, const NeededRows& needed,
                        ProofSource source, bool BlakeNode::*root_mark,
                        uint64_t strip_capacity = UINT64_MAX);

struct StripSet {
  std::span<const Strip> a;
  std::span<const Strip> b;
  std::span<const std::array<uint8_t, 64>> routing;
};

struct StreamRoots {
  b3::Bytes32 hash_a;
  b3::Bytes32 hash_b;
};

// Runs every node; chunk chains are batched through the SIMD hasher. The schedule's lists are
// held in `memory`, which only the calling thread uses.
Result<StreamRoots> evaluate(const BlakeProgram& program, const b3::Bytes32& job_key,
                             const StripSet& strips,
                             std::span<const std::array<uint8_t, 64>> blocks,
                             std::span<const b3::Bytes32> chaining_values,
                             const std::optional<b3::Bytes32>& expected_hash_routing,
                             std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// The same, one compression after another: the reference the batched form must match.
Result<StreamRoots> evaluate_serial(const BlakeProgram& program, const b3::Bytes32& job_key,
                                    const StripSet& strips,
                                    std::span<const std::array<uint8_t, 64>> blocks,
                                    std::span<const b3::Bytes32> chaining_values,
                                    const std::optional<b3::Bytes32>& expected_hash_routing);

}  // namespace tvx
