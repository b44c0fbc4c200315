// What the tile launchers refuse, and how device failures come back: status and module text.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pack/dispatch/tile_launch_chain.h"
#include "pack/kernels/fused_kernels.h"
#include "pack/kernels/mining_kernels.h"
#include "pack/kernels/tc_fused_kernels.h"
#include "pack/runtime/device_buffer.h"
#include "support/pack_device_test.h"
#include "support/tc_mode.h"

namespace tvx::pack_test {
namespace {

using pack::DeviceBuffer;

// Runs from the fixture's member initialisers, where a fatal assertion could not return a buffer,
// so failures are recorded with EXPECT and the buffer is returned anyway.
DeviceBuffer zeroed(std::size_t bytes) {
  DeviceBuffer buffer;
  EXPECT_EQ(buffer.allocate(bytes), gpu::success);
  EXPECT_EQ(gpu::memset(buffer.get(), 0, bytes), gpu::success);
  return buffer;
}

// Every argument of every launcher, valid: 4 items of 4 x 8 tiles over zero matrices, k = 64,
// r = 32, a target every tile meets, so that any launch shows in the counter.
struct Arguments {
  // The pointers have no defaults and are set in SetUp. Tests change a copy of this struct, which
  // copies pointers and not the data behind them, so the fixture's valid arguments stay as they
  // were.
  int device = 0;
  const std::int8_t *a, *bt, *slab_a, *slab_bt, *a_strips, *bt_strips;
  // The key and target point to host memory; the other pointers here and around them are to device
  // buffers.
  const std::uint8_t *a_keys, *bt_keys, *key;
  const std::uint32_t *a_pairs, *bt_pairs, *row_offsets, *col_offsets, *target;
  const tvx_tile_item* items;
  std::uint32_t item_count = 4, tile_rows = 4, tile_cols = 8, k = 64, r = 32, max_grid = 0;
  std::uint32_t* counter;
};

// Holds one set of valid arguments and a wrapper for each launcher. A test copies args, changes a
// field, launches through tile, fused or tc, and then calls launched to see whether a kernel
// really ran. The wrappers share one trigger area and one counter, so launched must be called
// between launches whose hits are to be told apart.
class LauncherRefusals : public PackDeviceTest {
 protected:
  void SetUp() override {
    PackDeviceTest::SetUp();
    // All matrix inputs share one zeroed buffer, since the launches only need readable memory.
    // Setting one pointer to null in a copy leaves the others valid.
    args.a = args.bt = args.slab_a = args.slab_bt = args.a_strips = args.bt_strips =
        matrix.as<std::int8_t>();
    args.a_keys = args.bt_keys = keys.as<std::uint8_t>();
    args.a_pairs = args.bt_pairs = pairs.as<std::uint32_t>();
    args.row_offsets = args.col_offsets = offsets.as<std::uint32_t>();
    args.items = items.as<tvx_tile_item>();
    args.key = key.data();
    args.target = target.data();
    args.counter = counter.as<std::uint32_t>();
  }

  // This launcher takes the strips of one tile and no items, so a successful launch adds 1 to the
  // counter, where the item launchers add 4.
  int tile(const Arguments& x) {
    return mining_kernels::launch_tile(x.device, nullptr, x.a_strips, x.bt_strips, x.key, x.target,
                                       x.tile_rows, x.tile_cols, x.k, x.r, 0, 0, 0, 0, 0, nullptr,
                                       nullptr, nullptr, area.as<tvx_trigger>(), x.counter, 64);
  }
  int fused(const Arguments& x) {
    return fused_kernels::launch_fused(
        x.device, nullptr, x.a, x.bt, x.a_keys, x.bt_keys, x.a_pairs, x.bt_pairs, x.row_offsets,
        x.col_offsets, x.items, x.item_count, x.target, x.tile_rows, x.tile_cols, x.k, x.r, 0, 0,
        nullptr, nullptr, nullptr, nullptr, nullptr, area.as<tvx_trigger>(), x.counter, 64,
        x.max_grid);
  }
  // Both launchers have the same signature, so one call serves either. Each gets the base matrices
  // and the slabs, and the tests null one group at a time to find which of them a launcher
  // requires.
  int tc(const Arguments& x, bool slab) {
    const auto launch =
        slab ? tc_fused_kernels::launch_tc_fused_slab : tc_fused_kernels::launch_tc_fused;
    return launch(x.device, nullptr, x.a, x.bt, x.a_keys, x.bt_keys, x.a_pairs, x.bt_pairs,
                  x.row_offsets, x.col_offsets, x.items, x.item_count, x.target, x.tile_rows,
                  x.tile_cols, x.k, x.r, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                  area.as<tvx_trigger>(), x.counter, 64, x.slab_a, x.slab_bt, x.max_grid);
  }

  // Waits first, so that a kernel that was launched by mistake has finished and shows in the
  // count. It then clears the counter, so the next call reports only the launches made after this
  // one.
  std::uint32_t launched() {
    EXPECT_EQ(gpu::device_synchronize(), gpu::success);
    const std::uint32_t hits = read_device<std::uint32_t>(counter.get(), 1)[0];
    EXPECT_EQ(gpu::memset(counter.get(), 0, 4), gpu::success);
    return hits;
  }

  // The sizes cover the largest shapes used here: 1 MiB of matrix, 4096 pairs of 8 bytes and 256
  // offsets, where the widest tile that is launched has 200 columns.
  DeviceBuffer matrix = zeroed(256 * 4096), keys = zeroed(64), pairs = zeroed(8 * 4096);
  DeviceBuffer offsets = zeroed(4 * 256), items = zeroed(24 * 4), counter = zeroed(4);
  // 64 records of 160 bytes, matching the capacity of 64 that the wrappers pass.
  DeviceBuffer area = zeroed(160 * 64);
  std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32, 3);
  // The largest possible 256-bit value, so each computed tile counts as a hit.
  std::vector<std::uint32_t> target = std::vector<std::uint32_t>(8, 0xFFFFFFFFu);
  Arguments args;
};

// One change to valid arguments and the name printed when its check fails.
struct Refusal {
  std::string name;
  std::function<void(Arguments&)> change;
};

// Each check alone, applied to otherwise valid arguments, refuses before any device work.
TEST_F(LauncherRefusals, TileArgumentChecks) {
  // The limit is 256 accumulators, that is tile_rows * tile_cols. 1 x 257 is one over it with a
  // single row, and 16 x 17 = 272 exceeds it with both sides small.
  const std::vector<Refusal> refusals = {
      {"A strips", [](Arguments& x) { x.a_strips = nullptr; }},
      {"B^T strips", [](Arguments& x) { x.bt_strips = nullptr; }},
      {"key", [](Arguments& x) { x.key = nullptr; }},
      {"target", [](Arguments& x) { x.target = nullptr; }},
      {"tile_rows 0", [](Arguments& x) { x.tile_rows = 0; }},
      {"tile_cols 0", [](Arguments& x) { x.tile_cols = 0; }},
      {"k 0", [](Arguments& x) { x.k = 0; }},
      {"r 0", [](Arguments& x) { x.r = 0; }},
      {"r not a multiple of 4", [](Arguments& x) { x.r = 30; }},
      {"257 accumulators", [](Arguments& x) { x.tile_rows = 1, x.tile_cols = 257; }},
      {"16 x 17", [](Arguments& x) { x.tile_rows = 16, x.tile_cols = 17; }},
  };
  for (const Refusal& refusal : refusals) {
    Arguments x = args;
    refusal.change(x);
    EXPECT_EQ(tile(x), TVX_E_INVALID) << refusal.name;
    EXPECT_EQ(launched(), 0u) << refusal.name;
  }
  // The largest tile and a rank of 4 are taken.
  Arguments x = args;
  // 16 x 16 is exactly 256 accumulators, so this fixes the boundary from the accepted side.
  x.tile_rows = x.tile_cols = 16;
  x.r = 4;
  EXPECT_EQ(tile(x), TVX_OK);
  EXPECT_EQ(launched(), 1u);
}

TEST_F(LauncherRefusals, ItemKernelArgumentChecks) {
  const std::vector<Refusal> refusals = {
      {"A", [](Arguments& x) { x.a = nullptr; }},
      {"B^T", [](Arguments& x) { x.bt = nullptr; }},
      {"A keys", [](Arguments& x) { x.a_keys = nullptr; }},
      {"B^T keys", [](Arguments& x) { x.bt_keys = nullptr; }},
      {"A pairs", [](Arguments& x) { x.a_pairs = nullptr; }},
      {"B^T pairs", [](Arguments& x) { x.bt_pairs = nullptr; }},
      {"row offsets", [](Arguments& x) { x.row_offsets = nullptr; }},
      {"column offsets", [](Arguments& x) { x.col_offsets = nullptr; }},
      {"items", [](Arguments& x) { x.items = nullptr; }},
      {"target", [](Arguments& x) { x.target = nullptr; }},
      {"no items", [](Arguments& x) { x.item_count = 0; }},
      {"tile_rows 0", [](Arguments& x) { x.tile_rows = 0; }},
      {"tile_cols 0", [](Arguments& x) { x.tile_cols = 0; }},
      {"k 0", [](Arguments& x) { x.k = 0; }},
      {"r 0", [](Arguments& x) { x.r = 0; }},
      {"r not a multiple of 4", [](Arguments& x) { x.r = 34; }},
      {"16 x 17", [](Arguments& x) { x.tile_rows = 16, x.tile_cols = 17; }},
  };
  // The counter is checked as well as the status, because a launcher could answer an error after
  // it had already started the kernel.
  for (const Refusal& refusal : refusals) {
    Arguments x = args;
    refusal.change(x);
    EXPECT_EQ(fused(x), TVX_E_INVALID) << "k_fused: " << refusal.name;
    EXPECT_EQ(launched(), 0u) << "k_fused: " << refusal.name;
  }
  // The tensor-core launchers check what their instance reads; the slab instance reads no base
  // matrix, B^T key or pair, the other no slab.
  const std::vector<Refusal> tc_refusals = {
      {"A keys", [](Arguments& x) { x.a_keys = nullptr; }},
      {"row offsets", [](Arguments& x) { x.row_offsets = nullptr; }},
      {"column offsets", [](Arguments& x) { x.col_offsets = nullptr; }},
      {"items", [](Arguments& x) { x.items = nullptr; }},
      {"target", [](Arguments& x) { x.target = nullptr; }},
      {"r 0", [](Arguments& x) { x.r = 0; }},
  };
  // These arguments are needed by both instances, so each refusal must hold with and without
  // slabs.
  for (const bool slab : {false, true}) {
    for (const Refusal& refusal : tc_refusals) {
      Arguments x = args;
      refusal.change(x);
      EXPECT_EQ(tc(x, slab), TVX_E_INVALID) << "slab " << slab << ": " << refusal.name;
      EXPECT_EQ(launched(), 0u) << "slab " << slab << ": " << refusal.name;
    }
  }
  // The same arguments go to both instances: the one on base matrices must refuse and the slab one
  // must run. The counter is read once after both calls, so 4 hits mean that only the slab launch
  // ran.
  for (const auto& [name, change] :
       std::vector<Refusal>{{"A", [](Arguments& x) { x.a = nullptr; }},
                            {"B^T", [](Arguments& x) { x.bt = nullptr; }},
                            {"B^T keys", [](Arguments& x) { x.bt_keys = nullptr; }},
                            {"A pairs", [](Arguments& x) { x.a_pairs = nullptr; }},
                            {"B^T pairs", [](Arguments& x) { x.bt_pairs = nullptr; }}}) {
    Arguments x = args;
    change(x);
    EXPECT_EQ(tc(x, false), TVX_E_INVALID) << name;
    EXPECT_EQ(tc(x, true), TVX_OK) << name;
    EXPECT_EQ(launched(), 4u) << name;
  }
  // The mirror of the loop above: without a slab pointer only the instance that works from the
  // base matrices runs.
  for (const auto& [name, change] :
       std::vector<Refusal>{{"slab A", [](Arguments& x) { x.slab_a = nullptr; }},
                            {"slab B^T", [](Arguments& x) { x.slab_bt = nullptr; }}}) {
    Arguments x = args;
    change(x);
    EXPECT_EQ(tc(x, true), TVX_E_INVALID) << name;
    EXPECT_EQ(tc(x, false), TVX_OK) << name;
    EXPECT_EQ(launched(), 4u) << name;
  }
}

// Shapes the tensor cores do not take are unsupported, without a text, so the caller falls back
// to k_fused, which takes them.
TEST_F(LauncherRefusals, TensorCoreShapes) {
  // A tile is cut into pieces of 16 rows by 8 columns, at most sixteen of them: 136 columns need
  // 17 and 200 columns need 25.
  const std::vector<Refusal> shapes = {
      {"r = 48", [](Arguments& x) { x.r = 48; }},
      {"r = 16", [](Arguments& x) { x.r = 16; }},
      {"1 x 136: 17 column blocks", [](Arguments& x) { x.tile_rows = 1, x.tile_cols = 136; }},
      {"1 x 200", [](Arguments& x) { x.tile_rows = 1, x.tile_cols = 200; }},
  };
  for (const Refusal& shape : shapes) {
    Arguments x = args;
    shape.change(x);
    // A copy of the text, so that the comparison after the launches would notice a change.
    const std::string before = tc_fused_kernels::error_text();
    EXPECT_EQ(tc(x, false), TVX_E_UNSUPPORTED) << shape.name;
    EXPECT_EQ(tc(x, true), TVX_E_UNSUPPORTED) << shape.name;
    EXPECT_EQ(tc_fused_kernels::error_text(), before) << shape.name;
    EXPECT_EQ(launched(), 0u) << shape.name;
    // The fallback has to work with exactly the arguments that were turned down, and its 4 hits
    // are the first ones since the last reading.
    EXPECT_EQ(fused(x), TVX_OK) << shape.name;
    EXPECT_EQ(launched(), 4u) << shape.name;
  }
  // Zero sizes and more than 256 accumulators are not tensor-core shapes either.
  const std::vector<Refusal> not_tiles = {
      {"tile_rows 0", [](Arguments& x) { x.tile_rows = 0; }},
      {"tile_cols 0", [](Arguments& x) { x.tile_cols = 0; }},
      {"16 x 17", [](Arguments& x) { x.tile_rows = 16, x.tile_cols = 17; }},
  };
  for (const Refusal& shape : not_tiles) {
    Arguments x = args;
    shape.change(x);
    EXPECT_EQ(tc(x, false), TVX_E_UNSUPPORTED) << shape.name;
    EXPECT_EQ(launched(), 0u) << shape.name;
  }
  // Up to sixteen warp tiles of 16 x 8 fit one block: 2 x 128 (16), 16 x 16 (2), 32 x 8 (2).
  for (const auto& [rows, cols] :
       {std::pair{2u, 128u}, std::pair{16u, 16u}, std::pair{32u, 8u}}) {
    Arguments x = args;
    x.tile_rows = rows;
    x.tile_cols = cols;
    EXPECT_EQ(tc(x, false), TVX_OK) << rows << " x " << cols;
    EXPECT_EQ(launched(), 4u) << rows << " x " << cols;
  }
}

// k_fused: (tile_rows + tile_cols) r + 1248 bytes against the opt-in limit of 101376.
TEST_F(LauncherRefusals, FusedSharedMemoryLimit) {
  Arguments x = args;
  x.tile_rows = 8;
  x.tile_cols = 16;
  // The need equals the limit exactly, so the comparison must let equality pass.
  x.r = 4172;  // 24 * 4172 + 1248 = 101376
  EXPECT_EQ(fused(x), TVX_OK);
  EXPECT_EQ(launched(), 4u);
  // The next multiple of 4. It adds 24 * 4 = 96 bytes, which gives the 101472 in the text; a rank
  // in between would be refused as invalid before the memory check.
  x.r = 4176;
  EXPECT_EQ(fused(x), TVX_E_UNSUPPORTED);
  EXPECT_STREQ(fused_kernels::error_text(), "shared 101472 exceeds device limit");
  EXPECT_EQ(launched(), 0u);
}

// k_tc_fused, 16 x 16 at r = 1600: on the fly (16 + 16 + 16 + 16) r = 102400 bytes, over the
// limit; from the slab (16 + 16) r = 51200.
TEST_F(LauncherRefusals, TensorCoreSharedMemoryLimit) {
  Arguments x = args;
  x.tile_rows = x.tile_cols = 16;
  x.r = 1600;
  x.k = 1600;
  EXPECT_EQ(tc(x, false), TVX_E_UNSUPPORTED);
  EXPECT_STREQ(tc_fused_kernels::error_text(), "shared 102400 exceeds device limit");
  EXPECT_EQ(launched(), 0u);
  EXPECT_EQ(tc(x, true), TVX_OK);
  EXPECT_EQ(launched(), 4u);
  // Below the limit, but with the kernel's static shared memory over it, from
  // before its first launch: unsupported, so the caller falls back.
  x.r = 1568;
  x.k = 64;
  EXPECT_EQ(tc(x, false), TVX_E_UNSUPPORTED);
  EXPECT_STREQ(tc_fused_kernels::error_text(), "shared 100352 exceeds device limit");
  EXPECT_EQ(launched(), 0u);
  EXPECT_EQ(fused(x), TVX_OK);
  EXPECT_EQ(launched(), 4u);
}

// The on-the-fly instance at r = 256 with 177 to 192 tile rows of one column asks for
// (8 + 16 R16 + 1 + 16 R16) 256 = 100608 dynamic bytes, under the opt-in limit only without the
// kernel's static ones. The chain hands such items to k_fused.
TEST_F(LauncherRefusals, TheChainFallsBackWhereStaticSharedMemoryLeavesTooLittle) {
  const ScopedTcMode mode("mma");
  for (const std::uint32_t rows : {177u, 192u}) {
    pack::TileLaunch launch;
    launch.a = launch.bt = args.a;
    launch.a_keys = launch.bt_keys = args.a_keys;
    launch.a_pairs = launch.bt_pairs = args.a_pairs;
    launch.row_offsets = launch.col_offsets = args.row_offsets;
    launch.items = args.items;
    launch.item_count = args.item_count;
    launch.target = args.target;
    launch.tile_rows = rows;
    launch.tile_cols = 1;
    launch.k = launch.r = 256;
    launch.triggers = area.as<tvx_trigger>();
    launch.counter = args.counter;
    launch.capacity = 64;
    EXPECT_EQ(pack::launch_tile_chain(launch), TVX_OK) << rows;
    EXPECT_STREQ(tc_fused_kernels::error_text(), "shared 100608 exceeds device limit") << rows;
    EXPECT_EQ(launched(), 4u) << rows;
  }
}

TEST_F(LauncherRefusals, DeviceBelowComputeCapability8HasNoTensorCorePath) {
  // Compute capability 7.5 is simulated for device 0, the one args names. Both instances must turn
  // it down quietly, as they do an unsuitable shape, and leave the error text alone.
  ASSERT_EQ(tvx_sim_set_compute_capability(0, 7, 5), 0);
  const std::string before = tc_fused_kernels::error_text();
  EXPECT_EQ(tc(args, false), TVX_E_UNSUPPORTED);
  EXPECT_EQ(tc(args, true), TVX_E_UNSUPPORTED);
  EXPECT_EQ(tc_fused_kernels::error_text(), before);
  EXPECT_EQ(launched(), 0u);
}

// Failures injected into the CPU device at each runtime call of the launchers; afterwards the
// same launch works.
TEST_F(LauncherRefusals, DeviceFailuresComeBackWithTheirTexts) {
  const auto runtime_text = [](gpu::Error e) { return std::string(gpu::get_error_string(e)); };
  struct Case {
    std::string launcher;
    std::function<int()> launch;
    std::function<std::string()> text;
    tvx_sim_op op;
    int error;
    int status;
    std::string expected;
  };
  const auto tile_text = [] { return std::string(mining_kernels::error_text()); };
  const auto fused_text = [] { return std::string(fused_kernels::error_text()); };
  const auto tc_text = [] { return std::string(tc_fused_kernels::error_text()); };
  const auto tile_launch = [&] { return tile(args); };
  const auto fused_launch = [&] { return fused(args); };
  const auto tc_launch = [&] { return tc(args, false); };
  const auto slab_launch = [&] { return tc(args, true); };
  const int bad_device = gpu::error_invalid_device, refused = gpu::error_launch_out_of_resources;
  const std::vector<Case> cases = {
      {"k_tile", tile_launch, tile_text, TVX_SIM_OP_SET_DEVICE, bad_device, TVX_E_GPU,
       "setDevice: " + runtime_text(bad_device)},
      {"k_tile", tile_launch, tile_text, TVX_SIM_OP_LAUNCH, refused, TVX_E_GPU,
       "launch: " + runtime_text(refused)},
      {"k_fused", fused_launch, fused_text, TVX_SIM_OP_SET_DEVICE, bad_device, TVX_E_GPU,
       "setDevice failed"},
      {"k_fused", fused_launch, fused_text, TVX_SIM_OP_PROPERTIES, bad_device, TVX_E_GPU,
       "device properties failed"},
      {"k_fused", fused_launch, fused_text, TVX_SIM_OP_LAUNCH, refused, TVX_E_GPU,
       "launch: " + runtime_text(refused)},
      {"k_tc_fused<false>", tc_launch, tc_text, TVX_SIM_OP_SET_DEVICE, bad_device, TVX_E_GPU,
       "setDevice failed"},
      {"k_tc_fused<false>", tc_launch, tc_text, TVX_SIM_OP_PROPERTIES, bad_device, TVX_E_GPU,
       "device properties failed"},
      // A refused tensor-core launch lets the caller fall back.
      {"k_tc_fused<false>", tc_launch, tc_text, TVX_SIM_OP_LAUNCH, refused, TVX_E_UNSUPPORTED,
       "launch: " + runtime_text(refused)},
      {"k_tc_fused<true>", slab_launch, tc_text, TVX_SIM_OP_LAUNCH, refused, TVX_E_UNSUPPORTED,
       "launch: " + runtime_text(refused)},
  };
  for (const Case& c : cases) {
    const std::string what = c.launcher + " " + c.expected;
    // A new device context: the launchers read its properties at their first launch in it.
    tvx_sim_reset();
    ASSERT_EQ(tvx_sim_fail_nth(c.op, 1, c.error), 0);
    EXPECT_EQ(c.launch(), c.status) << what;
    EXPECT_EQ(c.text(), c.expected) << what;
    tvx_sim_reset();
    EXPECT_EQ(launched(), 0u) << what;
    EXPECT_EQ(c.launch(), TVX_OK) << what;
    EXPECT_GT(launched(), 0u) << what;
  }
}

// The properties query is slow on real drivers: the launchers make it once per device context
// and again after a device reset.
TEST_F(LauncherRefusals, DevicePropertiesAreReadOncePerContext) {
  const std::vector<std::pair<std::string, std::function<int()>>> launchers = {
      {"k_fused", [&] { return fused(args); }},
      {"k_tc_fused<false>", [&] { return tc(args, false); }},
      {"k_tc_fused<true>", [&] { return tc(args, true); }},
  };
  for (const auto& [name, launch] : launchers) {
    ASSERT_EQ(launch(), TVX_OK) << name;
    ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_PROPERTIES, 1, gpu::error_invalid_device), 0);
    EXPECT_EQ(launch(), TVX_OK) << name;
    EXPECT_EQ(launched(), 8u) << name;
    tvx_sim_reset();
    ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_PROPERTIES, 1, gpu::error_invalid_device), 0);
    EXPECT_NE(launch(), TVX_OK) << name;
    tvx_sim_reset();
    EXPECT_EQ(launched(), 0u) << name;
  }
}

// A kernel that faults on the device was still launched: the launcher answers success and the
// fault surfaces, sticky, at the next synchronisation.
TEST_F(LauncherRefusals, AKernelFaultSurfacesAtSynchronisation) {
  // Fails the kernel itself and not the launch call, so the launcher has no error to report when
  // it returns.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_KERNEL, 1, gpu::error_illegal_address), 0);
  EXPECT_EQ(fused(args), TVX_OK);
  EXPECT_EQ(gpu::device_synchronize(), gpu::error_illegal_address);
  // Clears the sticky error, which would otherwise stay on the simulated device after this test.
  tvx_sim_reset();
}

}  // namespace
}  // namespace tvx::pack_test
