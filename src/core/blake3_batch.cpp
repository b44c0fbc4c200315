/*
 * Sorts batches of BLAKE3 inputs into runs that one library call can hash together, and writes
 * each result at its input's index. The library takes one key, one set of flags and one counter
 * rule per call, so the chunk and parent functions first find how far a run extends. The block
 * function has a single key and needs no such search. All three then pick an implementation and
 * pass their runs to the same piecewise loop, which hands the library raw pointers to the caller's
 * bytes. No state is kept between calls.
 */
#include "core/blake3_batch.h"

#include <algorithm>

#include "core/fault.h"

extern "C" {
#include <blake3_impl.h>
}

namespace tvx::b3 {

namespace {

// hash_run steps kOutLen bytes per result through memory the caller sees as Bytes32 elements, so
// the two strides must agree.
static_assert(sizeof(Bytes32) == kOutLen, "outputs are written as one contiguous byte run");

using HashMany = void (*)(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
                          const uint32_t key[8], uint64_t counter, bool increment_counter,
                          uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);

HashMany hash_many_for(Simd simd) {
  // The CPU is checked before a pointer is handed out: running an implementation whose
  // instructions the CPU lacks would kill the process.
  if (!simd_available(simd)) fault("BLAKE3 batch implementation not available on this CPU");
  switch (simd) {
    case Simd::kAuto:
      return blake3_hash_many;
    case Simd::kPortable:
      return blake3_hash_many_portable;
#if defined(IS_X86)
    case Simd::kSse2:
      return blake3_hash_many_sse2;
    case Simd::kSse41:
      return blake3_hash_many_sse41;
    case Simd::kAvx2:
      return blake3_hash_many_avx2;
    case Simd::kAvx512:
      return blake3_hash_many_avx512;
#else
    default:
      break;
#endif
  }
  fault("BLAKE3 batch implementation not available on this CPU");
}

uint8_t* out_bytes(std::span<Bytes32> out, std::size_t at) {
  return reinterpret_cast<uint8_t*>(out.data() + at);
}

// Inputs per library call: their pointers fit on the stack. A multiple of every SIMD degree, so
// a run cut into such pieces is grouped into lanes as it would be whole.
constexpr std::size_t kPiece = 64;

// One run of `count` inputs through the library, a piece at a time; `message(i)` is input i's
// bytes. With `increment` input i takes counter + i.
template <class Message>
void hash_run(HashMany hash_many, std::size_t count, const Message& message, std::size_t blocks,
              const uint32_t key[8], uint64_t counter, bool increment, uint8_t flags,
              uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
  const uint8_t* pointers[kPiece];
  // With count 150 and an incrementing counter of 10, the pieces hold 64, 64 and 22 inputs, start
  // at counters 10, 74 and 138, and write at byte offsets 0, 2048 and 4096. A count of 0 makes no
  // library call.
  for (std::size_t at = 0; at < count; at += kPiece) {
    const std::size_t n = std::min(kPiece, count - at);
    for (std::size_t i = 0; i < n; ++i) pointers[i] = message(at + i);
    hash_many(pointers, n, blocks, key, increment ? counter + at : counter, increment, flags,
              flags_start, flags_end, out + at * kOutLen);
  }
}

// Keys compared as words, in registers: each input's key is compared with its run's first.
bool same_key(const Words8& a, const Words8& b) {
  uint32_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

}  // namespace

bool simd_available(Simd simd) {
  switch (simd) {
    case Simd::kAuto:
    case Simd::kPortable:
      return true;
#if defined(IS_X86)
    case Simd::kSse2:
      return __builtin_cpu_supports("sse2");
    case Simd::kSse41:
      return __builtin_cpu_supports("sse4.1");
    case Simd::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Simd::kAvx512:
      // The library's AVX-512 code uses the 128-bit and 256-bit forms too, so the foundation set
      // alone is not enough.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    default:
      return false;
#endif
  }
  return false;
}

void chunk_cvs(std::span<const ChunkInput> inputs, std::span<Bytes32> out, Simd simd) {
  // Results are written through raw pointers at the input's index, so a shorter output span would
  // be overrun.
  if (inputs.size() != out.size()) fault("chunk batch: one output per input");
  const HashMany hash_many = hash_many_for(simd);
  constexpr std::size_t kBlocks = kChunkLen / kBlockLen;
  std::size_t begin = 0;
  while (begin < inputs.size()) {
    const ChunkInput& first = inputs[begin];
    std::size_t end = begin + 1;
    // Each candidate is compared with the run's first input, because that input's key, flags, root
    // and counter stand for the whole run. The counter must equal the first one plus the distance,
    // which is what the library will count up to. Counters 5, 6, 7, 9 give a run of three, since 9
    // is not 5 + 3, and then a run of one.
    while (end < inputs.size() && same_key(inputs[end].key, first.key) &&
           inputs[end].flags == first.flags && inputs[end].root == first.root &&
           inputs[end].counter == first.counter + (end - begin)) {
      ++end;
    }
    // The end flags are shared by the run, which is why the scan above also stops where root
    // changes.
    const uint8_t end_flags = kChunkEnd | (first.root ? kRoot : 0);
    hash_run(
        hash_many, end - begin, [&](std::size_t i) { return inputs[begin + i].bytes; }, kBlocks,
        first.key.data(), first.counter, true, first.flags, kChunkStart, end_flags,
        out_bytes(out, begin));
    // A run holds at least one input, so the loop moves on even when no neighbours match.
    begin = end;
  }
}

void parent_cvs(std::span<const ParentInput> inputs, std::span<Bytes32> out, Simd simd) {
  if (inputs.size() != out.size()) fault("parent batch: one output per input");
  const HashMany hash_many = hash_many_for(simd);
  std::size_t begin = 0;
  while (begin < inputs.size()) {
    const ParentInput& first = inputs[begin];
    std::size_t end = begin + 1;
    // Parents carry no position, so equal key and flags are enough to share a call.
    while (end < inputs.size() && same_key(inputs[end].key, first.key) &&
           inputs[end].flags == first.flags) {
      ++end;
    }
    // The counter stays at 0 for the whole run, and the start and end flags are 0 because those
    // mark chunks; PARENT travels in the common flags instead.
    hash_run(
        hash_many, end - begin, [&](std::size_t i) { return inputs[begin + i].block; }, 1,
        first.key.data(), 0, false, first.flags | kParent, 0, 0, out_bytes(out, begin));
    begin = end;
  }
}

void keyed_block_hashes(const Bytes32& key, std::span<const Block> messages, std::span<Bytes32> out,
                        Simd simd) {
  if (messages.size() != out.size()) fault("block batch: one output per message");
  const HashMany hash_many = hash_many_for(simd);
  // The key is converted once for the batch, and one call to hash_run covers all messages.
  const Words8 words = words_from_bytes(key);
  // A 64-byte message is a one-block chunk: start, end and root all at once.
  hash_run(
      hash_many, messages.size(), [&](std::size_t i) { return messages[i].data(); }, 1,
      words.data(), 0, false, kKeyedHash, kChunkStart, kChunkEnd | kRoot, out_bytes(out, 0));
}

}  // namespace tvx::b3
