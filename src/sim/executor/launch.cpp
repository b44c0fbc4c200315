/*
 * Checks a kernel launch and, when nothing refuses it, hands the kernel's body to a stream's queue
 * as device work. The first failing check decides the error, so reordering the checks changes what
 * a caller with several mistakes sees. Refusals and the result of queuing alike pass through
 * report. The kernel's address is used to look up its limits and name, not to call it.
 */
#include "sim/executor/launch.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "sim/executor/kernel_name.h"
#include "sim/runtime/device_fault.h"
#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"
#include "sim/runtime/kernel_attributes.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/limits.h"
#include "sim/runtime/work_queue.h"

namespace tvx::sim {
namespace {

int check_extents(Dim3 grid, Dim3 block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0) {
    return error_invalid_configuration;
  }
  // Extents within their own limits can still multiply to too many threads: 64 x 32 x 1 makes
  // 2048.
  if (block.x > max_block_dim_x || block.y > max_block_dim_y || block.z > max_block_dim_z ||
      std::uint64_t{block.x} * block.y * block.z > max_threads_per_block) {
    return error_invalid_configuration;
  }
  if (grid.x > max_grid_dim_x || grid.y > max_grid_dim_y || grid.z > max_grid_dim_z) {
    return error_invalid_configuration;
  }
  return 0;
}

int check_shared(const void* kernel, std::size_t dynamic_shared, int device, std::size_t optin) {
  if (dynamic_shared > kernel_dynamic_shared_limit(kernel, device) ||
      kernel_static_shared_memory(kernel) + dynamic_shared > optin) {
    return error_invalid_value;
  }
  return 0;
}

// A kernel's name without its parameter list (and a template's return type), which is enough
// to tell kernels apart in a fault text: the parameters are the parenthesis that closes the name.
std::string short_name(std::string name) {
  if (!name.empty() && name.back() == ')') {
    int depth = 0;
    // Scanning backwards finds the parenthesis that opens the parameter list even when parameters
    // nest their own: "void f(int (*)(int))" is cut at its first parenthesis, leaving "void f",
    // then "f".
    for (std::size_t i = name.size(); i-- > 0;) {
      depth += name[i] == ')' ? 1 : name[i] == '(' ? -1 : 0;
      if (depth == 0) {
        name.erase(i);
        break;
      }
    }
  }
  if (name.starts_with("void ")) name.erase(0, 5);
  return name;
}

}  // namespace

int launch(const void* kernel, Dim3 grid, Dim3 block, std::size_t dynamic_shared, void* stream,
           std::function<void()> run) {
  if (const unsigned delay = launch_delay()) {
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
  }
  if (int error = injected_error(TVX_SIM_OP_LAUNCH)) return report(error);
  if (kernel == nullptr) return report(error_invalid_device_function);
  if (int error = check_extents(grid, block)) return report(error);
  auto* s = static_cast<Stream*>(stream);
  int device = 0;
  const int stream_error = stream_device(s, &device);
  // A bad stream is not reported yet: the current device stands in for its device, so a shared
  // memory error takes precedence over the stream error.
  if (stream_error != 0) current_device(&device);
  const std::size_t optin =
      stream_error == 0 ? shared_memory_optin(device) : shared_memory_per_block_optin;
  if (int error = check_shared(kernel, dynamic_shared, device, optin)) return report(error);
  if (stream_error) return report(stream_error);
  if (int error = check_kernel_device(device)) return report(error);
  if (int fault = injected_error(TVX_SIM_OP_KERNEL)) {
    // The fault replaces the kernel's body, so it is raised when the queued work runs, not by this
    // call.
    run = [fault] { throw DeviceFault(fault, "injected kernel fault"); };
  }
  return report(enqueue(s, std::move(run), WorkKind::device,
                        [kernel] { return "kernel " + short_name(kernel_name(kernel)); }));
}

}  // namespace tvx::sim
