// Device memory, mapped host memory, copies, fills and symbol copies.

#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "runtime_fixture.h"

namespace tvx::test {
namespace {

// Exercises the runtime's allocation, copy, fill and symbol-copy calls, checking both the returned
// codes and the bytes that result. free_memory() reads the free byte count of the calling thread's
// current device, and the accounting tests compare readings taken around each allocation and free.
// The fixture's teardown expects no live stream, event or allocation, so every successful
// allocation here is freed in the same test. Where work is queued on a stream, the test
// synchronises before the host reads the result.
std::size_t free_memory() {
  std::size_t free = 0, total = 0;
  EXPECT_EQ(gpu::mem_get_info(&free, &total), gpu::success);
  return free;
}

TEST_F(SimRuntimeTest, FreeMemoryFallsAsAllocationsAreMade) {
  // The baseline is read rather than assumed, so the checks below depend only on differences.
  std::size_t before = free_memory();
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(gpu::malloc(&a, 1000), gpu::success);
  // The charge is the exact request: 1000 bytes cost 1000, not the 1024 that rounding up to the
  // 256-byte alignment would give.
  EXPECT_EQ(free_memory(), before - 1000);
  ASSERT_EQ(gpu::malloc(&b, 3 << 20), gpu::success);
  EXPECT_EQ(free_memory(), before - 1000 - (3 << 20));
  // Alignment holds for each address even though the first request, 1000 bytes, is no multiple of
  // 256.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 256, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 256, 0u);
  ASSERT_EQ(gpu::free(a), gpu::success);
  // Only b's 3 << 20 = 3145728 bytes remain charged, so a free gives back the size of its own
  // allocation.
  EXPECT_EQ(free_memory(), before - (3 << 20));
  ASSERT_EQ(gpu::free(b), gpu::success);
  EXPECT_EQ(free_memory(), before);
}

TEST_F(SimRuntimeTest, FreeingMemoryOfAnotherDeviceReturnsItToThatDevice) {
  ASSERT_EQ(tvx_sim_set_device_count(2), 0);
  // The fixture made device 0 current, so this is device 0's baseline; the one for device 1 needs
  // the switch that follows.
  const std::size_t first_before = free_memory();
  ASSERT_EQ(gpu::set_device(1), gpu::success);
  const std::size_t second_before = free_memory();
  void* p = nullptr;
  ASSERT_EQ(gpu::malloc(&p, 4096), gpu::success);
  EXPECT_EQ(free_memory(), second_before - 4096);
  ASSERT_EQ(gpu::set_device(0), gpu::success);
  EXPECT_EQ(free_memory(), first_before);
  // Device 0 is current here while p belongs to device 1. The runtime has to find the owner from
  // the pointer; crediting the current device would raise device 0's count by 4096 and leave
  // device 1 short.
  ASSERT_EQ(gpu::free(p), gpu::success);
  EXPECT_EQ(free_memory(), first_before);
  ASSERT_EQ(gpu::set_device(1), gpu::success);
  EXPECT_EQ(free_memory(), second_before);
  ASSERT_EQ(gpu::set_device(0), gpu::success);
}

TEST_F(SimRuntimeTest, AllocationBeyondFreeMemoryIsOutOfMemory) {
  // Limits device 0 to 4096 free bytes, so a single allocation can use up exactly what is left.
  ASSERT_EQ(tvx_sim_set_free_memory(0, 4096), 0);
  EXPECT_EQ(free_memory(), 4096u);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(gpu::malloc(&a, 4096), gpu::success);
  EXPECT_EQ(free_memory(), 0u);
  // The boundary case: a request equal to the free memory succeeded, and with 0 bytes left even 1
  // byte is refused.
  EXPECT_EQ(gpu::malloc(&b, 1), gpu::error_memory_allocation);
  // Reading the last error also clears it, which is why the second read returns success.
  EXPECT_EQ(gpu::get_last_error(), gpu::error_memory_allocation);
  EXPECT_EQ(gpu::get_last_error(), gpu::success);
  EXPECT_STREQ(gpu::get_error_string(gpu::error_memory_allocation), "out of memory");
  ASSERT_EQ(gpu::free(a), gpu::success);
  // The same size fits again after the free, so the refused request used up nothing.
  ASSERT_EQ(gpu::malloc(&b, 4096), gpu::success);
  ASSERT_EQ(gpu::free(b), gpu::success);
}

TEST_F(SimRuntimeTest, ZeroByteAllocationIsNullAndFreeOfNullSucceeds) {
  // Starts as a non-null value, so the null seen after the call must have been written by malloc.
  void* p = &p;
  EXPECT_EQ(gpu::malloc(&p, 0), gpu::success);
  EXPECT_EQ(p, nullptr);
  // Because a zero-byte request yields null, freeing null has to succeed for callers that free
  // whatever they were given.
  EXPECT_EQ(gpu::free(nullptr), gpu::success);
  EXPECT_EQ(gpu::free_host(nullptr), gpu::success);
  EXPECT_EQ(gpu::malloc(nullptr, 16), gpu::error_invalid_value);
}

TEST_F(SimRuntimeTest, FreeingWhatWasNotAllocatedIsAnInvalidValue) {
  void* device = nullptr;
  void* host = nullptr;
  ASSERT_EQ(gpu::malloc(&device, 64), gpu::success);
  ASSERT_EQ(gpu::host_alloc(&host, 64, gpu::host_alloc_portable | gpu::host_alloc_mapped),
            gpu::success);
  int local = 0;
  EXPECT_EQ(gpu::free(&local), gpu::error_invalid_value);
  // Only the base address of an allocation can be freed; a pointer 1 byte into it is refused.
  EXPECT_EQ(gpu::free(static_cast<char*>(device) + 1), gpu::error_invalid_value);
  // Device and host allocations are each released by their own call, and crossing the two is
  // refused in both directions.
  EXPECT_EQ(gpu::free(host), gpu::error_invalid_value);
  EXPECT_EQ(gpu::free_host(device), gpu::error_invalid_value);
  EXPECT_EQ(gpu::free_host(&local), gpu::error_invalid_value);
  // Succeeds because the refused calls above left the allocation in place. Once freed, the address
  // is unknown, so a second free is an error and not a silent success.
  ASSERT_EQ(gpu::free(device), gpu::success);
  EXPECT_EQ(gpu::free(device), gpu::error_invalid_value);
  ASSERT_EQ(gpu::free_host(host), gpu::success);
  EXPECT_EQ(gpu::free_host(host), gpu::error_invalid_value);
}

TEST_F(SimRuntimeTest, CopiesRoundTripThroughDeviceMemory) {
  std::vector<std::uint8_t> in(1000), out(1000, 0);
  // Values wrap at 256 because the elements are bytes: index 255 holds 255, index 256 holds 0 and
  // index 999 holds 231.
  std::iota(in.begin(), in.end(), 0);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(gpu::malloc(&a, in.size()), gpu::success);
  ASSERT_EQ(gpu::malloc(&b, in.size()), gpu::success);
  // The data goes from the host to a, from a to b and from b back to the host, so a fault in any
  // of the three directions shows up in the final comparison.
  EXPECT_EQ(gpu::memcpy(a, in.data(), in.size(), gpu::memcpy_host_to_device), gpu::success);
  EXPECT_EQ(gpu::memcpy(b, a, in.size(), gpu::memcpy_device_to_device), gpu::success);
  EXPECT_EQ(gpu::memcpy(out.data(), b, out.size(), gpu::memcpy_device_to_host), gpu::success);
  EXPECT_EQ(out, in);
  // Fills bytes 10 to 14 through a pointer inside the allocation. Those bytes held 10 to 14
  // before, so the 0xAB pattern cannot be mistaken for old data, and the loop also checks that
  // both neighbours kept theirs.
  EXPECT_EQ(gpu::memset(static_cast<char*>(b) + 10, 0xAB, 5), gpu::success);
  EXPECT_EQ(gpu::memcpy(out.data(), b, out.size(), gpu::memcpy_device_to_host), gpu::success);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], i >= 10 && i < 15 ? 0xAB : in[i]) << i;
  }
  ASSERT_EQ(gpu::free(a), gpu::success);
  ASSERT_EQ(gpu::free(b), gpu::success);
}

TEST_F(SimRuntimeTest, CopyOutsideDeviceMemoryIsRefused) {
  void* device = nullptr;
  void* plain_host = nullptr;
  ASSERT_EQ(gpu::malloc(&device, 64), gpu::success);
  ASSERT_EQ(gpu::host_alloc(&plain_host, 64, gpu::host_alloc_portable), gpu::success);
  // Twice the device buffer's size, so the host-to-host row can use two separate halves and the
  // 65-byte row stays inside the host array.
  std::array<char, 128> host{};
  char* d = static_cast<char*>(device);
  // The direction is a plain int so that rows can hold values such as 0 and 4, which the loop
  // casts to the runtime's enumeration.
  struct Case {
    const char* name;
    void* destination;
    const void* source;
    std::size_t count;
    int kind;
    gpu::Error expected;
  };
  // Ranges are judged against the 64-byte allocation: starting at d + 1, 64 bytes would cover
  // offsets 1 to 64 while the last valid one is 63. A wrong range or pointer gives 1, a refused
  // direction gives 21, and a count of 0 succeeds even with null pointers.
  const Case cases[] = {
      {"whole buffer to device", d, host.data(), 64, gpu::memcpy_host_to_device, 0},
      {"one past the end", d + 1, host.data(), 64, gpu::memcpy_host_to_device, 1},
      {"larger than the buffer", d, host.data(), 65, gpu::memcpy_host_to_device, 1},
      {"host memory as device source", host.data(), host.data() + 64, 8, gpu::memcpy_device_to_host,
       1},
      {"device to device into host", host.data(), d, 8, gpu::memcpy_device_to_device, 1},
      {"unmapped host memory", host.data(), plain_host, 8, gpu::memcpy_device_to_host, 1},
      {"null host side", nullptr, d, 8, gpu::memcpy_device_to_host, 1},
      {"host to host", host.data(), host.data() + 64, 8, 0, 21},
      {"default direction", d, host.data(), 8, 4, 21},
      {"nothing to copy", nullptr, nullptr, 0, gpu::memcpy_host_to_device, 0},
  };
  for (const Case& c : cases) {
    auto kind = static_cast<gpu::MemcpyKind>(c.kind);
    EXPECT_EQ(gpu::memcpy(c.destination, c.source, c.count, kind), c.expected) << c.name;
    // The queued form must return the same code from the call itself, not report it later at a
    // synchronise.
    EXPECT_EQ(gpu::memcpy_async(c.destination, c.source, c.count, kind, nullptr), c.expected)
        << c.name;
  }
  // Offset 60 plus 5 bytes ends at 65, one byte beyond the allocation.
  EXPECT_EQ(gpu::memset(d + 60, 0, 5), gpu::error_invalid_value);
  EXPECT_EQ(gpu::memset_async(host.data(), 0, 5, nullptr), gpu::error_invalid_value);
  EXPECT_STREQ(gpu::get_error_string(21), "invalid copy direction for memcpy");
  // The accepted queued copy may still be running, so the device is drained before its buffer is
  // freed. Success here also shows that the refused calls left no deferred error.
  EXPECT_EQ(gpu::device_synchronize(), gpu::success);
  ASSERT_EQ(gpu::free(device), gpu::success);
  ASSERT_EQ(gpu::free_host(plain_host), gpu::success);
}

TEST_F(SimRuntimeTest, MappedHostMemoryIsWhatKernelsWrite) {
  void* host = nullptr;
  ASSERT_EQ(gpu::host_alloc(&host, 1280, gpu::host_alloc_portable | gpu::host_alloc_mapped),
            gpu::success);
  std::memset(host, 0, 1280);
  void* device = nullptr;
  ASSERT_EQ(gpu::host_get_device_pointer(&device, host, 0), gpu::success);
  // Host and device share one address for mapped memory, so a kernel's write needs no copy to
  // reach the host.
  EXPECT_EQ(device, host);
  void* inner = nullptr;
  // A pointer inside the allocation is translated too, keeping its offset of 100.
  ASSERT_EQ(gpu::host_get_device_pointer(&inner, static_cast<char*>(host) + 100, 0), gpu::success);
  EXPECT_EQ(inner, static_cast<char*>(host) + 100);
  gpu::Stream stream = nullptr;
  ASSERT_EQ(gpu::stream_create_with_flags(&stream, gpu::stream_non_blocking), gpu::success);
  // Element 3 of a 32-bit array is at byte offset 12, the offset the copy further down reads from.
  ASSERT_EQ(launch_body(stream, [device] { static_cast<std::uint32_t*>(device)[3] = 0xC0FFEE; }),
            gpu::success);
  // The launch only queues the kernel; without this wait the host could read the word before it is
  // written.
  ASSERT_EQ(gpu::stream_synchronize(stream), gpu::success);
  EXPECT_EQ(static_cast<std::uint32_t*>(host)[3], 0xC0FFEEu);
  // A copy may use the mapped memory as its device side.
  std::uint32_t word = 0;
  EXPECT_EQ(gpu::memcpy(&word, static_cast<char*>(device) + 12, 4, gpu::memcpy_device_to_host),
            gpu::success);
  EXPECT_EQ(word, 0xC0FFEEu);
  ASSERT_EQ(gpu::stream_destroy(stream), gpu::success);
  ASSERT_EQ(gpu::free_host(host), gpu::success);
}

TEST_F(SimRuntimeTest, DevicePointerOnlyForMappedHostMemory) {
  void* unmapped = nullptr;
  void* device = nullptr;
  void* out = nullptr;
  ASSERT_EQ(gpu::host_alloc(&unmapped, 64, gpu::host_alloc_portable), gpu::success);
  ASSERT_EQ(gpu::malloc(&device, 64), gpu::success);
  int local = 0;
  EXPECT_EQ(gpu::host_get_device_pointer(&out, unmapped, 0), gpu::error_invalid_value);
  EXPECT_EQ(gpu::host_get_device_pointer(&out, device, 0), gpu::error_invalid_value);
  EXPECT_EQ(gpu::host_get_device_pointer(&out, &local, 0), gpu::error_invalid_value);
  void* mapped = nullptr;
  // A flag value of 8 is refused. Had it allocated anything, the next call would overwrite the
  // pointer and teardown would count the leftover.
  EXPECT_EQ(gpu::host_alloc(&mapped, 64, 8), gpu::error_invalid_value);
  ASSERT_EQ(gpu::host_alloc(&mapped, 64, gpu::host_alloc_mapped), gpu::success);
  // The pointer is valid here, so the refusal comes from the nonzero flags argument.
  EXPECT_EQ(gpu::host_get_device_pointer(&out, mapped, 1), gpu::error_invalid_value);
  // Offset 64 is just past the last byte, 63, so it no longer belongs to the allocation.
  EXPECT_EQ(gpu::host_get_device_pointer(&out, static_cast<char*>(mapped) + 64, 0),
            gpu::error_invalid_value);
  ASSERT_EQ(gpu::free_host(unmapped), gpu::success);
  ASSERT_EQ(gpu::free_host(mapped), gpu::success);
  ASSERT_EQ(gpu::free(device), gpu::success);
}

// Stands in for a device module's __constant__ tensor map.
unsigned char constant_symbol[128];

TEST_F(SimRuntimeTest, SymbolCopyWritesTheGlobalAtItsOffset) {
  // The array has static storage and keeps its contents when the test is repeated in one process,
  // so it is cleared first.
  std::memset(constant_symbol, 0, sizeof constant_symbol);
  std::array<unsigned char, 64> bytes;
  // Values run from 1 to 64, so no copied byte can be confused with the zeroed background.
  std::iota(bytes.begin(), bytes.end(), 1);
  gpu::Stream stream = nullptr;
  ASSERT_EQ(gpu::stream_create_with_flags(&stream, gpu::stream_non_blocking), gpu::success);
  // The 64 is the byte count and the 32 the offset into the symbol, so bytes 32 to 95 are written.
  ASSERT_EQ(copy_to_symbol_async(constant_symbol, bytes.data(), 64, 32, gpu::memcpy_host_to_device,
                                 stream),
            gpu::success);
  ASSERT_EQ(gpu::stream_synchronize(stream), gpu::success);
  for (int i = 0; i < 128; ++i) {
    // Byte 32 must hold 1 and byte 95 must hold 64, hence i - 31; everything outside that range
    // must still be 0.
    ASSERT_EQ(constant_symbol[i], i >= 32 && i < 96 ? i - 31 : 0) << i;
  }
  void* device = nullptr;
  ASSERT_EQ(gpu::malloc(&device, 128), gpu::success);
  // The fill and the copy that reads it share one stream, whose order makes the copy see 0x5A
  // without a wait in between.
  ASSERT_EQ(gpu::memset_async(device, 0x5A, 128, stream), gpu::success);
  ASSERT_EQ(copy_to_symbol_async(constant_symbol, device, 128, 0, gpu::memcpy_device_to_device,
                                 stream),
            gpu::success);
  ASSERT_EQ(gpu::stream_synchronize(stream), gpu::success);
  EXPECT_EQ(constant_symbol[0], 0x5A);
  EXPECT_EQ(constant_symbol[127], 0x5A);

  EXPECT_EQ(copy_to_symbol_async(nullptr, bytes.data(), 8, 0, gpu::memcpy_host_to_device, stream),
            13);
  EXPECT_STREQ(gpu::get_error_string(13), "invalid device symbol");
  // The symbol is always the destination, so a device-to-host direction makes no sense and is
  // refused as a direction error.
  EXPECT_EQ(copy_to_symbol_async(constant_symbol, bytes.data(), 8, 0, gpu::memcpy_device_to_host,
                                 stream),
            21);
  // The direction is acceptable here, but the source is a host array where device memory is
  // required, so the code is the one for an invalid value.
  EXPECT_EQ(copy_to_symbol_async(constant_symbol, bytes.data(), 8, 0, gpu::memcpy_device_to_device,
                                 stream),
            gpu::error_invalid_value);
  ASSERT_EQ(gpu::stream_destroy(stream), gpu::success);
  ASSERT_EQ(gpu::free(device), gpu::success);
}

}  // namespace
}  // namespace tvx::test
