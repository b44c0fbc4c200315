#pragma once
// The pack's entry points as a test reaches them: the function table and the exports by name,
// either from the shared library loaded as a host loads it or from the static library.

#include <string>

#include "tvx/pack.h"

namespace tvx::pack_test {

struct PackApi {
  tvx_pack_vtable table{};
  decltype(&tvx_pack_abi_version) abi_version = nullptr;
  decltype(&tvx_pack_get_vtable) get_vtable = nullptr;
  decltype(&tvx_pack_id) id = nullptr;
  decltype(&tvx_pack_supports_cc) supports_cc = nullptr;
  decltype(&tvx_pack_selftest) selftest = nullptr;
  decltype(&tvx_perf_read) perf_read = nullptr;
  decltype(&tvx_perf_reset) perf_reset = nullptr;
  decltype(&tc_profile_read) profile_read = nullptr;
  decltype(&tc_profile_reset) profile_reset = nullptr;
  decltype(&tvx_test_debug) debug = nullptr;
  decltype(&tvx_test_session_set_matrices) set_matrices = nullptr;
  decltype(&tvx_test_session_set_seeds) set_seeds = nullptr;
  decltype(&tvx_test_session_set_b) set_b = nullptr;
  decltype(&tvx_test_session_rotate_a) rotate_a = nullptr;
  decltype(&tvx_test_session_generate_b) generate_b = nullptr;
  decltype(&tvx_test_rebuilt_a) rebuilt_a = nullptr;
  decltype(&tvx_test_goldens_data) goldens_data = nullptr;
  decltype(&tvx_test_goldens_len) goldens_len = nullptr;
  decltype(&tvx_test_cuda_probe) cuda_probe = nullptr;
  decltype(&tvx_test_fused_tiles) fused_tiles = nullptr;
  decltype(&tvx_test_tile) tile = nullptr;
  decltype(&tvx_test_precompute_parity) precompute_parity = nullptr;
  decltype(&tvx_test_bench_tiles) bench_tiles = nullptr;
  decltype(&tvx_test_bench_tiles_legacy) bench_tiles_legacy = nullptr;

  std::string last_error() const {
    char text[256];
    debug(text, sizeof text);
    return text;
  }
};

}  // namespace tvx::pack_test
