// Assembly of the Blake program: the partial-recomputation walk over one stream's tree.
#include <algorithm>
#include <bit>

#include "core/fault.h"
#include "core/scratch_array.h"
#include "verify/blake_program.h"

namespace tvx {
namespace {

constexpr uint64_t kChunk = b3::kChunkLen;
constexpr uint64_t kBlock = b3::kBlockLen;

class StreamWalk {
 public:
  StreamWalk(BlakeProgram& program, uint64_t padded_len, const NeededRows& needed,
             ProofSource source)
      : program_(program), padded_len_(padded_len), needed_(needed), source_(source),
        row_storage_(needed.rows.size()) {
    // Rows may repeat or arrive unsorted; the walk needs them as an ordered set, and a strip
    // step names the first position of its row in the list: sorted by row, then position.
    Row* const rows = row_storage_.data();
    for (std::size_t i = 0; i < needed.rows.size(); ++i) rows[i] = {needed.rows[i], i};
    const auto by_row = [](const Row& x, const Row& y) {
      return x.row != y.row ? x.row < y.row : x.first_position < y.first_position;
    };
    std::sort(rows, rows + needed.rows.size(), by_row);
    const Row* const end = std::unique(rows, rows + needed.rows.size(),
                                       [](const Row& x, const Row& y) { return x.row == y.row; });
    rows_ = {rows, std::size_t(end - rows)};
    switch (source) {
      case ProofSource::A: strip_kind_ = NodeKind::kStripA; break;
      case ProofSource::B: strip_kind_ = NodeKind::kStripB; break;
      case ProofSource::Routing: strip_kind_ = NodeKind::kRoutingStrip; break;
    }
  }

  std::size_t entry_estimate() const { return walk_entry_estimate(rows_.size(), needed_.prefix); }

  // Chaining-value requests: the gaps around the needed ranges each take at most two
  // subtrees per level.
  std::size_t cv_request_estimate() const {
    const uint64_t levels = std::bit_width(padded_len_ / kChunk) + 1;
    return std::min<uint64_t>(uint64_t(1) << 16, 2 * levels * (rows_.size() + 1));
  }

  // Bytes in the strips of the distinct rows (saturating).
  uint64_t strip_bytes() const {
    uint64_t bytes;
    return __builtin_mul_overflow(uint64_t(rows_.size()), needed_.prefix, &bytes) ? UINT64_MAX
                                                                                   : bytes;
  }

  bool holds_needed_byte(uint64_t a, uint64_t b) const {
    return needed_in(first_ending_after(a), b);
  }

  ChildRef walk(uint64_t a, uint64_t b) {
    const uint8_t root = (a == 0 && b == padded_len_) ? b3::kRoot : 0;
    const auto row = first_ending_after(a);
    const bool needed = needed_in(row, b);
    if (needed && inside_strip(a, b, *row)) return walk_strip(a, b, *row, root);
    if (needed && b - a > kChunk) {
      const uint64_t c = split(a, b);
      const ChildRef left = walk(a, c);
      const ChildRef right = walk(c, b);
      return push_parent(left, right, root);
    }
    if (!needed && b - a >= kChunk) {
      program_.cv_requests.push_back({a, b, source_});
      return {true, program_.cv_requests.size() - 1};
    }
    if (b - a != kChunk) fault("Blake program walk reached a range that is not a chunk");
    return chunk_steps(a, root);
  }

 private:
  struct Row {
    uint32_t row;
    std::size_t first_position;
  };
  static constexpr std::size_t kNone = ~std::size_t(0);
  static constexpr uint64_t kNoRow = ~uint64_t(0);

  using RowIt = std::span<const Row>::iterator;

  // The first row whose needed bytes end after byte a, or the end.
  RowIt first_ending_after(uint64_t a) const {
    return std::partition_point(rows_.begin(), rows_.end(),
                                [&](const Row& r) { return prefix_end(r) <= a; });
  }

  // Whether a needed byte lies below b, given the first row ending after the range's start.
  bool needed_in(RowIt row, uint64_t b) const {
    return needed_.prefix != 0 && row != rows_.end() && row_start(*row) < b;
  }

  static uint64_t split(uint64_t a, uint64_t b) {
    return a + (uint64_t(1) << (63 - std::countl_zero(b - a - 1)));
  }

  // Whether [a, b) lies inside the strip bytes of `row`, of one row only. Routing strips are
  // one block each and never hold a chunk.
  bool inside_strip(uint64_t a, uint64_t b, const Row& row) const {
    const uint64_t whole = std::min(needed_.prefix, needed_.row_len);
    return source_ != ProofSource::Routing && row_start(row) <= a && b - row_start(row) <= whole;
  }

  // The walk below a range inside one row's strip: every range holds needed bytes, so it
  // splits down to chunks with no search, and each chunk is one strip-chunk entry.
  ChildRef walk_strip(uint64_t a, uint64_t b, const Row& row, uint8_t root) {
    if (b - a > kChunk) {
      const uint64_t c = split(a, b);
      const ChildRef left = walk_strip(a, c, row, 0);
      const ChildRef right = walk_strip(c, b, row, 0);
      return push_parent(left, right, root);
    }
    if (b - a != kChunk) fault("Blake program walk reached a range that is not a chunk");
    const uint64_t counter = a / kChunk;
    // Built where it is stored: a copy of a node assembled field by field is slow to load.
    BlakeNode& chunk = program_.entries.emplace_back();
    chunk.kind = strip_kind_;
    chunk.index = row.first_position;
    chunk.offset = a - row_start(row);
    chunk.counter_low = uint32_t(counter);
    chunk.counter_high = uint16_t(counter >> 32);
    chunk.flags = chunk_flags(kChunkSteps - 1, root);
    chunk.strip_chunk = true;
    next_node_ += kChunkSteps;
    return {false, next_node_ - 1};
  }

  ChildRef push_parent(ChildRef left, ChildRef right, uint8_t root) {
    BlakeNode& node = program_.entries.emplace_back();
    node.kind = NodeKind::kParent;
    node.set_children(left, right);
    node.flags = uint8_t(b3::kParent | b3::kKeyedHash | root);
    node.start_from_key = true;
    return {false, next_node_++};
  }

  // The sixteen steps of the chunk at a, which holds needed bytes but not of one strip only;
  // `root` goes on the last.
  ChildRef chunk_steps(uint64_t a, uint8_t root) {
    const uint64_t counter = a / kChunk;
    uint64_t v = a / needed_.row_len;
    uint64_t in_row = a % needed_.row_len;
    // The block's row and offset in it advance with the block, dividing only across rows;
    // a row's strip position is looked up once per row.
    uint64_t looked_up = kNoRow;
    std::size_t position = kNone;
    for (uint64_t i = 0; i < kChunkSteps; ++i) {
      std::size_t strip = kNone;
      if (in_row < needed_.prefix) {
        if (v != looked_up) {
          position = row_position(v);
          looked_up = v;
        }
        strip = position;
      }
      if (strip != kNone) {
        if (source_ == ProofSource::Routing && in_row != 0) {
          fault("routing strip step does not start at offset 0 of its row");
        }
        push_step(strip_kind_, strip, in_row, counter, i, root);
      } else {
        program_.block_requests.push_back({a + i * kBlock, source_});
        push_step(NodeKind::kProofBlock, program_.block_requests.size() - 1, 0, counter, i, root);
      }
      in_row += kBlock;
      if (in_row >= needed_.row_len) {
        v += in_row / needed_.row_len;
        in_row %= needed_.row_len;
      }
    }
    return {false, next_node_ - 1};
  }

  // Step i of a chunk, built where it is stored.
  void push_step(NodeKind kind, uint64_t index, uint64_t offset, uint64_t counter, uint64_t i,
                 uint8_t root) {
    BlakeNode& node = program_.entries.emplace_back();
    ++next_node_;
    node.kind = kind;
    node.index = index;
    node.offset = offset;
    node.counter_low = uint32_t(counter);
    node.counter_high = uint16_t(counter >> 32);
    node.flags = chunk_flags(i, root);
    node.start_from_key = (i == 0);
  }

  static uint8_t chunk_flags(uint64_t i, uint8_t root) {
    uint8_t flags = b3::kKeyedHash;
    if (i == 0) flags |= b3::kChunkStart;
    if (i + 1 == kChunkSteps) flags |= b3::kChunkEnd | root;
    return flags;
  }

  // Needed bytes of row v are [v*d, v*d + f); with v < 2^32 and f <= d this never overflows.
  uint64_t row_start(const Row& r) const { return uint64_t(r.row) * needed_.row_len; }
  uint64_t prefix_end(const Row& r) const { return row_start(r) + needed_.prefix; }

  // The first list position of row v, or kNone when it is not needed.
  std::size_t row_position(uint64_t v) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), v,
                               [](const Row& r, uint64_t x) { return r.row < x; });
    if (it == rows_.end() || it->row != v) return kNone;
    return it->first_position;
  }

  BlakeProgram& program_;
  uint64_t padded_len_;
  const NeededRows& needed_;
  ProofSource source_;
  NodeKind strip_kind_ = NodeKind::kStripA;
  ScratchArray<Row, 64> row_storage_;
  std::span<const Row> rows_;  // distinct, in order of row
  std::size_t next_node_ = program_.node_count();  // number of the next node appended
};

}  // namespace

std::size_t walk_entry_estimate(std::size_t rows, uint64_t prefix) {
  constexpr uint64_t kCap = uint64_t(1) << 16;
  // Per row: one entry for each chunk inside its strip, sixteen for each of the two chunks
  // at its ends, and a parent above each chunk.
  const uint64_t per_row = 2 * (prefix / kChunk) + 2 * (kChunkSteps + 1);
  return std::min<uint64_t>(kCap, std::min<uint64_t>(kCap, rows) * std::min(kCap, per_row) + 64);
}

void append_stream_walk(BlakeProgram& program, uint64_t padded_len, const NeededRows& needed,
                        ProofSource source, bool BlakeNode::*root_mark, uint64_t strip_capacity) {
  if (needed.row_len == 0) fault("Blake program walk over rows of length 0");
  StreamWalk walk(program, padded_len, needed, source);
  // Below a needed range of whole chunks every split gives whole chunks, so the walk can only
  // fault on a routing row's offset: left out, it changes nothing but the program.
  if (source != ProofSource::Routing && walk.strip_bytes() > strip_capacity &&
      padded_len % kChunk == 0 && walk.holds_needed_byte(0, padded_len)) {
    program.walk_left_out = true;
    return;
  }
  program.entries.reserve(program.entries.size() + walk.entry_estimate());
  program.cv_requests.reserve(program.cv_requests.size() + walk.cv_request_estimate());
  const ChildRef root = walk.walk(0, padded_len);
  if (root.external) fault("Blake program root is a chaining-value request");
  // The root is the walk's last node, the last step of its last entry.
  program.entries.back().*root_mark = true;
}

}  // namespace tvx
