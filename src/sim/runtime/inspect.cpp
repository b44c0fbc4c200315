/*
 * Plain C wrappers that let tests read the runtime's live object counts and a device's fault text.
 */
#include "sim/runtime/inspect.h"

#include <cstring>
#include <string>

#include "sim/runtime/device_state.h"
#include "sim/runtime/event.h"
#include "sim/runtime/memory.h"
#include "sim/runtime/work_queue.h"

extern "C" int tvx_sim_live_streams(void) { return tvx::sim::live_stream_count(); }

extern "C" int tvx_sim_live_events(void) { return tvx::sim::live_event_count(); }

extern "C" int tvx_sim_live_allocations(void) { return tvx::sim::live_allocation_count(); }

extern "C" size_t tvx_sim_fault_text(int device, char* buffer, size_t capacity) {
  std::string text = tvx::sim::device_fault_text(device);
  if (buffer != nullptr && capacity > 0) {
    // One byte is kept for the terminator: with capacity 8, a text of 10 characters is cut to 7.
    // Capacity 0 is excluded above, since capacity - 1 would wrap.
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  // A result of capacity or more tells the caller that the text was cut.
  return text.size();
}
