// Kernel launches, function attributes, occupancy, last errors and sticky device faults.

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime_fixture.h"
#include "sim/runtime/device_fault.h"
#include "sim/runtime/devices.h"
#include "sim/runtime/kernel_attributes.h"

namespace tvx::test {
namespace {

using sim::Dim3;

// Kernel identities; attributes stay with a kernel for the life of the process, so each test
// that sets them has kernels of its own.
const char checked_kernel = 0;
// The address is the identity: launches and attribute calls receive a pointer to one of these
// objects. Distinct objects have distinct addresses, so giving two tests one object would let a
// limit raised in the first carry over into the second.
const char raised_kernel = 0;
const char static_shared_kernel = 0;
const char shared_by_threads_kernel = 0;
const char occupancy_kernel = 0;
const char occupancy_raised_kernel = 0;
const char occupancy_static_kernel = 0;
const char small_part_kernel = 0;

// Launches an empty body, so the result depends on the kernel, the shape and the dynamic shared
// bytes. The body takes no block index, which lets a grid of 2^31 - 1 blocks be checked here
// without per-block work in the test.
gpu::Error launch_shape(const void* kernel, Dim3 grid, Dim3 block, std::size_t shared) {
  return sim::launch(kernel, grid, block, shared, nullptr, [] {});
}

TEST_F(SimRuntimeTest, LaunchShapesAreCheckedAsTheRuntimeChecksThem) {
  struct Case {
    const char* name;
    Dim3 grid;
    Dim3 block;
    std::size_t shared;
    // Written as raw codes: 0 is success, 1 an invalid value (too much shared memory) and 9 an
    // invalid configuration (a bad grid or block).
    gpu::Error expected;
  };
  // Limits are met from both sides. A block may hold 1024 threads as a product, so 16 x 16 x 4
  // passes while 32 x 32 x 2 = 2048 fails although no single dimension is too large. Block z has a
  // lower limit of its own: 65 threads in z are refused though 65 is far below 1024. Grid x goes
  // up to 2^31 - 1, but y and z stop at 65535.
  const Case cases[] = {
      {"one thread", {1, 1, 1}, {1, 1, 1}, 0, 0},
      {"1024 threads", {1, 1, 1}, {1024, 1, 1}, 0, 0},
      {"1024 threads in 3 dimensions", {1, 1, 1}, {16, 16, 4}, 0, 0},
      {"1025 threads", {1, 1, 1}, {1025, 1, 1}, 0, 9},
      {"2048 threads in 2 dimensions", {1, 1, 1}, {32, 32, 2}, 0, 9},
      {"block z 65", {1, 1, 1}, {1, 1, 65}, 0, 9},
      {"block x 0", {1, 1, 1}, {0, 1, 1}, 0, 9},
      {"grid x 0", {0, 1, 1}, {32, 1, 1}, 0, 9},
      {"grid x 2^31 - 1", {2147483647u, 1, 1}, {32, 1, 1}, 0, 0},
      {"grid x 2^31", {2147483648u, 1, 1}, {32, 1, 1}, 0, 9},
      {"grid y 65535", {1, 65535, 1}, {32, 1, 1}, 0, 0},
      {"grid y 65536", {1, 65536, 1}, {32, 1, 1}, 0, 9},
      {"grid z 65536", {1, 1, 65536}, {32, 1, 1}, 0, 9},
      {"48 KiB dynamic shared", {1, 1, 1}, {32, 1, 1}, 49152, 0},
      {"48 KiB + 1 dynamic shared", {1, 1, 1}, {32, 1, 1}, 49153, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launch_shape(&checked_kernel, c.grid, c.block, c.shared), c.expected) << c.name;
    EXPECT_EQ(gpu::get_last_error(), c.expected) << c.name;
    // The first read returned the launch error and cleared it, so a second read must give success.
    // A device fault behaves differently: DeviceFaultIsStickyUntilReset reads the same error
    // twice.
    EXPECT_EQ(gpu::get_last_error(), gpu::success) << c.name << ": the launch error is cleared";
  }
  // The default shape is launchable, as later tests show, so the null kernel is what gets refused.
  EXPECT_EQ(launch_shape(nullptr, {}, {}, 0), gpu::error_invalid_device_function);
  EXPECT_STREQ(gpu::get_error_string(9), "invalid configuration argument");
  EXPECT_STREQ(gpu::get_error_string(98), "invalid device function");
  // Accepted launches may still be queued; waiting here shows that none of them, and none of the
  // refused ones, left a fault on the device.
  EXPECT_EQ(gpu::device_synchronize(), gpu::success);
}

TEST_F(SimRuntimeTest, DynamicSharedAttributeRaisesTheLaunchLimitUpToTheOptIn) {
  const int attribute = gpu::func_attribute_max_dynamic_shared_memory_size;
  // 101376 bytes is the device's opt-in limit, so this is one byte too many. The negative size,
  // the attribute number 7 and the null kernel below are refused too, the last with a different
  // error.
  EXPECT_EQ(gpu::func_set_attribute(&raised_kernel, attribute, 101377), gpu::error_invalid_value);
  EXPECT_EQ(gpu::func_set_attribute(&raised_kernel, attribute, -1), gpu::error_invalid_value);
  EXPECT_EQ(gpu::func_set_attribute(&raised_kernel, 7, 1024), gpu::error_invalid_value);
  EXPECT_EQ(gpu::func_set_attribute(nullptr, attribute, 1024), gpu::error_invalid_device_function);
  // The refused settings above must not have changed anything: the kernel still has the default
  // limit of 49152 bytes, and one byte more fails.
  EXPECT_EQ(launch_shape(&raised_kernel, {}, {256}, 49153), gpu::error_invalid_value);
  ASSERT_EQ(gpu::func_set_attribute(&raised_kernel, attribute, 101376), gpu::success);
  EXPECT_EQ(launch_shape(&raised_kernel, {}, {256}, 101376), gpu::success);
  EXPECT_EQ(launch_shape(&raised_kernel, {}, {256}, 101377), gpu::error_invalid_value);
  // The attribute belongs to its kernel only.
  EXPECT_EQ(launch_shape(&checked_kernel, {}, {256}, 49153), gpu::error_invalid_value);

  // Static shared memory counts against both limits.
  ASSERT_EQ(sim::set_kernel_static_shared_memory(&static_shared_kernel, 16384), 0);
  // 16384 static + 32768 dynamic = 49152, exactly the default limit; the next line goes one byte
  // over.
  EXPECT_EQ(launch_shape(&static_shared_kernel, {}, {256}, 32768), gpu::success);
  EXPECT_EQ(launch_shape(&static_shared_kernel, {}, {256}, 32769), gpu::error_invalid_value);
  // The attribute counts dynamic bytes alone, so its ceiling falls by the static size: 101376 -
  // 16384 = 84992 is accepted and 84993 is not.
  EXPECT_EQ(gpu::func_set_attribute(&static_shared_kernel, attribute, 101376 - 16384 + 1),
            gpu::error_invalid_value);
  ASSERT_EQ(gpu::func_set_attribute(&static_shared_kernel, attribute, 101376 - 16384),
            gpu::success);
  EXPECT_EQ(launch_shape(&static_shared_kernel, {}, {256}, 101376 - 16384), gpu::success);
  // Static shared memory has the 49152-byte limit to itself; having raised this kernel's dynamic
  // attribute does not lift it.
  EXPECT_EQ(sim::set_kernel_static_shared_memory(&static_shared_kernel, 49153),
            gpu::error_invalid_value);
  EXPECT_EQ(gpu::device_synchronize(), gpu::success);
}

// The attribute is one value per kernel and device for the whole process: what one thread
// sets, another thread's launch meets, and a lower value set later refuses a launch the earlier
// one allowed. A device reset forgets it; the kernel's static shared memory stays.
TEST_F(SimRuntimeTest, TheDynamicSharedAttributeBelongsToTheKernelAndDeviceForTheProcess) {
  const int attribute = gpu::func_attribute_max_dynamic_shared_memory_size;
  // A second device is needed to show that a setting made on device 0 does not reach device 1.
  ASSERT_EQ(tvx_sim_set_device_count(2), 0);
  ASSERT_EQ(sim::set_kernel_static_shared_memory(&shared_by_threads_kernel, 1024), 0);
  // Joining at once makes the setting complete before this thread reads it. An ASSERT that fails
  // in the lambda leaves the lambda alone, so the test body still goes on.
  std::thread([&] {
    ASSERT_EQ(gpu::func_set_attribute(&shared_by_threads_kernel, attribute, 60000), gpu::success);
  }).join();
  gpu::FuncAttributes seen{};
  ASSERT_EQ(gpu::func_get_attributes(&seen, &shared_by_threads_kernel), gpu::success);
  EXPECT_EQ(seen.shared_size_bytes, 1024u);
  EXPECT_EQ(seen.max_dynamic_shared_size_bytes, 60000);
  EXPECT_EQ(launch_shape(&shared_by_threads_kernel, {}, {32}, 60000), gpu::success);
  std::thread([&] {
    ASSERT_EQ(gpu::func_set_attribute(&shared_by_threads_kernel, attribute, 50000), gpu::success);
  }).join();
  // The later value replaces the earlier one rather than the larger being kept: 60000 passed under
  // the first setting and now exceeds 50000.
  EXPECT_EQ(launch_shape(&shared_by_threads_kernel, {}, {32}, 60000), gpu::error_invalid_value);
  // Device 1 keeps the default: 48 KiB less the static bytes.
  ASSERT_EQ(gpu::set_device(1), gpu::success);
  ASSERT_EQ(gpu::func_get_attributes(&seen, &shared_by_threads_kernel), gpu::success);
  EXPECT_EQ(seen.max_dynamic_shared_size_bytes, 49152 - 1024);
  // The reset acts on the current device, so device 0, where the attribute was set, has to be
  // selected again first.
  ASSERT_EQ(gpu::set_device(0), gpu::success);
  ASSERT_EQ(sim::device_reset(), gpu::success);
  ASSERT_EQ(gpu::func_get_attributes(&seen, &shared_by_threads_kernel), gpu::success);
  EXPECT_EQ(seen.shared_size_bytes, 1024u);
  // Back to 49152 - 1024 = 48128, not 50000: the setting is gone, while the static size still
  // reduces the default.
  EXPECT_EQ(seen.max_dynamic_shared_size_bytes, 49152 - 1024);
  EXPECT_EQ(gpu::func_get_attributes(nullptr, &shared_by_threads_kernel), gpu::error_invalid_value);
  EXPECT_EQ(gpu::func_get_attributes(&seen, nullptr), gpu::error_invalid_device_function);
  EXPECT_EQ(gpu::device_synchronize(), gpu::success);
}

// Expected figures from the limits of a 12.0 multiprocessor: 24 blocks, 48 warps, 102400 bytes
// of shared memory with each block costing its shared memory rounded up to 128 bytes plus
// 1024 reserved bytes.
TEST_F(SimRuntimeTest, OccupancyFollowsTheMultiprocessorLimits) {
  // Without the raised attribute, the 101376-byte and 50000-byte cases below would be over the
  // kernel's dynamic limit and answer 0 blocks.
  ASSERT_EQ(gpu::func_set_attribute(&occupancy_raised_kernel,
                                    gpu::func_attribute_max_dynamic_shared_memory_size, 101376),
            gpu::success);
  ASSERT_EQ(sim::set_kernel_static_shared_memory(&occupancy_static_kernel, 1000), 0);
  struct Case {
    const void* kernel;
    int threads;
    std::size_t dynamic_shared;
    int blocks;
    const char* why;
  };
  // The answer is the smallest of three quotients, each rounded down. For 32 threads and 4097
  // bytes: one warp allows 48 blocks, the block limit 24, and memory 102400 / (4224 + 1024) = 19,
  // so 19. The launch limits come first: 49153 bytes would fit twice by memory, yet the kernel may
  // not be launched with them, so the answer is 0.
  const Case cases[] = {
      {&occupancy_kernel, 32, 0, 24, "block limit"},
      {&occupancy_kernel, 64, 0, 24, "48 warps / 2 = block limit"},
      {&occupancy_kernel, 96, 0, 16, "48 warps / 3"},
      {&occupancy_kernel, 128, 0, 12, "48 warps / 4"},
      {&occupancy_kernel, 256, 0, 6, "48 warps / 8"},
      {&occupancy_kernel, 257, 0, 5, "48 warps / 9, partial warps count whole"},
      {&occupancy_kernel, 1024, 0, 1, "48 warps / 32"},
      {&occupancy_kernel, 32, 4000, 20, "102400 / (4096 + 1024)"},
      {&occupancy_kernel, 32, 4096, 20, "102400 / (4096 + 1024)"},
      {&occupancy_kernel, 32, 4097, 19, "102400 / (4224 + 1024)"},
      {&occupancy_kernel, 256, 49152, 2, "102400 / (49152 + 1024)"},
      {&occupancy_kernel, 256, 49153, 0, "over the kernel's dynamic limit"},
      {&occupancy_kernel, 1025, 0, 0, "too many threads"},
      {&occupancy_raised_kernel, 256, 101376, 1, "102400 / (101376 + 1024)"},
      {&occupancy_raised_kernel, 256, 50000, 2, "102400 / (50048 + 1024)"},
      {&occupancy_static_kernel, 32, 3000, 20, "static 1000 + 3000 -> 4096 + 1024"},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a call that reports success without writing its result
    // fails the comparison, including where 0 is expected.
    int blocks = -1;
    EXPECT_EQ(gpu::occupancy_max_active_blocks_per_multiprocessor(&blocks, c.kernel, c.threads,
                                                                  c.dynamic_shared, 0),
              gpu::success)
        << c.why;
    EXPECT_EQ(blocks, c.blocks) << c.threads << " threads, " << c.dynamic_shared << ": " << c.why;
  }
  int blocks = 0;
  // Zero threads is an error, whereas 1025 threads above is a successful query with the answer 0.
  EXPECT_EQ(
      gpu::occupancy_max_active_blocks_per_multiprocessor(&blocks, &occupancy_kernel, 0, 0, 0),
      gpu::error_invalid_value);
  // The last argument is a flags value; 0 is used in the cases above and 2 is refused.
  EXPECT_EQ(
      gpu::occupancy_max_active_blocks_per_multiprocessor(&blocks, &occupancy_kernel, 256, 0, 2),
      gpu::error_invalid_value);
  EXPECT_EQ(
      gpu::occupancy_max_active_blocks_per_multiprocessor(nullptr, &occupancy_kernel, 256, 0, 0),
      gpu::error_invalid_value);
  EXPECT_EQ(gpu::occupancy_max_active_blocks_per_multiprocessor(&blocks, nullptr, 256, 0, 0),
            gpu::error_invalid_device_function);
}

TEST_F(SimRuntimeTest, KernelsOnlyRunOnComputeCapability12) {
  // The capability is changed on a live device. Launching, querying occupancy and setting an
  // attribute must each refuse, since each needs a kernel image the device can run.
  ASSERT_EQ(tvx_sim_set_compute_capability(0, 8, 9), 0);
  int blocks = 0;
  EXPECT_EQ(launch_shape(&checked_kernel, {}, {32}, 0), gpu::error_no_kernel_image);
  EXPECT_EQ(
      gpu::occupancy_max_active_blocks_per_multiprocessor(&blocks, &occupancy_kernel, 256, 0, 0),
      gpu::error_no_kernel_image);
  EXPECT_EQ(gpu::func_set_attribute(&checked_kernel,
                                    gpu::func_attribute_max_dynamic_shared_memory_size, 0),
            gpu::error_no_kernel_image);
  EXPECT_STREQ(gpu::get_error_string(gpu::error_no_kernel_image),
               "no kernel image is available for execution on the device");
  // Restoring the capability is enough, with no reset: the same kernel launches again, so the
  // refusals left no lasting error on the device.
  ASSERT_EQ(tvx_sim_set_compute_capability(0, 12, 0), 0);
  EXPECT_EQ(launch_shape(&checked_kernel, {}, {32}, 0), gpu::success);
  EXPECT_EQ(gpu::device_synchronize(), gpu::success);
}

// A part with less opt-in shared memory says so in its properties, and refuses attributes and
// launches beyond it even for a kernel whose attribute was raised before.
TEST_F(SimRuntimeTest, ALowerOptInLimitBoundsAttributesAndLaunches) {
  const auto attribute = [](int bytes) {
    return gpu::func_set_attribute(&small_part_kernel,
                                   gpu::func_attribute_max_dynamic_shared_memory_size, bytes);
  };
  // The order matters: the attribute is raised while the device still allows 101376 bytes, and the
  // limit is lowered afterwards, leaving a stored value above what the part permits.
  ASSERT_EQ(attribute(101376), gpu::success);
  ASSERT_EQ(tvx_sim_set_shared_memory_optin(0, 65536), 0);
  gpu::DeviceProperties p{};
  ASSERT_EQ(gpu::get_device_properties(&p, 0), gpu::success);
  EXPECT_EQ(p.shared_memory_per_block_optin, 65536u);
  // The stored attribute still says 101376, so this refusal comes from the part's limit. A launch
  // is held to the smaller of the two, here 65536.
  EXPECT_EQ(launch_shape(&small_part_kernel, {}, {32}, 65537), gpu::error_invalid_value);
  EXPECT_EQ(launch_shape(&small_part_kernel, {}, {32}, 65536), gpu::success);
  EXPECT_EQ(attribute(65537), gpu::error_invalid_value);
  EXPECT_EQ(attribute(65536), gpu::success);
  EXPECT_EQ(gpu::device_synchronize(), gpu::success);
  // Between the default block size and the part's own figure, on a device that can exist.
  EXPECT_EQ(tvx_sim_set_shared_memory_optin(0, 49151), 1);
  EXPECT_EQ(tvx_sim_set_shared_memory_optin(0, 101377), 1);
  EXPECT_EQ(tvx_sim_set_shared_memory_optin(64, 65536), 101);
  // The full reset also restores the opt-in limit, so the lowered one does not carry on into later
  // use of the device.
  tvx_sim_reset();
  ASSERT_EQ(gpu::get_device_properties(&p, 0), gpu::success);
  EXPECT_EQ(p.shared_memory_per_block_optin, 101376u);
}

// One way for device work to fail: what the body throws, the error code calls then return, the
// runtime's general text for that code, and the device's own text for this fault.
struct FaultCase {
  const char* name;
  void (*body)();
  gpu::Error error;
  const char* error_text;
  const char* fault_text;
};

[[noreturn]] void out_of_range() { throw sim::DeviceFault(700, "load past the end of A"); }
[[noreturn]] void misaligned() { throw sim::DeviceFault(716, "ldmatrix row not 16-byte aligned"); }
[[noreturn]] void other_exception() { throw std::runtime_error("broken barrier"); }
// An int has no message to pass on, so this covers the path for exceptions not derived from
// std::exception.
[[noreturn]] void not_an_exception() { throw 42; }

// A fault in device code stays on the device: every later call answers it, and the work
// queued behind the faulting kernel does not run.
TEST_F(SimRuntimeTest, DeviceFaultIsStickyUntilReset) {
  // A DeviceFault keeps its own code and text. Anything else becomes 719, with the exception's
  // message where it has one and a fixed text for the thrown int.
  const FaultCase cases[] = {
      {"illegal address", out_of_range, 700, "an illegal memory access was encountered",
       "load past the end of A"},
      {"misaligned", misaligned, 716, "misaligned address", "ldmatrix row not 16-byte aligned"},
      {"other exception", other_exception, 719, "unspecified launch failure", "broken barrier"},
      {"thrown int", not_an_exception, 719, "unspecified launch failure",
       "unknown exception in device work"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    void* device = nullptr;
    ASSERT_EQ(gpu::malloc(&device, 64), gpu::success);
    gpu::Stream stream = nullptr;
    ASSERT_EQ(gpu::stream_create_with_flags(&stream, gpu::stream_non_blocking), gpu::success);
    // Holds the first kernel until the second is queued. Without it the fault could strike first,
    // and the second launch would be refused instead of being queued behind the faulting kernel.
    Gate gate;
    std::atomic<bool> later_ran{false};
    ASSERT_EQ(launch_body(stream,
                          [&] {
                            gate.wait();
                            c.body();
                          }),
              gpu::success);
    ASSERT_EQ(launch_body(stream, [&] { later_ran = true; }), gpu::success);
    gate.open();
    // Besides reporting the fault, this waits for the queued work, which refers to the gate and
    // the flag on this stack frame. It must come before the flag is read.
    EXPECT_EQ(gpu::stream_synchronize(stream), c.error);
    EXPECT_FALSE(later_ran);
    EXPECT_EQ(gpu::get_last_error(), c.error);
    EXPECT_EQ(gpu::get_last_error(), c.error) << "not cleared by reading it";
    EXPECT_STREQ(gpu::get_error_string(c.error), c.error_text);
    char text[64] = {};
    tvx_sim_fault_text(0, text, sizeof text);
    EXPECT_STREQ(text, c.fault_text);
    void* more = nullptr;
    char host[8] = {};
    gpu::Stream another = nullptr;
    gpu::Event event = nullptr;
    // Allocation, stream and event creation, copying and launching are all tried, since the fault
    // has to answer calls that have nothing to do with the faulting stream.
    EXPECT_EQ(gpu::malloc(&more, 64), c.error);
    EXPECT_EQ(gpu::host_alloc(&more, 64, gpu::host_alloc_mapped), c.error);
    EXPECT_EQ(gpu::stream_create_with_flags(&another, gpu::stream_non_blocking), c.error);
    EXPECT_EQ(gpu::event_create(&event), c.error);
    EXPECT_EQ(gpu::memcpy(host, device, 8, gpu::memcpy_device_to_host), c.error);
    EXPECT_EQ(launch_body(stream, [] {}), c.error);
    EXPECT_EQ(gpu::device_synchronize(), c.error);
    // Releasing still releases, and still reports the fault.
    EXPECT_EQ(gpu::stream_destroy(stream), c.error);
    EXPECT_EQ(gpu::free(device), c.error);
    // Clears the fault so that the next case can allocate and launch; the calls below confirm that
    // the device is usable again.
    tvx_sim_reset();
    EXPECT_EQ(gpu::get_last_error(), gpu::success);
    ASSERT_EQ(gpu::malloc(&more, 64), gpu::success);
    ASSERT_EQ(gpu::free(more), gpu::success);
  }
}

// A fault the runtime documents as poisoning the process reaches every device, and a device
// reset does not lift it; only the CPU device's full reset (a new process) does. Any other
// fault stays on its device until that device is reset.
TEST_F(SimRuntimeTest, AFaultThatPoisonsTheProcessReachesEveryDeviceAndOutlivesADeviceReset) {
  struct Case {
    int error;
    bool poisons;
  };
  // 701 is the contrast case: it stays on device 0 and a device reset lifts it, while the other
  // four codes reach device 1 as well.
  for (const Case c : {Case{700, true}, Case{716, true}, Case{718, true}, Case{719, true},
                       Case{701, false}}) {
    SCOPED_TRACE(c.error);
    // Set in every round because each one ends in a full reset.
    ASSERT_EQ(tvx_sim_set_device_count(2), 0);
    // The body refers to the loop's case, so the round must wait for the device before it ends;
    // the next call does.
    ASSERT_EQ(launch_body(nullptr, [&] { throw sim::DeviceFault(c.error, "the fault"); }),
              gpu::success);
    EXPECT_EQ(gpu::device_synchronize(), c.error);
    // What device 1 answers, and also what device 0 answers after its own reset: the fault if it
    // poisons the process, success if not.
    const gpu::Error elsewhere = c.poisons ? c.error : gpu::success;
    EXPECT_EQ(gpu::set_device(1), elsewhere);
    void* p = nullptr;
    EXPECT_EQ(gpu::malloc(&p, 16), elsewhere);
    // Memory is handed out in the 701 round alone; in the poisoned rounds the allocation is
    // refused and there is nothing to free.
    if (p != nullptr) {
      EXPECT_EQ(gpu::free(p), gpu::success);
    }
    char text[16] = {};
    // Asks device 1 for its text although the fault was raised on device 0: a poisoning fault
    // shows there too, any other leaves the text empty.
    tvx_sim_fault_text(1, text, sizeof text);
    EXPECT_STREQ(text, c.poisons ? "the fault" : "");
    // The result is left unchecked because a poisoned process answers the fault here. The call is
    // needed so that the reset below acts on device 0.
    gpu::set_device(0);
    EXPECT_EQ(sim::device_reset(), elsewhere);
    EXPECT_EQ(gpu::device_synchronize(), elsewhere);
    // Drops a last error left by the earlier calls. The second read then tells a sticky fault,
    // which comes back, from an ordinary error, which does not.
    gpu::get_last_error();
    EXPECT_EQ(gpu::get_last_error(), elsewhere);
    tvx_sim_reset();
    EXPECT_EQ(gpu::device_synchronize(), gpu::success);
    EXPECT_EQ(gpu::get_last_error(), gpu::success);
  }
}

// A device reset destroys what was made on the device: its handles no longer name anything.
TEST_F(SimRuntimeTest, ADeviceResetDestroysTheDevicesAllocationsStreamsAndEvents) {
  ASSERT_EQ(tvx_sim_set_device_count(2), 0);
  ASSERT_EQ(gpu::set_device(1), gpu::success);
  // Made on device 1 so that the test can show the reset of device 0 leaves other devices' memory
  // alone.
  void* kept = nullptr;
  ASSERT_EQ(gpu::malloc(&kept, 16), gpu::success);
  ASSERT_EQ(gpu::set_device(0), gpu::success);
  void* device = nullptr;
  ASSERT_EQ(gpu::malloc(&device, 16), gpu::success);
  gpu::Stream stream = nullptr;
  ASSERT_EQ(gpu::stream_create_with_flags(&stream, gpu::stream_non_blocking), gpu::success);
  gpu::Event event = nullptr;
  ASSERT_EQ(gpu::event_create(&event), gpu::success);
  std::size_t free_before = 0, total = 0;
  // Taken with the 16-byte allocation in place, so the memory released by the reset shows up as a
  // difference.
  ASSERT_EQ(gpu::mem_get_info(&free_before, &total), gpu::success);

  ASSERT_EQ(sim::device_reset(), gpu::success);
  // The one survivor is the allocation on device 1; the count covers both devices.
  EXPECT_EQ(tvx_sim_live_allocations(), 1);
  EXPECT_EQ(tvx_sim_live_streams(), 0);
  EXPECT_EQ(tvx_sim_live_events(), 0);
  // Stale handles are recognised and refused: a stream or event gives an invalid handle error, a
  // freed pointer an invalid value. None of this is sticky, as the memory query below still
  // succeeds.
  EXPECT_EQ(gpu::stream_synchronize(stream), gpu::error_invalid_resource_handle);
  EXPECT_EQ(gpu::event_record(event, nullptr), gpu::error_invalid_resource_handle);
  EXPECT_EQ(gpu::free(device), gpu::error_invalid_value);
  std::size_t free_after = 0;
  ASSERT_EQ(gpu::mem_get_info(&free_after, &total), gpu::success);
  EXPECT_EQ(free_after, free_before + 16);
  ASSERT_EQ(gpu::set_device(1), gpu::success);
  // Succeeds only if the allocation outlived the other device's reset, and it also returns the
  // memory.
  EXPECT_EQ(gpu::free(kept), gpu::success);
}

}  // namespace
}  // namespace tvx::test
