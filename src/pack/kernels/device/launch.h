#pragma once
// The one way launchers start a kernel: launch(kernel, grid, block, shared_bytes, stream,
// args...). Under nvcc it is kernel<<<grid, block, shared_bytes, stream>>>(args...); on the
// CPU device it queues the grid on the stream, the arguments copied at the call as a launch
// copies them into parameter space. Either way it returns the launch's error number (0 when
// the launch was accepted); it stays readable as the runtime's last error, and faults of the
// running kernel surface later, sticky, at the stream's synchronisation.

#include <cstddef>
#include <type_traits>
#include <utility>

#if defined(TVX_SIM)
#include <functional>
#include <tuple>

#include "sim/executor/dim3.h"
#include "sim/executor/executor.h"
#include "sim/executor/launch.h"
#endif

namespace tvx::dev {

#if defined(TVX_SIM)

using Dim3 = ::tvx::sim::Dim3;

template <class... Params, class... Args>
int launch(void (*kernel)(Params...), Dim3 grid, Dim3 block, std::size_t shared_bytes,
           void* stream, Args&&... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "launch: wrong number of kernel arguments");
  static_assert((!std::is_reference_v<Params> && ...), "kernels take their arguments by value");
  const void* id = reinterpret_cast<const void*>(kernel);
  std::function<void()> run = [kernel, id, grid, block, shared_bytes,
                               params = std::tuple<std::decay_t<Params>...>(
                                   std::forward<Args>(args)...)] {
    ::tvx::sim::execute_grid(id, grid, block, shared_bytes,
                             [&] { std::apply(kernel, params); });
  };
  return ::tvx::sim::launch(id, grid, block, shared_bytes, stream, std::move(run));
}

#else

struct Dim3 {
  unsigned x = 1, y = 1, z = 1;
};

template <class... Params, class... Args>
int launch(void (*kernel)(Params...), Dim3 grid, Dim3 block, std::size_t shared_bytes,
           void* stream, Args&&... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "launch: wrong number of kernel arguments");
  // An error an earlier runtime call left behind must not be taken for this launch's; this
  // launch's own stays readable through the last-error operation, as on the CPU device.
  (void)cudaGetLastError();
  kernel<<<dim3(grid.x, grid.y, grid.z), dim3(block.x, block.y, block.z), shared_bytes,
           static_cast<cudaStream_t>(stream)>>>(std::forward<Args>(args)...);
  return static_cast<int>(cudaPeekAtLastError());
}

#endif

}  // namespace tvx::dev
