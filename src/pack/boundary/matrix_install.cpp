// Installing caller matrices and noise keys: tvx_test_session_set_matrices, _set_seeds and
// _set_b. Each buffer set gets the matrices and pair lists on its own stream after the stream
// has drained; then the noisy slab is rebuilt when device memory allows.

#include <algorithm>
#include <cstring>
#include <vector>

#include "pack/entry/entry_rules.h"
#include "pack/session/session.h"

namespace tvx::pack {
namespace {

// Uploads read the host copies when they run; before the copies change, nothing queued may
// still read them.
gpu::Error drain_streams(const Session& session) {
  for (const BufferSet& set : session.sets) {
    if (const gpu::Error error = gpu::stream_synchronize(set.stream)) return error;
  }
  return gpu::success;
}

gpu::Error upload(void* device, const std::vector<std::int8_t>& host, gpu::Stream stream) {
  return gpu::memcpy_async(device, host.data(), host.size(), gpu::memcpy_host_to_device, stream);
}

bool fill_set_pairs(Session& s, BufferSet& set) {
  return fill_pair_lists(set.stream, s.a_noise_key, s.bt_noise_key, s.config.noise_rank, s.config.k,
                         set.pairs_a.as<std::uint32_t>(), set.pairs_bt.as<std::uint32_t>());
}

b3::Bytes32 key_bytes(const std::uint8_t* key) {
  b3::Bytes32 bytes;
  std::memcpy(bytes.data(), key, bytes.size());
  return bytes;
}

}  // namespace

TVX_PACK_EXPORT tvx_status tvx_test_session_set_matrices(uint64_t handle, const int8_t* a,
                                                         const int8_t* b, uint32_t m, uint32_t n,
                                                         uint32_t k, const uint8_t a_noise_key[32],
                                                         const uint8_t bt_noise_key[32]) noexcept {
  return guarded("set_matrices", [&] {
    if (a == nullptr || b == nullptr || a_noise_key == nullptr || bt_noise_key == nullptr) {
      return TVX_E_INVALID;
    }
    std::shared_ptr<Session> session;
    if (const tvx_status status = find_configured_session(handle, session)) return status;
    Session& s = *session;
    if (m != s.config.m || n != s.config.n || k != s.config.k) return TVX_E_INVALID;
    std::vector<std::int8_t> host_a(a, a + std::size_t(m) * k);
    std::vector<std::int8_t> host_b(b, b + std::size_t(n) * k);
    if (drain_streams(s) != gpu::success) return TVX_E_GPU;

    s.host_a = std::move(host_a);
    s.host_b = std::move(host_b);
    s.a_noise_key = key_bytes(a_noise_key);
    s.bt_noise_key = key_bytes(bt_noise_key);
    s.matrices_set = true;
    s.slab.valid = false;
    if (const tvx_status selected = s.select_device()) return selected;
    for (BufferSet& set : s.sets) {
      if (gpu::stream_synchronize(set.stream) != gpu::success ||
          upload(set.a.get(), s.host_a, set.stream) != gpu::success ||
          upload(set.b.get(), s.host_b, set.stream) != gpu::success || !fill_set_pairs(s, set)) {
        return TVX_E_GPU;
      }
    }
    s.build_slab();
    return TVX_OK;
  });
}

TVX_PACK_EXPORT tvx_status tvx_test_session_set_seeds(uint64_t handle,
                                                      const uint8_t a_noise_key[32],
                                                      const uint8_t bt_noise_key[32]) noexcept {
  return guarded("set_seeds", [&] {
    if (a_noise_key == nullptr || bt_noise_key == nullptr) return TVX_E_INVALID;
    std::shared_ptr<Session> session;
    if (const tvx_status status = find_configured_session(handle, session)) return status;
    Session& s = *session;
    if (!s.matrices_set) return TVX_E_STATE;
    if (const tvx_status selected = s.select_device()) return selected;
    s.a_noise_key = key_bytes(a_noise_key);
    s.bt_noise_key = key_bytes(bt_noise_key);
    s.slab.valid = false;
    for (BufferSet& set : s.sets) {
      if (gpu::stream_synchronize(set.stream) != gpu::success || !fill_set_pairs(s, set)) {
        return TVX_E_GPU;
      }
    }
    return s.build_slab() ? TVX_OK : TVX_E_GPU;
  });
}

TVX_PACK_EXPORT tvx_status tvx_test_session_set_b(uint64_t handle, const int8_t* b, uint32_t n,
                                                  uint32_t k) noexcept {
  return guarded("set_b", [&] {
    if (b == nullptr) return TVX_E_INVALID;
    std::shared_ptr<Session> session;
    if (const tvx_status status = find_configured_session(handle, session)) return status;
    Session& s = *session;
    if (n != s.config.n || k != s.config.k) return TVX_E_INVALID;
    if (const tvx_status selected = s.select_device()) return selected;
    std::vector<std::int8_t> host_b(b, b + std::size_t(n) * k);
    if (drain_streams(s) != gpu::success) return TVX_E_GPU;

    s.host_b = std::move(host_b);
    s.host_a = {};
    // The slab holds the noise of the former B.
    s.slab.valid = false;
    for (BufferSet& set : s.sets) {
      if (gpu::stream_synchronize(set.stream) != gpu::success ||
          upload(set.b.get(), s.host_b, set.stream) != gpu::success ||
          gpu::stream_synchronize(set.stream) != gpu::success) {
        return TVX_E_GPU;
      }
    }
    s.matrices_set = true;
    return TVX_OK;
  });
}

}  // namespace tvx::pack
