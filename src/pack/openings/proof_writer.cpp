#include "pack/openings/proof_writer.h"

#include <cstring>
#include <set>
#include <vector>

#include "core/little_endian.h"
#include "core/sibling_order.h"
#include "pack/kernels/kpack_hash.h"
#include "pack/runtime/device_buffer.h"
#include "pack/runtime/gpu_runtime.h"

namespace tvx::pack {
namespace {

constexpr std::uint64_t chunk_len = b3::kChunkLen;
constexpr std::uint64_t max_chunks = 2147483647u;

using Level = std::vector<b3::Bytes32>;

tvx_status launch_status(int result) {
  if (result == kpack_hash::launch_ok) return TVX_OK;
  return result == kpack_hash::launch_invalid ? TVX_E_INVALID : TVX_E_GPU;
}

gpu::Error download(Level& level, const void* device) {
  return gpu::memcpy(level.data(), device, level.size() * sizeof(b3::Bytes32),
                     gpu::memcpy_device_to_host);
}

// Every level of the padded stream's tree, hashed on the device and copied to the host: the
// chunk values first, then parents until two nodes are left.
tvx_status build_levels(const std::vector<std::uint8_t>& padded, const TreeKey& key,
                        std::vector<Level>& levels) {
  const std::uint64_t chunks = padded.size() / chunk_len;
  if (chunks == 0 || chunks > max_chunks) return TVX_E_INVALID;
  DeviceBuffer stream, nodes[2];
  if (stream.allocate(padded.size()) != gpu::success ||
      nodes[0].allocate(chunks * sizeof(b3::Bytes32)) != gpu::success ||
      nodes[1].allocate(chunks * sizeof(b3::Bytes32)) != gpu::success) {
    return TVX_E_NOMEM;
  }
  if (gpu::memcpy(stream.get(), padded.data(), padded.size(), gpu::memcpy_host_to_device) !=
      gpu::success) {
    return TVX_E_GPU;
  }
  levels.assign(1, Level(chunks));
  if (const tvx_status status =
          launch_status(kpack_hash::launch_leaf_cvs(nullptr, stream.as<std::uint8_t>(),
                                                    padded.size(), chunks, key.words.data(),
                                                    key.flags, nodes[0].as<std::uint8_t>()))) {
    return status;
  }
  if (download(levels[0], nodes[0].get()) != gpu::success) return TVX_E_GPU;
  for (int from = 0; levels.back().size() >= 3; from ^= 1) {
    const auto count = std::uint32_t(levels.back().size());
    levels.emplace_back(count / 2 + count % 2);
    if (const tvx_status status = launch_status(kpack_hash::launch_parent_level(
            nullptr, nodes[from].as<std::uint8_t>(), count, key.words.data(), key.flags,
            nodes[1 - from].as<std::uint8_t>()))) {
      return status;
    }
    if (download(levels.back(), nodes[1 - from].get()) != gpu::success) return TVX_E_GPU;
  }
  return TVX_OK;
}

// The root: the one chunk's root output, or the root compression of the last level's pair.
tvx_status device_root(const std::vector<std::uint8_t>& padded, const std::vector<Level>& levels,
                       const TreeKey& key, b3::Bytes32& root) {
  const std::uint32_t* words = key.words.data();
  DeviceBuffer input, output;
  int launched;
  if (levels.front().size() == 1) {
    if (input.allocate(padded.size()) != gpu::success || output.allocate(32) != gpu::success) {
      return TVX_E_NOMEM;
    }
    if (gpu::memcpy(input.get(), padded.data(), padded.size(), gpu::memcpy_host_to_device) !=
        gpu::success) {
      return TVX_E_GPU;
    }
    launched = kpack_hash::launch_root_single(nullptr, input.as<std::uint8_t>(),
                                              std::uint32_t(padded.size()), words, key.flags,
                                              output.as<std::uint8_t>());
  } else {
    if (input.allocate(2 * sizeof(b3::Bytes32)) != gpu::success ||
        output.allocate(32) != gpu::success) {
      return TVX_E_NOMEM;
    }
    if (gpu::memcpy(input.get(), levels.back().data(), 2 * sizeof(b3::Bytes32),
                    gpu::memcpy_host_to_device) != gpu::success) {
      return TVX_E_GPU;
    }
    const auto* pair = input.as<std::uint8_t>();
    launched = kpack_hash::launch_root_pair(nullptr, pair, pair + 32, words, key.flags,
                                            output.as<std::uint8_t>());
  }
  if (const tvx_status status = launch_status(launched)) return status;
  return gpu::memcpy(root.data(), output.get(), root.size(), gpu::memcpy_device_to_host) ==
                 gpu::success
             ? TVX_OK
             : TVX_E_GPU;
}

std::uint64_t record_size(const MerkleProof& proof) {
  return proof_record_header + (chunk_len + 4) * proof.leaves.size() +
         sizeof(b3::Bytes32) * proof.siblings.size();
}

void write_record(const MerkleProof& proof, std::uint8_t* out) {
  std::memcpy(out, "TVXP", 4);
  store_le<std::uint32_t>(out + 4, 1);
  store_le<std::uint32_t>(out + 8, std::uint32_t(proof.num_leaves));
  store_le<std::uint32_t>(out + 12, std::uint32_t(proof.leaves.size()));
  store_le<std::uint32_t>(out + 16, std::uint32_t(proof.siblings.size()));
  store_le<std::uint32_t>(out + 20, 0);
  std::memcpy(out + 24, proof.root.data(), proof.root.size());
  std::uint8_t* at = out + proof_record_header;
  for (const std::uint64_t index : proof.leaf_indices) {
    store_le<std::uint32_t>(at, std::uint32_t(index));
    at += 4;
  }
  for (const Chunk& leaf : proof.leaves) {
    std::memcpy(at, leaf.data(), leaf.size());
    at += leaf.size();
  }
  for (const b3::Bytes32& sibling : proof.siblings) {
    std::memcpy(at, sibling.data(), sibling.size());
    at += sibling.size();
  }
}

}  // namespace

tvx_status write_proof(std::uint32_t device, HashMode mode, const std::uint8_t* key,
                       const std::uint8_t* data, std::uint64_t length, std::uint32_t m,
                       std::uint32_t k, const std::uint32_t* rows, std::uint32_t row_count,
                       std::uint8_t* out, std::uint64_t capacity, std::uint64_t* size_out) {
  const bool mode_known = mode == HashMode::plain || mode == HashMode::keyed;
  if (data == nullptr || rows == nullptr || row_count == 0 || k == 0 || size_out == nullptr ||
      length == 0 || length != std::uint64_t(m) * k || !mode_known ||
      (mode == HashMode::keyed && key == nullptr)) {
    return TVX_E_INVALID;
  }
  if (gpu::set_device(int(device)) != gpu::success) return TVX_E_GPU;
  const std::uint64_t chunks = length / chunk_len + (length % chunk_len != 0);

  std::set<std::uint64_t> opened;
  for (std::uint32_t i = 0; i < row_count; ++i) {
    const std::uint64_t first = std::uint64_t(rows[i]) * k;
    const std::uint64_t last = first + k - 1;
    if (rows[i] >= m || last / chunk_len >= chunks) return TVX_E_INVALID;
    for (std::uint64_t c = first / chunk_len; c <= last / chunk_len; ++c) opened.insert(c);
  }

  std::vector<std::uint8_t> padded(chunks * chunk_len, 0);
  std::memcpy(padded.data(), data, length);
  b3::Bytes32 key_bytes{};
  if (mode == HashMode::keyed) std::memcpy(key_bytes.data(), key, key_bytes.size());
  const TreeKey tree = tree_key(mode, key_bytes);

  ChunkTree device_tree;
  if (const tvx_status status = build_levels(padded, tree, device_tree.levels)) return status;
  if (const tvx_status status = device_root(padded, device_tree.levels, tree, device_tree.root)) {
    return status;
  }
  const std::vector<std::uint64_t> chunk_numbers(opened.begin(), opened.end());
  const Result<MerkleProof> proof = open_chunks(device_tree, padded, chunk_numbers);
  if (!proof) return TVX_E_INTERNAL;

  const std::uint64_t size = record_size(*proof);
  *size_out = size;
  if (out == nullptr || capacity < size) return TVX_E_SPACE;
  write_record(*proof, out);
  return TVX_OK;
}

}  // namespace tvx::pack
