// tvx_test_precompute_parity: the same tiles through the on-the-fly kernels and, over a noisy
// slab of the whole matrices, through the slab variant; every output and trigger compared.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/noise.h"
#include "pack/dispatch/standalone_tiles.h"
#include "pack/entry/entry_rules.h"
#include "pack/provisioning/noise_operations.h"
#include "pack/test_exports/tile_arguments.h"

namespace tvx::pack {
namespace {

// Upper bound on the tiles of one call. It sizes the stack copy of the items, the device trigger
// buffer and its host copy, and is the capacity given to the kernels, so all of these must change
// together.
constexpr std::uint32_t max_parity_tiles = 8;
// Both runs are launched with the same tag and config id: trigger records are compared byte for
// byte, so a value that differed between the runs and reached a record would count as a
// difference.
constexpr std::uint32_t parity_job_tag = 7;
constexpr std::uint32_t parity_config_id = 9;

// What a run leaves on the host.
struct RunResults {
  std::vector<std::int8_t> noisy_a, noisy_b;
  std::vector<std::uint32_t> msg;
  std::vector<std::uint8_t> jackpot;
  std::vector<std::int32_t> hit;
  std::uint32_t hits = 0;
  std::vector<tvx_trigger> triggers;

  // Each tile has its own slice of every output. With 2 tiles, tile_rows 4 and k 64, noisy_a holds
  // 2 * 4 * 64 = 512 entries. `triggers` is sized by the cap and not by the item count, because
  // run() copies the whole device buffer back.
  explicit RunResults(const TileInputs& in)
      : noisy_a(std::size_t(in.item_count) * in.tile_rows * in.k),
        noisy_b(std::size_t(in.item_count) * in.tile_cols * in.k),
        msg(std::size_t(in.item_count) * 16),
        jackpot(std::size_t(in.item_count) * 32),
        hit(in.item_count),
        triggers(max_parity_tiles) {}

  TileResults outputs() {
    return {.noisy_a = noisy_a.data(),
            .noisy_b = noisy_b.data(),
            .msg = msg.data(),
            .jackpot = jackpot.data(),
            .hit = hit.data()};
  }
};

// One run's device buffers and the bits that report its failures.
struct Run {
  const char* wait_text;
  // Each run is given its own four bits, so a mask tells which path failed and at which step.
  std::uint32_t launch_bit, wait_bit, output_copy_bit, trigger_copy_bit;
  DeviceTileResults results;
  DeviceBuffer triggers, counter;

  tvx_status allocate(const TileInputs& in, RunResults& host) {
    if (const tvx_status s = results.allocate(in, host.outputs()); s != TVX_OK) return s;
    // The counter is one 32-bit word, which run() clears before the launch and copies to `hits`
    // afterwards.
    if (triggers.allocate(sizeof(tvx_trigger) * max_parity_tiles) != gpu::success ||
        counter.allocate(4) != gpu::success) {
      return TVX_E_NOMEM;
    }
    return TVX_OK;
  }

  // The mask bits of what failed; the results are complete only when it answers 0.
  std::uint32_t run(TileLaunch launch, const TileInputs& in, RunResults& host) {
    // The number of records is read from this counter after the run, so it has to start at zero.
    // Unlike the other failures, this one has the same bit for both runs.
    if (gpu::memset(counter.get(), 0, 4) != gpu::success) return TVX_PARITY_TRIGGER_CLEAR;
    // `launch` is this call's own copy, so the buffers bound here do not leak into the launch that
    // the caller reuses for the other run.
    results.bind(launch);
    launch.triggers = triggers.as<tvx_trigger>();
    launch.counter = counter.as<std::uint32_t>();
    launch.capacity = max_parity_tiles;
    launch.job_tag = parity_job_tag;
    launch.config_id = parity_config_id;
    if (launch_tile_chain(launch) != TVX_OK) return launch_bit;
    // A launch only queues work. Errors during execution surface at this wait, and the copies
    // below need finished results.
    if (const gpu::Error e = gpu::device_synchronize()) {
      std::fprintf(stderr, "%s: %s\n", wait_text, gpu::get_error_string(e));
      return wait_bit;
    }
    if (results.copy_back(in, host.outputs()) != TVX_OK) return output_copy_bit;
    if (gpu::memcpy(&host.hits, counter.get(), 4, gpu::memcpy_device_to_host) != gpu::success ||
        gpu::memcpy(host.triggers.data(), triggers.get(), sizeof(tvx_trigger) * max_parity_tiles,
                    gpu::memcpy_device_to_host) != gpu::success) {
      return trigger_copy_bit;
    }
    return 0;
  }
};

// Index of the first element that differs, or x.size() when none does. `y` must be at least as
// long as `x`, since only the end of `x` bounds the scan; here both are sized from the same
// inputs.
template <class T>
std::size_t first_difference(const std::vector<T>& x, const std::vector<T>& y) {
  return std::size_t(std::mismatch(x.begin(), x.end(), y.begin()).first - x.begin());
}

// The records written, in an order that does not depend on which block wrote first.
std::vector<tvx_trigger> written_records(const RunResults& run) {
  // The count may exceed the buffer, so it is cut to the capacity: 3 hits give 3 records, 11 hits
  // give 8.
  std::vector<tvx_trigger> records(run.triggers.begin(),
                                   run.triggers.begin() + std::min(run.hits, max_parity_tiles));
  // Comparing raw bytes gives an order that rests on the contents alone, so two runs with equal
  // records end up with equal sequences.
  std::sort(records.begin(), records.end(), [](const tvx_trigger& x, const tvx_trigger& y) {
    return std::memcmp(&x, &y, sizeof x) < 0;
  });
  return records;
}

// Meaningful only after both runs have completed. It goes on after a difference, so the mask
// gathers every output that disagrees.
std::uint32_t differences(const RunResults& fly, const RunResults& slab) {
  std::uint32_t mask = 0;
  if (const std::size_t at = first_difference(fly.noisy_a, slab.noisy_a); at < fly.noisy_a.size()) {
    std::fprintf(stderr, "A noisy first diff at %llu: %d vs %d\n",
                 static_cast<unsigned long long>(at), fly.noisy_a[at], slab.noisy_a[at]);
    mask |= TVX_PARITY_NOISY_A;
  }
  if (fly.noisy_b != slab.noisy_b) mask |= TVX_PARITY_NOISY_B;
  if (const std::size_t at = first_difference(fly.msg, slab.msg); at < fly.msg.size()) {
    std::fprintf(stderr, "words first diff at %llu: %u vs %u\n",
                 static_cast<unsigned long long>(at), fly.msg[at], slab.msg[at]);
    mask |= TVX_PARITY_MSG;
  }
  if (fly.jackpot != slab.jackpot) mask |= TVX_PARITY_JACKPOT;
  if (fly.hit != slab.hit) mask |= TVX_PARITY_HIT;
  if (fly.hits != slab.hits) mask |= TVX_PARITY_TRIGGER_COUNT;
  const std::vector<tvx_trigger> x = written_records(fly), y = written_records(slab);
  // The sizes are compared first because memcmp reads x.size() records from both lists.
  if (x.size() != y.size() || std::memcmp(x.data(), y.data(), x.size() * sizeof x[0]) != 0)
    mask |= TVX_PARITY_TRIGGER_RECORDS;
  return mask;
}

b3::Bytes32 key_bytes(const std::uint8_t* key) {
  b3::Bytes32 out;
  std::memcpy(out.data(), key, out.size());
  return out;
}

// Builds noisy slabs of the whole matrices, then runs the same tiles twice from one launch
// description. Answers 0 when the paths agree, otherwise the bits of what failed or differed.
std::uint32_t compare_paths(int device, const TileInputs& in) {
  DeviceTileInputs inputs;
  DeviceBuffer slab_a, slab_bt;
  NoiseScratch scratch;
  RunResults fly_host(in), slab_host(in);
  Run fly{"on-the-fly sync", TVX_PARITY_ON_THE_FLY_LAUNCH, TVX_PARITY_ON_THE_FLY_WAIT,
          TVX_PARITY_ON_THE_FLY_OUTPUT_COPY, TVX_PARITY_ON_THE_FLY_TRIGGER_COPY, {}, {}, {}};
  Run slab{"precompute parity sync", TVX_PARITY_SLAB_LAUNCH, TVX_PARITY_SLAB_WAIT,
           TVX_PARITY_SLAB_OUTPUT_COPY, TVX_PARITY_SLAB_TRIGGER_COPY, {}, {}, {}};

  const b3::Bytes32 a_key = key_bytes(in.a_noise_key), bt_key = key_bytes(in.bt_noise_key);
  // Widened to 64 bits so that the slab sizes cannot wrap: 65536 rows with k = 65536 would come to
  // 0 in 32 bits.
  const std::uint64_t k = in.k;
  // The chain stops at its first failure, and its order matters: buffers exist before the upload,
  // the matrices are uploaded before the noise work that reads them is queued, and the final wait
  // makes both slabs complete before a run uses them.
  const bool set_up =
      inputs.allocate(in) == TVX_OK && fly.allocate(in, fly_host) == TVX_OK &&
      slab.allocate(in, slab_host) == TVX_OK &&
      slab_a.allocate(in.a_rows * k) == gpu::success &&
      slab_bt.allocate(in.b_rows * k) == gpu::success && inputs.upload(in) == TVX_OK &&
      queue_noisy_matrix(scratch, std::max(in.a_rows, in.b_rows), nullptr,
                         {.base = inputs.a.as<std::int8_t>(),
                          .rows = in.a_rows,
                          .noise_key = &a_key,
                          .label = &kANoiseLabel,
                          .pairs = inputs.a_pairs.as<std::uint32_t>(),
                          .out = slab_a.as<std::int8_t>()},
                         in.k, in.r) &&
      queue_noisy_matrix(scratch, std::max(in.a_rows, in.b_rows), nullptr,
                         {.base = inputs.b.as<std::int8_t>(),
                          .rows = in.b_rows,
                          .noise_key = &bt_key,
                          .label = &kBtNoiseLabel,
                          .pairs = inputs.bt_pairs.as<std::uint32_t>(),
                          .out = slab_bt.as<std::int8_t>()},
                         in.k, in.r) &&
      gpu::device_synchronize() == gpu::success;
  if (!set_up) return TVX_PARITY_SETUP;

  std::uint32_t target[8];
  std::fill(std::begin(target), std::end(target), 0xFFFFFFFFu);
  TileLaunch launch = inputs.launch(device, in, target);
  std::uint32_t mask = fly.run(launch, in, fly_host);
  // The slab pointers are the only change between the two runs. They must be set after the first
  // run, which has to go without them to take the on-the-fly path.
  launch.slab_a = slab_a.as<std::int8_t>();
  launch.slab_bt = slab_bt.as<std::int8_t>();
  // The slab run goes ahead even if the first one failed, so one mask can carry the failures of
  // both. Outputs are compared only when neither failed, as they may be incomplete otherwise.
  mask |= slab.run(launch, in, slab_host);
  return mask != 0 ? mask : differences(fly_host, slab_host);
}

}  // namespace

TVX_PACK_EXPORT tvx_status tvx_test_precompute_parity(
    std::uint32_t device, const std::int8_t* a, std::uint32_t a_rows, std::uint32_t k,
    const std::int8_t* b, std::uint32_t b_rows, const std::uint8_t a_noise_key[32],
    const std::uint8_t bt_noise_key[32], std::uint32_t r, std::uint32_t tile_rows,
    std::uint32_t tile_cols, const std::uint32_t* row_offsets, const std::uint32_t* col_offsets,
    std::uint32_t tile_count, const std::uint32_t* items, char* message,
    std::uint64_t message_capacity) noexcept {
  return guarded("precompute_parity", [&] {
    // The upper bound also protects the fixed array below, which has room for max_parity_tiles
    // items.
    if (items == nullptr || tile_count == 0 || tile_count > max_parity_tiles) return TVX_E_INVALID;
    tvx_tile_item item_list[max_parity_tiles];
    std::memcpy(item_list, items, tile_count * sizeof(tvx_tile_item));
    const TileInputs in = tile_arguments(a, a_rows, k, b, b_rows, a_noise_key, bt_noise_key, r,
                                        tile_rows, tile_cols, row_offsets, col_offsets, {item_list, tile_count});
    if (const tvx_status s = check_tile_inputs(in); s != TVX_OK) return s;
    // Device buffers are allocated on the current device, so it is selected before compare_paths
    // creates them.
    if (gpu::set_device(int(device)) != gpu::success) return TVX_E_GPU;
    const std::uint32_t mask = compare_paths(int(device), in);
    if (message != nullptr && message_capacity != 0) {
      if (mask == 0)
        std::snprintf(message, message_capacity, "precomputed and fused agree on %u tiles",
                      tile_count);
      else
        std::snprintf(message, message_capacity, "precomputed and fused differ (diff=0x%x)", mask);
    }
    // Setup, launch and copy failures end here as well as real differences; the bits in the
    // message tell them apart.
    return mask == 0 ? TVX_OK : TVX_E_INTERNAL;
  });
}

}  // namespace tvx::pack
