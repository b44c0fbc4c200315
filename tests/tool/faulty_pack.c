/* The real pack with a device that fails, for the mining host's failure policy. It links the
 * real pack, so every export it does not define is the real one, and wraps the function table:
 * TVX_FAULT=DEVICE,AFTER,KIND,TIMES makes the AFTER-th session_submit on device DEVICE and
 * the TIMES - 1 after it fail; with TIMES 0 the device fails for good, new sessions of it
 * included. KIND "nomem" fails the call as an allocation would (transient); "illegal" answers
 * as after a kernel's illegal address, and from then on every call of every session fails so,
 * as a process whose runtime is lost. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tvx/pack.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

static tvx_pack_vtable real;
static unsigned fault_device, fault_after, fault_times, submits;
static int fault_illegal;
static _Atomic int lost;
/* The text of this thread's last injected failure, read as the last error right after it. */
static _Thread_local const char* injected;
static uint64_t handles[64];
static uint32_t devices[64];

static void read_fault(void) {
  const char* spec = getenv("TVX_FAULT");
  char kind[16] = "";
  if (spec == NULL || sscanf(spec, "%u,%u,%15[a-z],%u", &fault_device, &fault_after, kind,
                             &fault_times) != 4) {
    fault_after = 0;
    return;
  }
  fault_illegal = strcmp(kind, "illegal") == 0;
}

static tvx_status lost_runtime(void) {
  injected = "poll: an illegal memory access was encountered";
  return TVX_E_GPU;
}

static tvx_status create(uint32_t device, void* reserved, uint64_t* handle) {
  injected = NULL;
  if (lost) return lost_runtime();
  if (fault_after != 0 && fault_times == 0 && device == fault_device && submits >= fault_after) {
    injected = "create: out of memory";
    return TVX_E_NOMEM;
  }
  const tvx_status s = real.session_create(device, reserved, handle);
  if (s == TVX_OK) {
    handles[*handle % 64] = *handle;
    devices[*handle % 64] = device;
  }
  return s;
}

static tvx_status configure(uint64_t handle, const tvx_session_config* config) {
  injected = NULL;
  return lost ? lost_runtime() : real.session_configure(handle, config);
}

static tvx_status poll(uint64_t handle, void* reserved, tvx_poll_status* status) {
  injected = NULL;
  return lost ? lost_runtime() : real.session_poll(handle, reserved, status);
}

static tvx_status submit(uint64_t handle, const tvx_job_ticket* ticket) {
  injected = NULL;
  if (lost) return lost_runtime();
  const int on_device = handles[handle % 64] == handle && devices[handle % 64] == fault_device;
  if (fault_after != 0 && on_device) {
    ++submits;
    if (submits >= fault_after && (fault_times == 0 || submits < fault_after + fault_times)) {
      if (fault_illegal) {
        lost = 1;
        return lost_runtime();
      }
      injected = "submit: out of memory";
      return TVX_E_NOMEM;
    }
  }
  return real.session_submit(handle, ticket);
}

FAKE_EXPORT tvx_status tvx_pack_get_vtable(tvx_pack_vtable* out, uint64_t capacity) {
  tvx_status (*get)(tvx_pack_vtable*, uint64_t) =
      (tvx_status(*)(tvx_pack_vtable*, uint64_t))dlsym(RTLD_NEXT, "tvx_pack_get_vtable");
  if (get == NULL) return TVX_E_INTERNAL;
  const tvx_status s = get(&real, sizeof real);
  if (s != TVX_OK) return s;
  read_fault();
  if (out == NULL || capacity < sizeof *out) return TVX_E_SPACE;
  *out = real;
  out->session_create = create;
  out->session_configure = configure;
  out->session_submit = submit;
  out->session_poll = poll;
  return TVX_OK;
}

FAKE_EXPORT void tvx_test_debug(char* buffer, uint64_t capacity) {
  void (*debug)(char*, uint64_t) = (void (*)(char*, uint64_t))dlsym(RTLD_NEXT, "tvx_test_debug");
  if (injected != NULL && buffer != NULL && capacity > 0) {
    snprintf(buffer, capacity, "%s", injected);
  } else if (debug != NULL) {
    debug(buffer, capacity);
  }
}
