/*
 * Keeps one error number per host thread: report() stores failures and passes its argument
 * through, and get_last_error() hands the number out once.
 */
#include "sim/runtime/last_error.h"

#include "sim/runtime/device_state.h"

namespace tvx::sim {
namespace {

thread_local int last_error = 0;

}  // namespace

int get_last_error() {
  int device = 0;
  if (current_device(&device) == 0) {
    if (int fault = device_fault(device)) return fault;
  }
  int error = last_error;
  last_error = 0;
  return error;
}

int report(int error) {
  if (error != 0) last_error = error;
  return error;
}

void clear_last_error() { last_error = 0; }

}  // namespace tvx::sim
