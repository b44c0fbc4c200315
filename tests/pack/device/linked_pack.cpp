#include <cstdlib>

#include "device/pack_device_test.h"

namespace tvx::pack_test {

const PackApi& linked_pack() {
  static const PackApi api = [] {
    PackApi a;
    if (tvx_pack_get_vtable(&a.table, sizeof a.table) != TVX_OK) std::abort();
    a.abi_version = tvx_pack_abi_version;
    a.get_vtable = tvx_pack_get_vtable;
    a.id = tvx_pack_id;
    a.supports_cc = tvx_pack_supports_cc;
    a.selftest = tvx_pack_selftest;
    a.perf_read = tvx_perf_read;
    a.perf_reset = tvx_perf_reset;
    a.profile_read = tc_profile_read;
    a.profile_reset = tc_profile_reset;
    a.debug = tvx_test_debug;
    a.set_matrices = tvx_test_session_set_matrices;
    a.set_seeds = tvx_test_session_set_seeds;
    a.set_b = tvx_test_session_set_b;
    a.rotate_a = tvx_test_session_rotate_a;
    a.generate_b = tvx_test_session_generate_b;
    a.rebuilt_a = tvx_test_rebuilt_a;
    a.goldens_data = tvx_test_goldens_data;
    a.goldens_len = tvx_test_goldens_len;
    a.cuda_probe = tvx_test_cuda_probe;
    a.fused_tiles = tvx_test_fused_tiles;
    a.tile = tvx_test_tile;
    a.precompute_parity = tvx_test_precompute_parity;
    a.bench_tiles = tvx_test_bench_tiles;
    a.bench_tiles_legacy = tvx_test_bench_tiles_legacy;
    return a;
  }();
  return api;
}

}  // namespace tvx::pack_test
