#pragma once
// How kernel code spells what belongs to the device: execution and memory spaces, the thread
// and block indices, shared memory. Under nvcc these are CUDA's own. In the CPU-device build
// (TVX_SIM) the same spellings map onto the CPU device, so one kernel source serves both:
// the space keywords vanish, threadIdx / blockIdx / blockDim / gridDim are the executor's
// per-thread values, and device functions are ordinary inline functions.
//
// A `const __grid_constant__` kernel parameter is read in place, so its address is the launch's
// own copy (the tensor-map operand of bulk copies wants one); on the CPU device every
// parameter is an argument of its own.
//
// Shared memory is declared with these macros instead of `__shared__`:
//
//   TVX_SHARED(type, name);        // __shared__ type name;   e.g. TVX_SHARED(uint32_t[256], red);
//   TVX_DYNAMIC_SHARED(name);      // unsigned char* name: the launch's dynamic shared memory,
//                                  // 16-byte aligned (align_shared gives more)
//
// A plain `__shared__` variable would be one object per process on the CPU device, where many
// blocks run at once. TVX_SHARED instead declares `name` as a reference bound to a slot of the
// running block's shared memory. The slot is found through a `static constexpr` site record
// emitted at the declaration: its address is unique per declaration (per kernel template
// instance), and the first thread of a block to reach the declaration allocates the slot in
// that block, later threads of the block find it by the same site. So every block gets storage
// of its own, as `__shared__` gives it on a GPU (laid out in the order the block first meets
// the declarations). Declarations belong inside kernels and device functions, not at
// namespace scope. A `__shared__` left in kernel code fails to compile in the CPU-device build.
//
// A CUDA module knows each kernel's static shared memory before its first launch; the
// CPU device learns it from one line beside the kernel, at namespace scope:
//
//   TVX_KERNEL_STATIC_SHARED(k_tile, dev::shared_bytes<std::uint32_t[256], std::uint8_t[64]>());
//
// (the kernel's TVX_SHARED types in the order it declares them). The attribute call, the
// launch limit and occupancy count it from the start, and a block that declares more faults.

#include <cstddef>
#include <cstdint>

#if defined(TVX_SIM)
#include "sim/executor/shared_memory.h"
#include "sim/executor/thread_index.h"
#include "sim/runtime/kernel_attributes.h"
#endif

namespace tvx::dev {

// Lets TVX_SHARED take array types: shared_type<uint32_t[256]> name; declares an array.
template <class T>
using shared_type = T;

// The bytes of static shared memory that declarations of these types take, laid out in order.
template <class... T>
constexpr std::size_t shared_bytes() {
  std::size_t bytes = 0;
  ((bytes = (bytes + alignof(T) - 1) / alignof(T) * alignof(T) + sizeof(T)), ...);
  return bytes;
}

}  // namespace tvx::dev

#define TVX_SPELLING_PASTE2(a, b) a##b
#define TVX_SPELLING_PASTE(a, b) TVX_SPELLING_PASTE2(a, b)

#if defined(TVX_SIM)

#define __global__
#define __device__
#define __host__
#define __constant__
#define __grid_constant__
#define __forceinline__ inline
#define __launch_bounds__(...)
#define __shared__ static_assert(false, "declare shared memory with TVX_SHARED or TVX_DYNAMIC_SHARED");

using ::tvx::sim::blockDim;
using ::tvx::sim::blockIdx;
using ::tvx::sim::gridDim;
using ::tvx::sim::threadIdx;

#define TVX_SHARED(type, name)                                                         \
  static constexpr ::tvx::sim::SharedSite tvx_shared_site_##name{                      \
      sizeof(::tvx::dev::shared_type<type>), alignof(::tvx::dev::shared_type<type>), #name}; \
  ::tvx::dev::shared_type<type>& name =                                                \
      ::tvx::sim::static_shared<::tvx::dev::shared_type<type>>(tvx_shared_site_##name)

#define TVX_DYNAMIC_SHARED(name) unsigned char* const name = ::tvx::sim::dynamic_shared_storage()

#define TVX_KERNEL_STATIC_SHARED(kernel, ...)                                              \
  [[maybe_unused]] static const int TVX_SPELLING_PASTE(tvx_static_shared_, __LINE__) =     \
      ::tvx::sim::set_kernel_static_shared_memory(reinterpret_cast<const void*>(&kernel), \
                                                  (__VA_ARGS__))

#else

#define TVX_SHARED(type, name) __shared__ ::tvx::dev::shared_type<type> name

#define TVX_DYNAMIC_SHARED(name)                                        \
  extern __shared__ __align__(16) unsigned char tvx_dynamic_shared[]; \
  unsigned char* const name = tvx_dynamic_shared

#define TVX_KERNEL_STATIC_SHARED(kernel, ...) \
  static_assert((__VA_ARGS__) <= 49152, "static shared memory is at most 48 KiB")

#endif

// Asks nvcc to unroll the loop that follows, or (TVX_NO_UNROLL) to keep it rolled where
// unrolled copies would not fit the registers (host compilers decide for themselves).
#if defined(TVX_SIM)
#define TVX_UNROLL
#define TVX_NO_UNROLL
#else
#define TVX_UNROLL _Pragma("unroll")
#define TVX_NO_UNROLL _Pragma("unroll 1")
#endif

// Device functions of the device layer: forced inline on the GPU.
#define TVX_DEVICE __device__ __forceinline__
// Functions usable on the host and on the device (layouts, pure arithmetic). Host files of the
// CUDA build include them through the host compiler, which knows no space keywords.
#if defined(__CUDACC__)
#define TVX_HOST_DEVICE __host__ __device__ inline
#else
#define TVX_HOST_DEVICE inline
#endif
