/*
 * Waits for the current device's queued work first, so that nothing still running can touch the
 * streams, events, allocations and kernel attributes dropped next.
 */
#include "sim/runtime/device_state.h"
#include "sim/runtime/devices.h"
#include "sim/runtime/event.h"
#include "sim/runtime/kernel_attributes.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/memory.h"
#include "sim/runtime/work_queue.h"

namespace tvx::sim {

int device_reset() {
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  drain_device(device, true);
  destroy_device_streams(device);
  forget_device_events(device);
  release_device_allocations(device);
  forget_kernel_attributes(device);
  renew_context(device);
  // renew_context has cleared the device's own fault, so a process-wide one is what can remain.
  return report(device_fault(device));
}

}  // namespace tvx::sim
