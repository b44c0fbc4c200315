// Tiles per second through session_submit on the CPU device, per tile kernel path, for 2 x 64
// tiles with k = 1024 and r = 128: caller matrices, 256 tiles a batch (32 groups of 8), each
// batch submitted and polled. It measures how long the pack's tests take on this machine, not
// what a GPU mines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tvx/pack.h"

namespace {

constexpr std::uint32_t m = 16, n = 128, k = 1024, noise_rank = 128;
constexpr std::uint32_t tiles_per_batch = 256;

enum class Path { fused, tc_fused_on_the_fly, tc_fused_slab };

std::vector<std::int8_t> bytes(std::size_t count, std::uint64_t s) {
  std::vector<std::int8_t> out(count);
  for (std::int8_t& b : out) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    b = std::int8_t(int(s % 129) - 64);
  }
  return out;
}

tvx_session_config config() {
  tvx_session_config c{};
  c.size = sizeof c;
  c.version = 1;
  c.config_id = 1;
  c.cert_version = 3;
  c.k = k;
  c.noise_rank = noise_rank;
  c.m = m;
  c.n = n;
  c.tile_rows = 2;
  c.tile_cols = 64;
  // Rows {0, 8}, columns 0 .. 63; a target no tile meets.
  const std::uint8_t rows[6] = {0, 0, 7, 1, 0, 0}, cols[6] = {0, 63, 0, 0, 0, 0};
  const std::size_t header_at = offsetof(tvx_session_config, job_header);
  std::memcpy(c.job_header + (TVX_CONFIG_ROW_PATTERN_OFFSET - header_at), rows, 6);
  std::memcpy(c.job_header + (TVX_CONFIG_COL_PATTERN_OFFSET - header_at), cols, 6);
  return c;
}

void submit_tiles(benchmark::State& state, Path path) {
  if (path == Path::fused) {
    setenv("TVX_TC_MODE", "dp4a", 1);
  } else {
    unsetenv("TVX_TC_MODE");
  }
  tvx_pack_vtable table;
  std::uint64_t handle = 0;
  const tvx_session_config c = config();
  const std::vector<std::int8_t> a = bytes(std::size_t(m) * k, 1), b = bytes(std::size_t(n) * k, 2);
  std::uint8_t a_key[32], bt_key[32];
  for (int i = 0; i < 32; ++i) a_key[i] = std::uint8_t(i), bt_key[i] = std::uint8_t(100 + i);
  if (tvx_pack_get_vtable(&table, sizeof table) != TVX_OK ||
      table.session_create(0, nullptr, &handle) != TVX_OK ||
      table.session_configure(handle, &c) != TVX_OK ||
      tvx_test_session_set_matrices(handle, a.data(), b.data(), m, n, k, a_key, bt_key) != TVX_OK) {
    state.SkipWithError("session setup failed");
    return;
  }
  // A new B leaves the slab stale until new keys rebuild it.
  if (path != Path::tc_fused_slab && tvx_test_session_set_b(handle, b.data(), n, k) != TVX_OK) {
    state.SkipWithError("set_b failed");
    return;
  }
  tvx_job_desc desc{};
  desc.size = sizeof desc;
  desc.version = 1;
  desc.config_id = c.config_id;
  desc.count = tiles_per_batch;
  tvx_job_ticket ticket;
  if (table.session_create_job(handle, &desc, &ticket) != TVX_OK) {
    state.SkipWithError("create_job failed");
    return;
  }
  for (auto _ : state) {
    tvx_poll_status status;
    if (table.session_submit(handle, &ticket) != TVX_OK ||
        table.session_poll(handle, nullptr, &status) != TVX_OK) {
      state.SkipWithError("submit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * tiles_per_batch);
  table.session_destroy(handle);
  unsetenv("TVX_TC_MODE");
}

BENCHMARK_CAPTURE(submit_tiles, k_fused, Path::fused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(submit_tiles, k_tc_fused_on_the_fly, Path::tc_fused_on_the_fly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(submit_tiles, k_tc_fused_slab, Path::tc_fused_slab)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
