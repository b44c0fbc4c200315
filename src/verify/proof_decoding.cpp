#include "verify/proof_decoding.h"

#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <vector>

#include "core/little_endian.h"
#include "verify/arena_array.h"
#include "verify/strips.h"

namespace tvx {

namespace {

// The input, optionally followed by one zero byte that is not stored: a legacy V1 proof is read
// as the current layout with an absent `moe` tag appended, without copying it.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, bool zero_appended, std::pmr::memory_resource* memory)
      : bytes_(bytes), size_(bytes.size() + (zero_appended ? 1 : 0)), tail_(memory) {}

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
  std::pmr::vector<uint8_t> tail_;
  std::size_t tail_start_ = 0;
};

// `count` elements of `size` bytes each after their count: all of them where the input holds
// them, else the end of input where the first missing one would begin, as reading them one by
// one would meet it.
Result<const uint8_t*> take_elements(Reader& in, uint64_t count, std::size_t size) {
  const std::size_t whole = in.remaining() / size;
  if (count > whole) {
    in.skip(whole * size);
    return in.end_of_input(size);
  }
  return TVX_TRY(in.take(count * size)).data();
}

// Room for n elements in the call's arena, released with it.
template <class T>
T* room_for(std::size_t n, std::pmr::memory_resource* memory) {
  return static_cast<T*>(memory->allocate(n * sizeof(T), std::max(alignof(T), kArenaAlign)));
}

template <class T>
Result<std::span<const T>> read_uint_list(Reader& in, std::pmr::memory_resource* memory) {
  const uint64_t count = TVX_TRY(in.uint<uint64_t>());
  const uint8_t* bytes = TVX_TRY(take_elements(in, count, sizeof(T)));
  T* list = room_for<T>(count, memory);
  for (uint64_t i = 0; i < count; ++i) list[i] = load_le<T>(bytes + i * sizeof(T));
  return std::span<const T>(list, count);
}

Result<std::span<const b3::Bytes32>> read_siblings(Reader& in, std::pmr::memory_resource* memory) {
  const uint64_t count = TVX_TRY(in.uint<uint64_t>());
  const uint8_t* bytes = TVX_TRY(take_elements(in, count, 32));
  b3::Bytes32* list = room_for<b3::Bytes32>(count, memory);
  for (uint64_t i = 0; i < count; ++i) std::memcpy(list[i].data(), bytes + 32 * i, 32);
  return std::span<const b3::Bytes32>(list, count);
}

// A leaf arrives as a byte string that must be exactly one chunk long.
Result<std::span<const uint8_t>> read_leaf(Reader& in) {
  const uint64_t len = TVX_TRY(in.uint<uint64_t>());
  if (len > in.remaining()) return in.end_of_input(len);
  if (len != b3::kChunkLen) return Error("leaf data must be CHUNK_LEN bytes");
  return in.take(b3::kChunkLen);
}

// The leaves where they lie: each is a whole chunk after its length, so they follow one
// another a frame apart. (A leaf that reached the zero byte a legacy proof is read with would
// leave no input for the lists after it: such a proof fails to decode.)
Result<LeafList> read_leaves(Reader& in) {
  constexpr std::size_t kFramed = 8 + b3::kChunkLen;  // length, then the chunk
  const uint64_t count = TVX_TRY(in.uint<uint64_t>());
  const uint8_t* first = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    // A whole leaf of the right length is framed here; anything else meets read_leaf's error.
    const uint8_t* leaf = in.peek(kFramed);
    if (leaf && load_le<uint64_t>(leaf) == b3::kChunkLen) {
      leaf += 8;
      in.skip(kFramed);
    } else {
      leaf = TVX_TRY(read_leaf(in)).data();
    }
    if (i == 0) first = leaf;
  }
  return LeafList(first, count, kFramed);
}

Result<MerkleProofView> read_merkle_proof(Reader& in, std::pmr::memory_resource* memory) {
  MerkleProofView proof;
  proof.leaves = TVX_TRY(read_leaves(in));
  proof.leaf_indices = TVX_TRY(read_uint_list<uint64_t>(in, memory));
  proof.num_leaves = TVX_TRY(in.uint<uint64_t>());
  proof.root = TVX_TRY(in.bytes32());
  proof.siblings = TVX_TRY(read_siblings(in, memory));
  return proof;
}

Result<MatrixProofView> read_matrix_proof(Reader& in, std::pmr::memory_resource* memory) {
  MatrixProofView proof;
  proof.merkle_proof = TVX_TRY(read_merkle_proof(in, memory));
  proof.row_indices = TVX_TRY(read_uint_list<uint64_t>(in, memory));
  return proof;
}

Result<MoEProofView> read_moe(Reader& in, std::pmr::memory_resource* memory) {
  MoEProofView moe;
  moe.e = TVX_TRY(in.uint<uint64_t>());
  moe.top_k = TVX_TRY(in.uint<uint64_t>());
  moe.expert_idx = TVX_TRY(in.uint<uint16_t>());
  moe.routing_end_offsets = TVX_TRY(read_uint_list<uint32_t>(in, memory));
  moe.a_inner_indices = TVX_TRY(read_uint_list<uint64_t>(in, memory));
  moe.routing_proof = TVX_TRY(read_merkle_proof(in, memory));
  return moe;
}

Result<ProofView> decode_current_layout(std::span<const uint8_t> bytes, bool zero_appended,
                                        std::pmr::memory_resource* memory) {
  Reader in(bytes, zero_appended, memory);
  ProofView proof;
  proof.m = TVX_TRY(in.uint<uint64_t>());
  proof.n = TVX_TRY(in.uint<uint64_t>());
  proof.k = TVX_TRY(in.uint<uint64_t>());
  proof.noise_rank = TVX_TRY(in.uint<uint64_t>());
  proof.a_proof = TVX_TRY(read_matrix_proof(in, memory));
  proof.bt_proof = TVX_TRY(read_matrix_proof(in, memory));
  const uint8_t tag = TVX_TRY(in.uint<uint8_t>());
  switch (tag) {
    case 0:
      break;
    case 1:
      proof.moe = TVX_TRY(read_moe(in, memory));
      break;
    default:
      return Error(fmt::format("invalid tag {} for an optional value", tag));
  }
  if (in.remaining() != 0) return Error("Slice had bytes remaining after deserialization");
  return proof;
}

// Whether a matrix's leaves all lie in [-64, 64], checked where the verifier will read them.
// Where a row spans chunks its strip mostly does too, and a strip of several chunks is a view
// only of leaves that lie one after another: such leaves are copied into `memory` one after
// another, and checked on the way. Otherwise they stay where they lie and are checked there.
bool settle_leaves(LeafList& leaves, uint64_t k, std::pmr::memory_resource* memory) {
  bool in_range = true;
  if (k <= b3::kChunkLen) {
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      in_range &= all_in_range(leaves[i], b3::kChunkLen);
    }
    return in_range;
  }
  uint8_t* copy = room_for<uint8_t>(leaves.size() * b3::kChunkLen, memory);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    in_range &= copy_in_range(copy + i * b3::kChunkLen, leaves[i], b3::kChunkLen);
  }
  leaves = LeafList(copy, leaves.size(), b3::kChunkLen);
  return in_range;
}

Result<ProofView> decode_layouts(std::span<const uint8_t> bytes,
                                 std::pmr::memory_resource* memory) {
  Result<ProofView> current = decode_current_layout(bytes, false, memory);
  if (current) return current;
  // A V1 proof is the current layout without its final `moe` tag: supply an absent one.
  return decode_current_layout(bytes, true, memory)
      .context("not a valid PlainProof (tried current and legacy V1 formats)");
}

}  // namespace

Result<ProofView> decode_proof(std::span<const uint8_t> bytes, std::pmr::memory_resource* memory,
                               LeavesInRange* ranges) {
  ProofView proof = TVX_TRY(decode_layouts(bytes, memory));
  const bool a = settle_leaves(proof.a_proof.merkle_proof.leaves, proof.k, memory);
  const bool bt = settle_leaves(proof.bt_proof.merkle_proof.leaves, proof.k, memory);
  if (ranges) *ranges = {a, bt};
  return proof;
}

Result<PlainProof> decode_plain_proof(std::span<const uint8_t> bytes, LeavesInRange* ranges) {
  std::pmr::monotonic_buffer_resource memory;
  return to_plain_proof(TVX_TRY(decode_proof(bytes, &memory, ranges)));
}

}  // namespace tvx
