#include "verify/proof_decoding.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/fault.h"
#include "core/little_endian.h"
#include "core/scratch_array.h"
#include "verify/strips.h"

namespace tvx {

namespace {

// A count read from the wire reserves at most this much; the rest grows as elements arrive.
constexpr std::size_t kMaxListReserveBytes = 1 << 20;

// The input, optionally followed by one zero byte that is not stored: a legacy V1 proof is read
// as the current layout with an absent `moe` tag appended, without copying it.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, bool zero_appended)
      : bytes_(bytes), size_(bytes.size() + (zero_appended ? 1 : 0)) {}

  std::size_t remaining() const { return size_ - pos_; }

  // The next n bytes, if there are as many, without taking them.
  const uint8_t* peek(std::size_t n) {
    if (n > remaining()) return nullptr;
    if (pos_ + n <= bytes_.size()) return bytes_.data() + pos_;
    return in_tail(pos_);
  }
  void skip(std::size_t n) { pos_ += std::min(n, remaining()); }

  Error end_of_input(uint64_t needed) const {
    return Error(fmt::format("unexpected end of input: {} bytes needed at offset {}, {} left",
                             needed, pos_, remaining()));
  }

  Result<std::span<const uint8_t>> take(std::size_t n) {
    const uint8_t* at = peek(n);
    if (at == nullptr) return end_of_input(n);
    pos_ += n;
    return std::span(at, n);
  }

  template <class T>
  Result<T> uint() {
    const uint8_t* at = peek(sizeof(T));
    if (at == nullptr) return end_of_input(sizeof(T));
    pos_ += sizeof(T);
    return load_le<T>(at);
  }

  Result<b3::Bytes32> bytes32() {
    std::span<const uint8_t> b = TVX_TRY(take(32));
    b3::Bytes32 out;
    std::copy(b.begin(), b.end(), out.begin());
    return out;
  }

 private:
  // Position `at` of a copy of the input's end with the appended byte. Only a read reaching
  // that byte comes here; reads move forward, so the copy is made once and what it handed out
  // stays valid.
  const uint8_t* in_tail(std::size_t at) {
    if (tail_.empty()) {
      tail_start_ = at;
      tail_.assign(bytes_.begin() + at, bytes_.end());
      tail_.push_back(0x00);
    }
    return tail_.data() + (at - tail_start_);
  }

  std::span<const uint8_t> bytes_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::vector<uint8_t> tail_;
  std::size_t tail_start_ = 0;
};

// The `count` elements after their count, one by one, the reservation capped: a count the
// input cannot back fails where its first missing element would be.
template <class T, class ReadElement>
Result<std::vector<T>> read_elements(Reader& in, uint64_t count, ReadElement read_element) {
  std::vector<T> list;
  list.reserve(std::min<uint64_t>(count, kMaxListReserveBytes / sizeof(T)));
  for (uint64_t i = 0; i < count; ++i) list.push_back(TVX_TRY(read_element(in)));
  return list;
}

template <class T, class ReadElement>
Result<std::vector<T>> read_list(Reader& in, ReadElement read_element) {
  const uint64_t count = TVX_TRY(in.uint<uint64_t>());
  return read_elements<T>(in, count, read_element);
}

// A list of integers the input holds whole is read in one pass.
template <class T>
Result<std::vector<T>> read_uint_list(Reader& in) {
  const uint64_t count = TVX_TRY(in.uint<uint64_t>());
  if (count > in.remaining() / sizeof(T)) {
    return read_elements<T>(in, count, [](Reader& r) { return r.uint<T>(); });
  }
  const uint8_t* bytes = TVX_TRY(in.take(count * sizeof(T))).data();
  std::vector<T> list;
  list.reserve(count);
  for (uint64_t i = 0; i < count; ++i) list.push_back(load_le<T>(bytes + i * sizeof(T)));
  return list;
}

// A leaf arrives as a byte string that must be exactly one chunk long.
Result<std::span<const uint8_t>> read_leaf(Reader& in) {
  const uint64_t len = TVX_TRY(in.uint<uint64_t>());
  if (len > in.remaining()) return in.end_of_input(len);
  if (len != b3::kChunkLen) return Error("leaf data must be CHUNK_LEN bytes");
  return in.take(b3::kChunkLen);
}

// A chunk built straight from the wire bytes, with no zero fill before the copy, which notes
// whether every byte lies in the matrix range.
struct ChunkFrom {
  const uint8_t* bytes;
  bool& in_range;
  operator Chunk() const {
    Chunk chunk;
    in_range &= copy_in_range(chunk.data(), bytes, chunk.size());
    return chunk;
  }
};

// The leaves are framed first, then each is copied once, straight into its place in a list
// reserved to its exact size: a count the input cannot back fails before anything is reserved.
Result<std::vector<Chunk>> read_leaves(Reader& in, bool& in_range) {
  const uint64_t count = TVX_TRY(in.uint<uint64_t>());
  constexpr std::size_t kFramed = 8 + b3::kChunkLen;  // length, then the chunk
  // Every framed leaf is a whole chunk of the input: the count of them is bounded by its size.
  ScratchArray<const uint8_t*, 256> framed(std::min<uint64_t>(count, in.remaining() / kFramed));
  std::size_t n = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (n == framed.size() && in.remaining() >= kFramed) fault("leaf frames beyond their bound");
    // A whole leaf of the right length is framed here; anything else meets read_leaf's error.
    const uint8_t* next = in.peek(kFramed);
    if (next && load_le<uint64_t>(next) == b3::kChunkLen) {
      framed[n++] = next + 8;
      in.skip(kFramed);
    } else {
      framed[n++] = TVX_TRY(read_leaf(in)).data();
    }
  }
  std::vector<Chunk> leaves;
  leaves.reserve(n);
  for (const uint8_t* bytes : framed.span().first(n)) {
    leaves.emplace_back(ChunkFrom{bytes, in_range});
  }
  return leaves;
}

// `in_range` is cleared when a leaf byte lies outside the matrix range.
Result<MerkleProof> read_merkle_proof(Reader& in, bool& in_range) {
  MerkleProof proof;
  proof.leaves = TVX_TRY(read_leaves(in, in_range));
  proof.leaf_indices = TVX_TRY(read_uint_list<uint64_t>(in));
  proof.num_leaves = TVX_TRY(in.uint<uint64_t>());
  proof.root = TVX_TRY(in.bytes32());
  proof.siblings = TVX_TRY(read_list<b3::Bytes32>(in, [](Reader& r) { return r.bytes32(); }));
  return proof;
}

Result<MatrixMerkleProof> read_matrix_proof(Reader& in, bool& in_range) {
  MatrixMerkleProof proof;
  proof.merkle_proof = TVX_TRY(read_merkle_proof(in, in_range));
  proof.row_indices = TVX_TRY(read_uint_list<uint64_t>(in));
  return proof;
}

Result<MoEProofParams> read_moe(Reader& in) {
  MoEProofParams moe;
  moe.e = TVX_TRY(in.uint<uint64_t>());
  moe.top_k = TVX_TRY(in.uint<uint64_t>());
  moe.expert_idx = TVX_TRY(in.uint<uint16_t>());
  moe.routing_end_offsets = TVX_TRY(read_uint_list<uint32_t>(in));
  moe.a_inner_indices = TVX_TRY(read_uint_list<uint64_t>(in));
  bool unused = true;
  moe.routing_proof = TVX_TRY(read_merkle_proof(in, unused));
  return moe;
}

Result<PlainProof> decode_current_layout(std::span<const uint8_t> bytes, bool zero_appended,
                                         LeavesInRange& ranges) {
  Reader in(bytes, zero_appended);
  PlainProof proof;
  ranges = {true, true};
  proof.m = TVX_TRY(in.uint<uint64_t>());
  proof.n = TVX_TRY(in.uint<uint64_t>());
  proof.k = TVX_TRY(in.uint<uint64_t>());
  proof.noise_rank = TVX_TRY(in.uint<uint64_t>());
  proof.a_proof = TVX_TRY(read_matrix_proof(in, ranges.a));
  proof.bt_proof = TVX_TRY(read_matrix_proof(in, ranges.bt));
  const uint8_t tag = TVX_TRY(in.uint<uint8_t>());
  switch (tag) {
    case 0:
      break;
    case 1:
      proof.moe = TVX_TRY(read_moe(in));
      break;
    default:
      return Error(fmt::format("invalid tag {} for an optional value", tag));
  }
  if (in.remaining() != 0) return Error("Slice had bytes remaining after deserialization");
  return proof;
}

}  // namespace

Result<PlainProof> decode_plain_proof(std::span<const uint8_t> bytes, LeavesInRange* ranges) {
  LeavesInRange seen;
  Result<PlainProof> current = decode_current_layout(bytes, false, seen);
  if (current) {
    if (ranges) *ranges = seen;
    return current;
  }

  // A V1 proof is the current layout without its final `moe` tag: supply an absent one.
  Result<PlainProof> legacy = decode_current_layout(bytes, true, seen);
  if (legacy && ranges) *ranges = seen;
  return std::move(legacy).context("not a valid PlainProof (tried current and legacy V1 formats)");
}

}  // namespace tvx
