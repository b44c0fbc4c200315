/*
 * Builds random tile problems, works out on the host what every item must give, and runs the same
 * problem through a chosen device kernel so that tests can compare the two. make_problem fixes
 * matrices, keys, pair lists, offsets and items from a seed; callers may append or edit items
 * before running. reference_tile and reference_trigger derive the expected result and record from
 * that problem, while run_path uploads it, launches, waits and copies everything back. Both sides
 * see the same inputs, and k_tile even takes its noisy strips from reference_tile.
 */
#include "tile_problem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <span>

#include "core/jackpot.h"
#include "core/noisy_tile_message.h"
#include "core/target.h"
#include "pack/kernels/fused_kernels.h"
#include "pack/kernels/mining_kernels.h"
#include "pack/kernels/tc_fused_kernels.h"
#include "pack/runtime/device_buffer.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {

namespace {

// An offset is drawn below rows minus base_span and an item's base below base_span, so their sum
// stays inside the matrix: for A at most 31 + 15 = 46 of 48 rows, for B^T at most 143 + 15 = 158
// of 160. Items written by hand in a test must keep their bases in the same range.
constexpr std::uint32_t matrix_rows_a = 48, matrix_rows_bt = 160, base_span = 16;

bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The two non-random kinds use just two values, picked by the low bit of each draw. At 127 and
// -128 any noise of the same sign leaves the int8 range, which forces the clamp in noisy_rows.
std::vector<std::int8_t> data_bytes(std::size_t count, Data data, std::uint32_t seed) {
  if (data == Data::kRandom) return matrix_bytes(count, seed);
  std::mt19937 rng(seed);
  std::vector<std::int8_t> bytes(count);
  for (std::int8_t& b : bytes) {
    const bool high = rng() & 1;
    b = data == Data::kExtremes ? (high ? 64 : -64) : (high ? 127 : -128);
  }
  return bytes;
}

// The noisy rows `rows` of x under the key's factors and the pair list; `saturated` is set when
// a sum leaves [-128, 127].
std::vector<std::int8_t> noisy_rows(const std::vector<std::int8_t>& x, std::uint32_t k,
                                    std::uint32_t r, const std::vector<std::uint64_t>& rows,
                                    const b3::Bytes32& key, const b3::Bytes32& label,
                                    const std::vector<ColumnPair>& pairs, FactorRows* factors,
                                    bool* saturated) {
  *factors = factor_rows(key, label, std::uint16_t(r), rows);
  // Noise is indexed by the position q in the list, the matrix by the absolute row rows[q]. The
  // output is packed by position too, so a row listed twice appears twice.
  const std::vector<std::int8_t> noise = noise_strips(*factors, pairs);
  std::vector<std::int8_t> out(rows.size() * k);
  for (std::size_t q = 0; q < rows.size(); ++q) {
    for (std::uint32_t t = 0; t < k; ++t) {
      // The sum is taken in int, as it may not fit a byte: 127 + 5 = 132 is stored as 127 and sets
      // the flag. The flag is only ever raised here, so one variable can collect the state of
      // several calls.
      const int sum = int(x[rows[q] * k + t]) + int(noise[q * k + t]);
      *saturated |= sum != std::clamp(sum, -128, 127);
      out[q * k + t] = std::int8_t(std::clamp(sum, -128, 127));
    }
  }
  return out;
}

// Splits packed rows of k bytes into one view per row. The views point into `rows`, which must
// outlive them.
std::vector<StripView> views(const std::vector<std::int8_t>& rows, std::size_t count,
                             std::uint32_t k) {
  std::vector<StripView> v;
  for (std::size_t q = 0; q < count; ++q) v.push_back(StripView(rows).subspan(q * k, k));
  return v;
}

// An empty input still goes through allocate, but the copy is skipped. Failures are reported as
// test expectations and do not stop the caller.
template <class T>
pack::DeviceBuffer upload(const T* data, std::size_t count) {
  pack::DeviceBuffer buffer;
  EXPECT_EQ(buffer.allocate(count * sizeof(T)), gpu::success);
  if (count != 0) {
    EXPECT_EQ(gpu::memcpy(buffer.get(), data, count * sizeof(T), gpu::memcpy_host_to_device),
              gpu::success);
  }
  return buffer;
}

template <class T>
pack::DeviceBuffer upload(const std::vector<T>& host) {
  return upload(host.data(), host.size());
}

pack::DeviceBuffer filled(std::size_t bytes, int value) {
  pack::DeviceBuffer buffer;
  EXPECT_EQ(buffer.allocate(bytes), gpu::success);
  EXPECT_EQ(gpu::memset(buffer.get(), value, bytes), gpu::success);
  return buffer;
}

// Flattens the pairs to x, y, x, y: pair n sits at words 2n and 2n + 1, the layout the kernels are
// given.
std::vector<std::uint32_t> pair_words(const std::vector<ColumnPair>& pairs) {
  std::vector<std::uint32_t> words;
  for (const ColumnPair& p : pairs) {
    words.push_back(p.x);
    words.push_back(p.y);
  }
  return words;
}

// Keys are laid end to end, so the key of slot s starts at byte 32 s.
std::vector<std::uint8_t> key_bytes(const std::vector<b3::Bytes32>& keys) {
  std::vector<std::uint8_t> bytes;
  for (const b3::Bytes32& key : keys) bytes.insert(bytes.end(), key.begin(), key.end());
  return bytes;
}

// Whole noisy matrices under slot 0's keys, as the slab holds them.
std::vector<std::int8_t> slab(const std::vector<std::int8_t>& x, std::uint32_t rows,
                              std::uint32_t k, std::uint32_t r, const b3::Bytes32& key,
                              const b3::Bytes32& label, const std::vector<ColumnPair>& pairs) {
  // With the rows listed as 0, 1, 2 and so on, a row's place in the slab equals its row number in
  // the matrix. The factors and the saturation flag are not needed here and are dropped.
  std::vector<std::uint64_t> all(rows);
  std::iota(all.begin(), all.end(), 0);
  FactorRows factors;
  bool saturated = false;
  return noisy_rows(x, k, r, all, key, label, pairs, &factors, &saturated);
}

}  // namespace

// At least one slot is required, because the pair lists are derived from the keys of slot 0. Zero
// items is allowed, for tests that append their own.
TileProblem make_problem(std::uint32_t tile_rows, std::uint32_t tile_cols, std::uint32_t k,
                         std::uint32_t r, Data data, std::uint32_t slots, std::uint32_t items,
                         std::uint32_t seed) {
  TileProblem p;
  p.m = matrix_rows_a;
  p.n = matrix_rows_bt;
  p.k = k;
  p.r = r;
  p.tile_rows = tile_rows;
  p.tile_cols = tile_cols;
  p.a = data_bytes(std::size_t(p.m) * k, data, seed);
  p.bt = data_bytes(std::size_t(p.n) * k, data, seed + 1000);
  for (std::uint32_t s = 0; s < slots; ++s) {
    // The key seeds wrap at 256: seed 95 with slot 0 gives 665, which becomes 153, and 253 for
    // B^T. The distance of 100 keeps the A and B^T seeds apart for up to 100 slots.
    p.a_keys.push_back(test_key(std::uint8_t(seed * 7 + s)));
    p.bt_keys.push_back(test_key(std::uint8_t(seed * 7 + s + 100)));
  }
  // A rank that is not a power of two would give pairs outside the factor row; such tests take
  // the pairs of rank 32, which lie inside it.
  const std::uint16_t pair_rank = std::uint16_t(power_of_two(r) ? r : 32);
  // One pair list per matrix serves all slots, while the factor rows depend on the key of each
  // item's slot.
  p.a_pairs = column_pairs(p.a_keys[0], kANoiseLabel, pair_rank, k);
  p.bt_pairs = column_pairs(p.bt_keys[0], kBtNoiseLabel, pair_rank, k);
  // Row offsets, column offsets and item bases come from one generator in this order, so moving or
  // adding a draw changes the problem that every seed stands for. Offsets may repeat.
  std::mt19937 rng(seed);
  for (std::uint32_t i = 0; i < tile_rows; ++i) p.row_offsets.push_back(rng() % (p.m - base_span));
  for (std::uint32_t j = 0; j < tile_cols; ++j) p.col_offsets.push_back(rng() % (p.n - base_span));
  for (std::uint32_t i = 0; i < items; ++i) {
    // Origins and work index follow different sequences, so swapped fields would show in a record:
    // item 2 has 1006, 2010 and 502. Slots are dealt in turn.
    p.items.push_back(tvx_tile_item{1000 + 3 * i, 2000 + 5 * i, std::uint32_t(rng() % base_span),
                                    std::uint32_t(rng() % base_span), 500 + i, i % slots});
  }
  // The target is compared as a little-endian 256-bit number, so word 7 is the highest. Its top
  // bit puts the limit near the middle of the range: about half of the items hit, and both
  // outcomes get exercised.
  p.target[7] = 0x80000000u;
  return p;
}

TileResult reference_tile(const TileProblem& p, std::size_t i) {
  const tvx_tile_item& item = p.items[i];
  // The slot is read through key_index because key_slot also carries the group flag, which must
  // not reach the key lookup.
  const std::uint32_t slot = tile::key_index(item);
  std::vector<std::uint64_t> a_rows, bt_rows;
  for (std::uint32_t q : p.row_offsets) a_rows.push_back(std::uint64_t(q) + item.a_row_base);
  for (std::uint32_t q : p.col_offsets) bt_rows.push_back(std::uint64_t(q) + item.bt_row_base);
  TileResult result;
  FactorRows a_factors, bt_factors;
  bool saturated = false;
  result.noisy_a = noisy_rows(p.a, p.k, p.r, a_rows, p.a_keys[slot], kANoiseLabel, p.a_pairs,
                              &a_factors, &saturated);
  result.noisy_bt = noisy_rows(p.bt, p.k, p.r, bt_rows, p.bt_keys[slot], kBtNoiseLabel,
                               p.bt_pairs, &bt_factors, &saturated);

  // Only whole rank steps count: k = 100 with r = 32 gives 96, and k = 20 with r = 32 gives 0.
  const std::uint64_t dot_product_length = p.k - p.k % p.r;
  // The noise is already in the noisy strips, clamped, so the message is computed with zero strips
  // in the noise places. One buffer sized for the longer side serves both.
  const std::vector<std::int8_t> zeros(std::size_t(std::max(p.tile_rows, p.tile_cols)) * p.k, 0);
  const auto noisy_a = views(result.noisy_a, p.tile_rows, p.k);
  const auto noisy_bt = views(result.noisy_bt, p.tile_cols, p.k);
  result.msg = tile_message(noisy_a, noisy_bt, views(zeros, p.tile_rows, p.k),
                            views(zeros, p.tile_cols, p.k), dot_product_length, p.r);
  // Without clamping, a noisy row is exactly plain plus noise, so computing the message from the
  // plain rows and the factors must agree. Once a sum was clamped that equality no longer holds,
  // and the cross-check is skipped.
  if (!saturated) {
    std::vector<std::int8_t> plain_a, plain_bt;
    for (std::uint64_t row : a_rows) {
      plain_a.insert(plain_a.end(), p.a.begin() + row * p.k, p.a.begin() + (row + 1) * p.k);
    }
    for (std::uint64_t row : bt_rows) {
      plain_bt.insert(plain_bt.end(), p.bt.begin() + row * p.k, p.bt.begin() + (row + 1) * p.k);
    }
    EXPECT_EQ(result.msg, noisy_tile_message(views(plain_a, p.tile_rows, p.k),
                                             views(plain_bt, p.tile_cols, p.k),
                                             StripNoise{a_factors, p.a_pairs},
                                             StripNoise{bt_factors, p.bt_pairs},
                                             dot_product_length, p.r))
        << "item " << i;
  }
  // The A key of the item's slot keys the jackpot, not the B^T key.
  result.jackpot = jackpot_value(result.msg, p.a_keys[slot]);
  b3::Bytes32 target;
  std::memcpy(target.data(), p.target, sizeof target);
  // A value equal to the target is a hit.
  result.hit = u256_from_le(result.jackpot) <= u256_from_le(target);
  return result;
}

tvx_trigger reference_trigger(const TileProblem& p, std::size_t i, const TileResult& result) {
  tvx_trigger t;
  // Tests compare whole records with memcmp, so bytes not assigned below, padding included, must
  // have a known value.
  std::memset(&t, 0, sizeof t);
  t.size = 160;
  t.version = 1;
  t.job_tag = p.job_tag;
  t.config_id = p.config_id;
  t.row_origin = p.items[i].row_origin;
  t.col_origin = p.items[i].col_origin;
  t.work_index = p.items[i].work_index;
  t.one = 1;
  // Counts the same whole steps as the message: 100 / 32 gives 3, that is 96 columns. A rank above
  // k gives 0.
  t.rank_steps = p.r <= p.k ? p.k / p.r : 0;
  t.tile_rows = p.tile_rows;
  t.tile_cols = p.tile_cols;
  std::copy(result.msg.begin(), result.msg.end(), t.msg);
  std::copy(result.jackpot.begin(), result.jackpot.end(), t.jackpot);
  return t;
}

std::string path_name(Path path) {
  switch (path) {
    case Path::kTile: return "k_tile";
    case Path::kFused: return "k_fused";
    case Path::kTcFused: return "k_tc_fused<false>";
    case Path::kTcFusedSlab: return "k_tc_fused<true>";
  }
  return "?";
}

// Runs all items on one path and returns status, tiles, counter and record area. The buffers are
// locals, so the kernels must have finished before it returns.
KernelRun run_path(const TileProblem& p, Path path, const RunOptions& options) {
  const std::uint32_t count = std::uint32_t(p.items.size());
  // A capacity of 0 in the options means room for one record per item.
  const std::uint32_t capacity = options.capacity != 0 ? options.capacity : count;
  const std::size_t a_bytes = std::size_t(p.tile_rows) * p.k;
  const std::size_t bt_bytes = std::size_t(p.tile_cols) * p.k;
  pack::DeviceBuffer a = upload(p.a), bt = upload(p.bt);
  pack::DeviceBuffer a_keys = upload(key_bytes(p.a_keys)), bt_keys = upload(key_bytes(p.bt_keys));
  pack::DeviceBuffer a_pairs = upload(pair_words(p.a_pairs));
  pack::DeviceBuffer bt_pairs = upload(pair_words(p.bt_pairs));
  pack::DeviceBuffer rows = upload(p.row_offsets), cols = upload(p.col_offsets);
  pack::DeviceBuffer items = upload(p.items);
  // Outputs start as 0xEE, so a value the kernel failed to write does not pass for a zero. The
  // counter is the exception, since the kernels count up from it.
  pack::DeviceBuffer msg = filled(std::size_t(count) * 64, 0xEE);
  pack::DeviceBuffer jackpot = filled(std::size_t(count) * 32, 0xEE);
  pack::DeviceBuffer hit = filled(std::size_t(count) * 4, 0xEE);
  pack::DeviceBuffer noisy_a = filled(count * a_bytes, 0xEE);
  pack::DeviceBuffer noisy_bt = filled(count * bt_bytes, 0xEE);
  pack::DeviceBuffer counter = filled(4, 0);
  // The area holds the larger of count and capacity: 5 items with capacity 2 still get 5 records,
  // or 800 bytes. Callers can then see whether anything was written past the capacity.
  const std::size_t area_bytes = std::size_t(count < capacity ? capacity : count) * 160;
  pack::DeviceBuffer device_area;
  pack::MappedArea mapped_area;
  tvx_trigger* area = nullptr;
  // In mapped mode the kernel writes through the device address and the host reads the records
  // through its own address, with no device copy.
  if (options.mapped_area) {
    EXPECT_EQ(mapped_area.allocate(area_bytes), gpu::success);
    std::memset(mapped_area.host(), 0xEE, area_bytes);
    area = static_cast<tvx_trigger*>(mapped_area.device());
  } else {
    device_area = filled(area_bytes, 0xEE);
    area = device_area.as<tvx_trigger>();
  }
  // Without outputs the kernels get null pointers and the returned tiles stay empty, leaving the
  // counter and the area to check.
  const bool out = options.outputs;
  std::uint32_t* msg_out = out ? msg.as<std::uint32_t>() : nullptr;
  std::uint8_t* jackpot_out = out ? jackpot.as<std::uint8_t>() : nullptr;
  std::int32_t* hit_out = out ? hit.as<std::int32_t>() : nullptr;
  std::int8_t* noisy_a_out = out ? noisy_a.as<std::int8_t>() : nullptr;
  std::int8_t* noisy_bt_out = out ? noisy_bt.as<std::int8_t>() : nullptr;

  KernelRun run;
  pack::DeviceBuffer strips, slab_a, slab_bt;
  switch (path) {
    case Path::kTile: {
      // This kernel takes finished noisy strips, so the reference's own are uploaded. Each item
      // holds its A strip and then its B^T strip: for 2x16 with k = 96 that is 192 + 1536 bytes,
      // so item 1 starts at byte 1728.
      std::vector<std::int8_t> host;
      for (std::uint32_t i = 0; i < count; ++i) {
        const TileResult expected = reference_tile(p, i);
        host.insert(host.end(), expected.noisy_a.begin(), expected.noisy_a.end());
        host.insert(host.end(), expected.noisy_bt.begin(), expected.noisy_bt.end());
      }
      strips = upload(host);
      // One launch per item, all adding to the same counter and area. The first failing status
      // ends the loop and is the one returned.
      for (std::uint32_t i = 0; i < count && run.status == TVX_OK; ++i) {
        const std::int8_t* tile_a = strips.as<std::int8_t>() + i * (a_bytes + bt_bytes);
        const tvx_tile_item& item = p.items[i];
        run.status = mining_kernels::launch_tile(
            0, nullptr, tile_a, tile_a + a_bytes, p.a_keys[tile::key_index(item)].data(),
            p.target, p.tile_rows, p.tile_cols, p.k, p.r, item.row_origin, item.col_origin,
            item.work_index, p.job_tag, p.config_id, out ? msg_out + 16 * i : nullptr,
            out ? jackpot_out + 32 * i : nullptr, out ? hit_out + i : nullptr, area,
            counter.as<std::uint32_t>(), capacity);
      }
      // No noisy strips come out of this path. Null pointers here leave them empty in the tiles,
      // which tells the comparison to skip them.
      noisy_a_out = noisy_bt_out = nullptr;
      break;
    }
    case Path::kFused:
      run.status = fused_kernels::launch_fused(
          0, nullptr, a.as<std::int8_t>(), bt.as<std::int8_t>(), a_keys.as<std::uint8_t>(),
          bt_keys.as<std::uint8_t>(), a_pairs.as<std::uint32_t>(), bt_pairs.as<std::uint32_t>(),
          rows.as<std::uint32_t>(), cols.as<std::uint32_t>(), items.as<tvx_tile_item>(), count,
          p.target, p.tile_rows, p.tile_cols, p.k, p.r, p.job_tag, p.config_id, msg_out,
          jackpot_out, hit_out, noisy_a_out, noisy_bt_out, area, counter.as<std::uint32_t>(),
          capacity, options.max_grid);
      break;
    case Path::kTcFused:
    case Path::kTcFusedSlab: {
      const bool from_slab = path == Path::kTcFusedSlab;
      // The slab is built from slot 0's keys alone, so each item run on this path must use slot 0.
      // On the other path both slab buffers stay unallocated.
      if (from_slab) {
        slab_a = upload(slab(p.a, p.m, p.k, p.r, p.a_keys[0], kANoiseLabel, p.a_pairs));
        slab_bt = upload(slab(p.bt, p.n, p.k, p.r, p.bt_keys[0], kBtNoiseLabel, p.bt_pairs));
      }
      const auto launch = from_slab ? tc_fused_kernels::launch_tc_fused_slab
                                    : tc_fused_kernels::launch_tc_fused;
      run.status = launch(
          0, nullptr, a.as<std::int8_t>(), bt.as<std::int8_t>(), a_keys.as<std::uint8_t>(),
          bt_keys.as<std::uint8_t>(), a_pairs.as<std::uint32_t>(), bt_pairs.as<std::uint32_t>(),
          rows.as<std::uint32_t>(), cols.as<std::uint32_t>(), items.as<tvx_tile_item>(), count,
          p.target, p.tile_rows, p.tile_cols, p.k, p.r, p.job_tag, p.config_id, msg_out,
          jackpot_out, hit_out, noisy_a_out, noisy_bt_out, area, counter.as<std::uint32_t>(),
          capacity, slab_a.as<std::int8_t>(), slab_bt.as<std::int8_t>(), options.max_grid);
      break;
    }
  }
  // Results may be read only after the launched work is done. This also runs after a refused
  // launch, so an earlier one in the k_tile loop is waited for as well.
  EXPECT_EQ(gpu::device_synchronize(), gpu::success);

  if (out && run.status == TVX_OK) {
    const auto msgs = read_device<std::uint32_t>(msg.get(), std::size_t(count) * 16);
    const auto values = read_device<std::uint8_t>(jackpot.get(), std::size_t(count) * 32);
    const auto hits = read_device<std::int32_t>(hit.get(), count);
    const auto a_noisy = read_device<std::int8_t>(noisy_a.get(), count * a_bytes);
    const auto bt_noisy = read_device<std::int8_t>(noisy_bt.get(), count * bt_bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
      TileResult t;
      std::copy_n(msgs.begin() + 16 * i, 16, t.msg.begin());
      std::copy_n(values.begin() + 32 * i, 32, t.jackpot.begin());
      // A flag left unwritten reads as 0xEEEEEEEE and fails here, instead of passing as "no hit"
      // below.
      EXPECT_TRUE(hits[i] == 0 || hits[i] == 1) << "item " << i << " hit flag " << hits[i];
      t.hit = hits[i] == 1;
      if (noisy_a_out != nullptr) {
        t.noisy_a.assign(a_noisy.begin() + i * a_bytes, a_noisy.begin() + (i + 1) * a_bytes);
        t.noisy_bt.assign(bt_noisy.begin() + i * bt_bytes, bt_noisy.begin() + (i + 1) * bt_bytes);
      }
      run.tiles.push_back(std::move(t));
    }
  }
  // Counter and area are read whatever the status, so a test can also look at them after a refused
  // launch. Records come back in the order they lie in the area, not sorted by item.
  run.counter = read_device<std::uint32_t>(counter.get(), 1)[0];
  run.area.resize(area_bytes / 160);
  if (options.mapped_area) {
    std::memcpy(run.area.data(), mapped_area.host(), area_bytes);
  } else {
    const auto bytes = read_device<std::uint8_t>(device_area.get(), area_bytes);
    std::memcpy(run.area.data(), bytes.data(), area_bytes);
  }
  return run;
}

}  // namespace tvx::pack_test
