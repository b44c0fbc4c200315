#include "core/blake3_batch.h"

#include <vector>

#include "core/fault.h"

extern "C" {
#include <blake3_impl.h>
}

namespace tvx::b3 {

namespace {

static_assert(sizeof(Bytes32) == kOutLen, "outputs are written as one contiguous byte run");

using HashMany = void (*)(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
                          const uint32_t key[8], uint64_t counter, bool increment_counter,
                          uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);

HashMany hash_many_for(Simd simd) {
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
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    default:
      return false;
#endif
  }
  return false;
}

void chunk_cvs(std::span<const ChunkInput> inputs, std::span<Bytes32> out, Simd simd) {
  if (inputs.size() != out.size()) fault("chunk batch: one output per input");
  const HashMany hash_many = hash_many_for(simd);
  std::vector<const uint8_t*> pointers(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) pointers[i] = inputs[i].bytes;

  constexpr std::size_t kBlocks = kChunkLen / kBlockLen;
  std::size_t begin = 0;
  while (begin < inputs.size()) {
    const ChunkInput& first = inputs[begin];
    std::size_t end = begin + 1;
    while (end < inputs.size() && inputs[end].key == first.key &&
           inputs[end].flags == first.flags && inputs[end].root == first.root &&
           inputs[end].counter == first.counter + (end - begin)) {
      ++end;
    }
    const uint8_t end_flags = kChunkEnd | (first.root ? kRoot : 0);
    hash_many(pointers.data() + begin, end - begin, kBlocks, first.key.data(), first.counter, true,
              first.flags, kChunkStart, end_flags, out_bytes(out, begin));
    begin = end;
  }
}

void parent_cvs(std::span<const ParentInput> inputs, std::span<Bytes32> out, Simd simd) {
  if (inputs.size() != out.size()) fault("parent batch: one output per input");
  const HashMany hash_many = hash_many_for(simd);
  std::vector<const uint8_t*> pointers(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) pointers[i] = inputs[i].block;

  std::size_t begin = 0;
  while (begin < inputs.size()) {
    const ParentInput& first = inputs[begin];
    std::size_t end = begin + 1;
    while (end < inputs.size() && inputs[end].key == first.key &&
           inputs[end].flags == first.flags) {
      ++end;
    }
    hash_many(pointers.data() + begin, end - begin, 1, first.key.data(), 0, false,
              first.flags | kParent, 0, 0, out_bytes(out, begin));
    begin = end;
  }
}

void keyed_block_hashes(const Bytes32& key, std::span<const Block> messages, std::span<Bytes32> out,
                        Simd simd) {
  if (messages.size() != out.size()) fault("block batch: one output per message");
  const HashMany hash_many = hash_many_for(simd);
  std::vector<const uint8_t*> pointers(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) pointers[i] = messages[i].data();
  const Words8 words = words_from_bytes(key);
  // A 64-byte message is a one-block chunk: start, end and root all at once.
  hash_many(pointers.data(), messages.size(), 1, words.data(), 0, false, kKeyedHash, kChunkStart,
            kChunkEnd | kRoot, out_bytes(out, 0));
}

}  // namespace tvx::b3
