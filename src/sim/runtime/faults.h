#ifndef TVX_SIM_FAULTS_H
#define TVX_SIM_FAULTS_H
/* Fault injection for tests of code that runs on the CPU device: make a chosen runtime
 * operation fail with a chosen error number, shrink the free memory, change what the devices
 * report. Every function may be called from any thread. Error numbers are the runtime's
 * (sim/errors.h). */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The operations whose n-th call can be made to fail. */
typedef enum tvx_sim_op {
  TVX_SIM_OP_MALLOC = 0,  /* device allocations */
  TVX_SIM_OP_HOST_ALLOC,  /* mapped host allocations */
  TVX_SIM_OP_COPY,        /* memcpy, synchronous and asynchronous */
  TVX_SIM_OP_MEMSET,      /* memset, synchronous and asynchronous */
  TVX_SIM_OP_SYMBOL_COPY, /* copies to a device symbol */
  TVX_SIM_OP_LAUNCH,      /* kernel launches, refused at the call */
  TVX_SIM_OP_KERNEL,      /* kernel launches that are accepted and then fault on the device,
                             leaving the error sticky as a faulting kernel does */
  TVX_SIM_OP_STREAM_SYNC, /* stream synchronisation */
  TVX_SIM_OP_EVENT_SYNC,  /* event synchronisation */
  TVX_SIM_OP_DEVICE_SYNC, /* device synchronisation */
  TVX_SIM_OP_SET_DEVICE,  /* device selection */
  TVX_SIM_OP_PROPERTIES,  /* device property queries */
  TVX_SIM_OP_ENTRY_POINT, /* driver entry-point queries */
  TVX_SIM_OP_COUNT
} tvx_sim_op;

/* Makes the n-th call of `op` (a tvx_sim_op) from now on (n = 1: the next one) fail with `error`;
 * the call then does nothing else, and the error becomes the calling thread's last error. One
 * failure per operation is armed at a time: a new call replaces the old one; n = 0 or error = 0
 * disarms it. Returns 0, or 1 (invalid value) for an unknown `op`. */
int tvx_sim_fail_nth(int op, unsigned n, int error);

/* Makes the n-th memory copy that moves bytes from now on (synchronous or asynchronous, n = 1:
 * the next one) complete with byte `offset` of its destination XORed with `mask`, as a
 * transfer that went wrong would, while reporting success. A copy of `offset` bytes or fewer is left alone (and
 * still counted). One corruption is armed at a time; n = 0 or mask = 0 disarms it. */
void tvx_sim_corrupt_nth_copy(unsigned n, uint64_t offset, uint8_t mask);

/* From now on `device` reports at most `bytes` of free memory (never more than it really has);
 * allocations and frees move the figure as usual. Returns 0, or 101 (invalid device). */
int tvx_sim_set_free_memory(int device, uint64_t bytes);

/* `device` reports compute capability major.minor (major 1..99, minor 0..9). Its kernels are
 * built for 12.0 only, so launches on any other capability fail with 209 (no kernel image).
 * Returns 0, 1 (invalid value) or 101 (invalid device). */
int tvx_sim_set_compute_capability(int device, int major, int minor);

/* `device` lets a block opt in to at most `bytes` of shared memory (49152..101376, the part's
 * own figure at most): its properties say so, and kernel attributes and launches beyond it
 * fail with 1 (invalid value). Returns 0, 1 or 101 (invalid device). */
int tvx_sim_set_shared_memory_optin(int device, uint64_t bytes);

/* The runtime reports `count` devices (0..64); with 0, device operations answer 100 (no
 * device). Returns 0 or 1 (invalid value). */
int tvx_sim_set_device_count(int count);

/* The driver entry-point query answers success but finds no function (null, result "symbol
 * not found"), as an old driver does. */
void tvx_sim_withhold_entry_points(void);

/* The driver reports version 0, as when no driver is installed, so a runtime layer that binds
 * at first use fails to bind. Takes effect only if called before that first use. */
void tvx_sim_refuse_binding(void);

/* Runs the threads of each block, and the blocks of each grid, in `order`: "forward",
 * "reverse" or "random:SEED", as the setting TVX_SIM_SCHEDULE spells it; null returns to the
 * setting. Applies to blocks that start after the call. Returns 0, or 1 (invalid value) for an
 * order it does not know. */
int tvx_sim_set_schedule(const char* order);

/* Turns the shared-memory race check and the check for reads of device memory nothing wrote
 * since its allocation on (1) or off (0), overriding TVX_SIM_RACE_CHECK and
 * TVX_SIM_INIT_CHECK. */
void tvx_sim_set_access_checks(int race_check, int init_check);

/* Turns the stream-order check on (1) or off (0), overriding TVX_SIM_ORDER_CHECK. */
void tvx_sim_set_order_check(int on);

/* 1 when this build instruments device code for the checks above; without it (builds under
 * AddressSanitizer) they see only the device layer's own operations. */
int tvx_sim_access_checks_built(void);

/* Every thread returns at once from its n-th __syncthreads of each block (n = 1: the first),
 * as if that barrier were missing from the kernel; n = 0 skips none. */
void tvx_sim_skip_barrier(unsigned n);

/* Every kernel launch from now on waits `microseconds` at the call, before it checks anything,
 * as a host thread descheduled there would; other threads' runtime calls go on meanwhile.
 * 0 waits no more. */
void tvx_sim_delay_launches(unsigned microseconds);

/* Drops every armed failure and override above, the sticky faults of all devices, the
 * kernels' function attributes and recorded static shared memory, and the calling thread's
 * last error; schedule and checks return to the settings. Memory, streams and events that
 * exist stay as they are. */
void tvx_sim_reset(void);

#ifdef __cplusplus
}
#endif

#endif
