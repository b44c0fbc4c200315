#pragma once
// Launchers of the test kernels for block barriers, atomics, shared memory, indices and vector
// accesses. Each returns the launch's error number; pointers are device memory.

#include <cstddef>
#include <cstdint>

namespace tvx::device_tests {

// Block barriers used rightly or wrongly, by `mode`, in one block of 64 threads; out[t] counts
// the barriers thread t passed.
enum class BarrierUse : int {
  uniform = 0,          // every thread passes three barriers at one site
  two_sites,            // threads 0..31 wait at one __syncthreads, 32..63 at another
  thread_exits_first,   // thread 7 returns before the barrier
  uneven_trip_counts,   // thread 0 loops over the barrier once more than the others
};
int launch_barrier_use(BarrierUse mode, std::uint32_t* out, void* stream);

// `blocks` blocks of 128 threads: each thread takes slot = atomicAdd(counter, 1) and writes it
// to slots[global thread index].
int launch_atomic_slots(unsigned blocks, std::uint32_t* counter, std::uint32_t* slots,
                        void* stream);

// `blocks` blocks of 256 threads: each thread XORs values[global index] into word t % 4 of a
// shared accumulator with atomicXor; out[4b .. 4b+3] receives block b's four words.
int launch_shared_xor(unsigned blocks, const std::uint32_t* values, std::uint32_t* out,
                      void* stream);

// `blocks` blocks of 128 threads, each filling its static and dynamic shared memory with its
// own block number and re-reading it `rounds` times across barriers; out[b] counts the words
// block b found changed.
int launch_shared_isolation(unsigned blocks, int rounds, std::uint32_t* out, void* stream);

// A 3 x 2 x 2 grid of 4 x 3 x 2 blocks: the thread at global linear index i (block-major,
// x fastest) writes out[i] = 1 + (block linear index << 8 | thread linear index), after
// checking its indices against blockDim and gridDim (a mismatch writes 0).
int launch_indices(std::uint32_t* out, void* stream);
inline constexpr unsigned indices_threads = 3 * 2 * 2 * 4 * 3 * 2;

// `blocks` blocks of 64 threads copy 16 bytes each with vector loads and stores, from
// in + offset to out + offset (offset 0 keeps them aligned). Block `odd_block`, if below
// `blocks`, uses offset + 4 instead.
int launch_vector_copy(unsigned blocks, const std::uint8_t* in, std::uint8_t* out,
                       unsigned offset, unsigned odd_block, void* stream);

// One block declaring 40000 bytes of static shared memory, launched with `dynamic_bytes` of
// dynamic shared memory; the kernel's address, for its function attributes.
int launch_large_static_shared(std::size_t dynamic_bytes, std::uint32_t* out, void* stream);
const void* large_static_shared_kernel_id();

// One block of 64 threads declaring 256 bytes of static shared memory its kernel never
// registered.
int launch_unregistered_static_shared(std::uint32_t* out, void* stream);

}  // namespace tvx::device_tests
