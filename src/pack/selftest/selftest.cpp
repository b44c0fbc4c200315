// tvx_pack_selftest: the golden corpus run on a device through the fused tile kernels.

#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <span>
#include <vector>

#include "pack/dispatch/standalone_tiles.h"
#include "pack/entry/entry_rules.h"
#include "pack/runtime/device_info.h"
#include "pack/selftest/golden_corpus.h"

namespace tvx::pack {
namespace {

void write_message(tvx_selftest_result& out, const char* message) {
  std::snprintf(out.message, sizeof out.message, "%s", message);
}

// The vector's one tile at origin 0 with offsets 0, 1, ...: the kernels' noisy strips, msg,
// jackpot value and hit flag against the expected bytes, under a target every tile meets.
bool vector_passes(int device, const GoldenVector& v) {
  std::vector<std::uint32_t> row_offsets(v.m), col_offsets(v.n);
  std::iota(row_offsets.begin(), row_offsets.end(), 0u);
  std::iota(col_offsets.begin(), col_offsets.end(), 0u);
  const tvx_tile_item item{};
  const TileInputs in{.a = v.a,
                      .a_rows = v.m,
                      .k = v.k,
                      .b = v.b,
                      .b_rows = v.n,
                      .a_noise_key = v.a_noise_key,
                      .bt_noise_key = v.bt_noise_key,
                      .r = v.r,
                      .tile_rows = v.m,
                      .tile_cols = v.n,
                      .row_offsets = row_offsets.data(),
                      .col_offsets = col_offsets.data(),
                      .items = &item,
                      .item_count = 1};
  std::vector<std::int8_t> noisy_a(std::size_t(v.m) * v.k), noisy_b(std::size_t(v.n) * v.k);
  std::uint8_t msg[64], jackpot[32];
  std::int32_t hit = 0;
  const TileResults out{.noisy_a = noisy_a.data(),
                        .noisy_b = noisy_b.data(),
                        .msg = reinterpret_cast<std::uint32_t*>(msg),
                        .jackpot = jackpot,
                        .hit = &hit};
  std::uint8_t every_tile[32];
  std::memset(every_tile, 0xFF, sizeof every_tile);
  if (run_fused_tiles(device, in, every_tile, out) != TVX_OK) return false;
  return std::memcmp(noisy_a.data(), v.noisy_a, noisy_a.size()) == 0 &&
         std::memcmp(noisy_b.data(), v.noisy_b, noisy_b.size()) == 0 &&
         std::memcmp(msg, v.msg, 64) == 0 && std::memcmp(jackpot, v.jackpot, 32) == 0 &&
         hit == 1;
}

void run_selftest(int device, const std::uint8_t* goldens, std::uint64_t goldens_len,
                  tvx_selftest_result& out) {
  if (goldens == nullptr || goldens_len == 0) return write_message(out, "goldens missing");
  const std::span<const std::uint8_t> embedded = embedded_golden_corpus();
  if (goldens_len != embedded.size() ||
      std::memcmp(goldens, embedded.data(), embedded.size()) != 0) {
    out.failed = 1;
    return write_message(out, "goldens bytes do not match embedded corpus");
  }
  DeviceInfo info;
  if (read_device_info(device, info) != TVX_OK) {
    out.failed = 1;
    return write_message(out, "CUDA device unavailable");
  }
  if (info.properties.major != 12 || info.properties.minor != 0) {
    out.failed = 1;
    return write_message(out, "device does not match pack arch");
  }
  const auto vectors = parse_golden_corpus(embedded.data(), embedded.size());
  if (!vectors) {
    out.failed = 1;
    return write_message(out, "golden corpus malformed");
  }
  // No vector runs on a device that cannot be selected; the counts stay 0.
  if (gpu::set_device(device) != gpu::success) return write_message(out, "CUDA device unavailable");
  for (const GoldenVector& v : *vectors) {
    bool passed = false;
    try {
      passed = vector_passes(device, v);
    } catch (const std::bad_alloc&) {
    }
    ++(passed ? out.passed : out.failed);
    if (gpu::set_device(device) != gpu::success) break;
  }
  out.verdict = out.failed == 0 && out.passed >= 1 ? 2 : 0;
  if (out.failed > 0) write_message(out, "mining goldens FAIL");
  if (out.verdict == 2) write_message(out, "mining goldens ok");
}

}  // namespace

TVX_PACK_EXPORT tvx_status tvx_pack_selftest(std::uint32_t device, const std::uint8_t* goldens,
                                             std::uint64_t goldens_len, tvx_selftest_result* out,
                                             std::uint64_t out_capacity) noexcept {
  if (out == nullptr || out_capacity < TVX_SELFTEST_RESULT_SIZE) return TVX_E_SPACE;
  clear_output(out);
  out->fixed = 7;
  try {
    run_selftest(int(device), goldens, goldens_len, *out);
  } catch (const std::bad_alloc&) {
    // Only parsing allocates outside the vectors' own runs.
    out->failed = 1;
    write_message(*out, "mining goldens FAIL");
  }
  return TVX_OK;
}

}  // namespace tvx::pack
