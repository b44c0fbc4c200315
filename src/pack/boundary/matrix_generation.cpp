// Matrices generated on the device: tvx_test_session_rotate_a and _generate_b expand a seed
// into set 0's A or B, commit it under the caller's key and hand back the root; set 1 gets a
// copy unless the GEMM path, which reads neither set's matrices, is allowed.

#include <algorithm>

#include "pack/dispatch/gemm_path.h"
#include "pack/entry/entry_rules.h"
#include "pack/kernels/noise_kernels.h"
#include "pack/kernels/tc_gemm_commit.h"
#include "pack/session/session_registry.h"

namespace tvx::pack {
namespace {

enum class Generated { a, b };

// The failure text of a runtime error.
const char* runtime_text(gpu::Error error) { return gpu::get_error_string(error); }

tvx_status generate_on_device(std::uint64_t handle, Generated which, const std::uint8_t* seed,
                              const std::uint8_t* key, std::uint8_t* root_out) {
  if (seed == nullptr || key == nullptr || root_out == nullptr) return TVX_E_INVALID;
  std::shared_ptr<Session> session;
  if (const tvx_status status = find_configured_session(handle, session)) return status;
  Session& s = *session;
  const tvx_session_config& c = s.config;
  const bool a = which == Generated::a;
  const std::uint64_t bytes = std::uint64_t(a ? c.m : c.n) * c.k;
  if (bytes % b3::kChunkLen != 0 || bytes < 2 * b3::kChunkLen) return TVX_E_INVALID;
  if (s.select_device() != TVX_OK || gpu::stream_synchronize(s.sets[0].stream) ||
      gpu::stream_synchronize(s.sets[1].stream)) {
    return TVX_E_GPU;
  }
  const std::uint64_t larger = std::max(std::uint64_t(c.m) * c.k, std::uint64_t(c.n) * c.k);
  if ((!s.generation_scratch &&
       s.generation_scratch.allocate(tc_gemm::merkle_scratch_size(larger)) != gpu::success) ||
      (!s.generation_root && s.generation_root.allocate(b3::kOutLen) != gpu::success)) {
    return TVX_E_NOMEM;
  }

  s.slab.valid = false;
  if (a) {
    s.host_a = {};
  } else {
    s.matrices_set = true;
    s.host_b = {};
  }
  gpu::Stream stream = s.sets[0].stream;
  auto* first = (a ? s.sets[0].a : s.sets[0].b).as<std::uint8_t>();
  auto* second = (a ? s.sets[1].a : s.sets[1].b).as<std::uint8_t>();
  auto* root = s.generation_root.as<std::uint8_t>();
  const char* failure = nullptr;
  gpu::Error error = gpu::success;
  if (noise_kernels::launch_expand(stream, seed, reinterpret_cast<std::int8_t*>(first), bytes) !=
      noise_kernels::full_ok) {
    failure = noise_kernels::error_text();
  } else if (tc_gemm::launch_merkle(stream, first, bytes, key,
                                    s.generation_scratch.as<std::uint8_t>(),
                                    root) != tc_gemm::merkle_ok) {
    failure = tc_gemm::merkle_error_text();
  } else if (!gemm_allowed(s) && (error = gpu::memcpy_async(second, first, bytes,
                                                            gpu::memcpy_device_to_device, stream))) {
    failure = runtime_text(error);
  } else if ((error = gpu::memcpy_async(root_out, root, b3::kOutLen, gpu::memcpy_device_to_host,
                                        stream)) ||
             (error = gpu::stream_synchronize(stream))) {
    failure = runtime_text(error);
  }
  if (failure != nullptr) {
    set_last_error("%s: %s", a ? "rotate_a" : "generate_b", failure);
    return TVX_E_GPU;
  }
  return TVX_OK;
}

}  // namespace

TVX_PACK_EXPORT tvx_status tvx_test_session_rotate_a(uint64_t handle, const uint8_t seed[32],
                                                     const uint8_t key[32],
                                                     uint8_t root_out[32]) noexcept {
  return guarded("rotate_a", [&] { return generate_on_device(handle, Generated::a, seed, key, root_out); });
}

TVX_PACK_EXPORT tvx_status tvx_test_session_generate_b(uint64_t handle, const uint8_t seed[32],
                                                       const uint8_t key[32],
                                                       uint8_t root_out[32]) noexcept {
  return guarded("generate_b",
                 [&] { return generate_on_device(handle, Generated::b, seed, key, root_out); });
}

}  // namespace tvx::pack
